#pragma once

#include <glm/glm.hpp>
#include <memory>
#include <vector>

#include "engine/gfx/display_region.h"
#include "engine/gfx/output.h"
#include "engine/scene/bins.h"
#include "engine/scene/camera.h"
#include "engine/scene/geom.h"

namespace engine {

struct GlGeom;
struct GlProgram;
class Graphics;

// One geom to draw, as the cull leaves it.
struct DrawItem {
  Geom* geom;
  const RenderState* state;  // the net state, kept alive by the cull result
  glm::mat4 model;
  float view_depth;  // distance along the view, for back-to-front bins
  int bin_order;
  BinOrder bin_kind;
  int bin_sort;
  uint32_t sequence;  // traversal order
  // The joint palette of the character posing this geom on the hardware-skinning path;
  // nullptr draws with an identity palette.
  const std::vector<glm::mat4>* palette = nullptr;
  // Under the hardware-instancing flag: the visible instances' matrices, drawn in one call.
  const std::vector<glm::mat4>* instances = nullptr;
  // Non-zero when `instances` is an InstancedNode's whole list at this revision (unique to
  // that list), so its upload can be kept; 0 for a list made by this cull.
  uint64_t instances_revision = 0;
};

struct CullResult {
  std::vector<DrawItem> items;           // in draw order
  std::vector<RenderState::Ptr> states;  // owners of the item states
  glm::mat4 view{1.0f};                  // world to camera space
  glm::mat4 projection{1.0f};            // camera space to clip
  glm::mat4 camera_world{1.0f};
  // Owners of the item instance lists; `instance_lists_used` of them are this frame's.
  std::vector<std::unique_ptr<std::vector<glm::mat4>>> instance_lists;
  size_t instance_lists_used = 0;
};

// What a camera sees at this aspect ratio, sorted into draw order; no GL needed. Given the
// picture's size in pixels, an orthographic camera fits the text it sees to it (rasterised
// at its size there, put on whole pixels).
CullResult cull_camera(const NodePath& camera, float aspect, glm::ivec2 viewport = {0, 0});
// The same into a result kept between frames, so its storage is reused.
void cull_camera(const NodePath& camera, float aspect, CullResult& out, glm::ivec2 viewport = {0, 0});

// Culls and draws the scene graph into the main output: display regions in sort order, then
// the 2-D layers over everything. Owns the 3-D root `render` with its default camera and
// the 2-D roots `render2d`, `aspect2d` (with anchors "a2dTopLeft" ... "a2dBottomRight") and
// `pixel2d`.
class SceneRenderer {
 public:
  explicit SceneRenderer(MainOutput& output);
  ~SceneRenderer();
  SceneRenderer(const SceneRenderer&) = delete;
  SceneRenderer& operator=(const SceneRenderer&) = delete;

  NodePath render;
  NodePath camera;  // "camera" under render, drawing render through the main region
  NodePath render2d;
  NodePath aspect2d;
  NodePath pixel2d;
  NodePath camera2d;
  NodePath anchor(std::string_view name) const { return aspect2d.find(name); }

  // Every output of the context: this one and the offscreen buffers.
  Graphics& graphics() { return *_graphics; }
  MainOutput& output() { return _output; }

  const std::shared_ptr<DisplayRegion>& main_region() const { return _main_region; }
  std::shared_ptr<DisplayRegion> make_display_region(const NodePath& camera, int sort = 0);
  void remove_display_region(const std::shared_ptr<DisplayRegion>& region);
  // Every region in draw order (the 2-D layer region is not among them).
  std::vector<std::shared_ptr<DisplayRegion>> display_regions() const;

  // Keeps the 2-D layers fitted to an output of this size (done every frame).
  void fit_2d_layers(int width, int height);
  // Draws every active region and then the 2-D layers (the output calls it each frame).
  void draw();
  // Clears and draws one region into the bound framebuffer of this size; offscreen buffers
  // draw their regions through this. `depth_only`: the framebuffer has no colour (a shadow
  // map), so what writes no depth is left out.
  void draw_region(const DisplayRegion& region, int width, int height, bool depth_only = false);
  // Draws a cull result made for `region` (by `cull_camera`, perhaps thinned out) into the
  // bound framebuffer of this size the way `draw_region` would, without the region's clears.
  void draw_culled(const DisplayRegion& region, int width, int height, const CullResult& culled);

  // How far depth-tested draws may run ahead of the rasteriser, in vertices a fence and fences
  // pending (see DrawBacklog); 0 vertices: no bound. Set for a software rasteriser at the start.
  // 2-D and full-screen passes (no depth test) are never split, so a software rasteriser's
  // shortcuts for those see the same scenes whatever the bound.
  void bound_draw_backlog(size_t vertices_per_fence, size_t fences_ahead);

 private:
  // One draw pass over a cull result, in named steps; a pass mirrors what GL already holds
  // so that unchanged state is not sent again.
  struct Pass;
  void draw_items(const CullResult& culled);
  // Each item's program, and the records of the item transforms blocks uploaded.
  void prepare_items(const Pass& pass);
  void apply_fixed_state(Pass& pass, const GlProgram& program, const RenderState& s);
  void apply_state_inputs(Pass& pass, GlProgram& program, const RenderState& s);
  void apply_light_array(Pass& pass, GlProgram& program, const LightAttrib* la);
  void apply_named_inputs(Pass& pass, GlProgram& program, const ShaderAttrib* sa);
  static void apply_item_matrices(GlProgram& program, const Pass& pass, const DrawItem& item);
  void bind_blocks(Pass& pass, GlProgram& program, const ShaderAttrib* sa,
                   const std::vector<glm::mat4>* palette, uint32_t item_record, uint32_t palette_record);
  void submit(Pass& pass, GlProgram& program, const DrawItem& item, GlGeom& gl_geom);

  MainOutput& _output;
  FrameHook _hook;
  std::shared_ptr<DisplayRegion> _main_region;
  std::shared_ptr<DisplayRegion> _region_2d;
  std::vector<std::shared_ptr<DisplayRegion>> _regions;
  int _fitted_w = 0;
  int _fitted_h = 0;
  struct GlState;
  std::unique_ptr<GlState> _gl;
  CullResult _scratch;
  std::unique_ptr<Graphics> _graphics;
};

}  // namespace engine
