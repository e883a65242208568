#include "engine/gfx/scene_renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <glm/gtc/type_ptr.hpp>
#include <map>

#include "engine/core/threads.h"
#include "engine/gfx/gl_objects.h"
#include "engine/gfx/graphics.h"
#include "engine/gfx/shader.h"
#include "engine/gfx/skinning.h"
#include "engine/gfx/standard_inputs.h"
#include "engine/gfx/texture.h"
#include "engine/scene/instanced_node.h"
#include "engine/scene/light.h"

namespace engine {

namespace {

namespace si = standard_inputs;
constexpr size_t MAX_LIGHTS = si::MAX_LIGHTS;

struct CullContext {
  const Camera* cam;
  uint32_t camera_mask;
  Frustum frustum;  // in world space
  glm::mat4 view;
  glm::mat3 camera_rotation;
  CullResult* out;
  uint32_t sequence = 0;
  // Inside an InstancedNode: its visible instances (local matrices), its world transform and
  // the inverse of it.
  const std::vector<glm::mat4>* instances = nullptr;
  uint64_t instances_revision = 0;
  glm::mat4 instance_world{1.0f};
  glm::mat4 instance_world_inverse{1.0f};
  // Under an orthographic lens and with the picture's size in pixels known: what pixel-drawn
  // payloads need to fit themselves to it.
  bool orthographic = false;
  glm::vec2 viewport{0.0f};
  glm::mat4 view_projection{1.0f};
  glm::mat4 view_projection_inverse{1.0f};
};

// Tells a pixel-drawn payload its scale on the picture of an orthographic camera (the 2-D
// layers) and returns the model matrix for its own geoms, with its origin moved to the
// nearest pixel corner so that texels made for whole pixels land on whole pixels. Under a
// perspective lens the scale changes with every step of the camera, so nothing is fitted.
glm::mat4 place_on_pixels(NodePayload& payload, const glm::mat4& world, const CullContext& ctx) {
  const glm::mat4 clip = ctx.view_projection * world;
  const glm::vec4 o = clip * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
  const glm::vec4 up = clip * glm::vec4(0.0f, 0.0f, 1.0f, 1.0f);
  const glm::vec2 half = ctx.viewport * 0.5f;
  const glm::vec2 origin = glm::vec2(o) * half;
  payload.fit_to_pixels(glm::length(glm::vec2(up) * half - origin));
  const glm::vec2 window = origin + half;
  const glm::vec2 shift = (glm::round(window) - window) / half;
  glm::mat4 moved = world;
  moved[3] += ctx.view_projection_inverse * glm::vec4(shift, 0.0f, 0.0f);
  return moved;
}

// A list of this frame's instance matrices, reusing the storage of earlier frames.
std::vector<glm::mat4>& next_instance_list(CullResult& out) {
  if (out.instance_lists_used == out.instance_lists.size())
    out.instance_lists.push_back(std::make_unique<std::vector<glm::mat4>>());
  auto& list = *out.instance_lists[out.instance_lists_used++];
  list.clear();
  return list;
}

BinSetting default_bin_for(const RenderState& s) {
  if (const auto* bin = s.get_attrib<BinAttrib>()) return bin->value;
  if (const auto* t = s.get_attrib<TransparencyAttrib>()) {
    if (t->value == TransparencyMode::alpha || t->value == TransparencyMode::premultiplied)
      return {"transparent", 0};
  }
  return {"opaque", 0};
}

void cull_node(const Node& node, const RenderState::Ptr& parent_state, const glm::mat4& parent_world,
               uint32_t hidden_bits, bool inside, SkinnedPayload* skin, CullContext& ctx) {
  if (node.stashed || node.hidden) return;
  hidden_bits = (hidden_bits | node.hide_mask) & ~node.show_through_mask;
  const glm::mat4 world =
      node.transform().is_identity() ? parent_world : parent_world * node.transform().matrix();
  if (!inside) {
    const auto bounds = node.subtree_bounds();
    if (!bounds) return;
    if (!ctx.frustum.intersects(bounds->transformed(world))) return;
    // A final node was tested as a whole; its children go unchecked.
    if (node.final || bounds->infinite) inside = node.final;
  }
  RenderState::Ptr state = parent_state->compose(node.state());
  if (!ctx.cam->tag_state_key.empty() && !node.tags.empty()) {
    const auto it = node.tags.find(ctx.cam->tag_state_key);
    if (it != node.tags.end()) {
      if (auto tag_state = ctx.cam->get_tag_state(it->second)) state = tag_state->compose(state);
    }
  }
  if (const NodePayload* p = node.payload(); p && p->kind() == SkinnedPayload::KIND)
    skin = static_cast<SkinnedPayload*>(node.payload());
  if (const auto* inst = node.payload_as<InstancedNode>(); inst && !ctx.instances) {
    // Each instance is culled on its own by the prototype's bounds.
    std::optional<BoundingSphere> proto;
    for (const auto& child : node.children()) {
      if (child->stashed) continue;
      if (auto cb = child->subtree_bounds()) {
        const BoundingSphere moved = cb->transformed(child->transform().matrix());
        proto = proto ? proto->united(moved) : moved;
      }
    }
    if (!proto) return;
    const std::vector<glm::mat4>& all = inst->matrices();
    // With every instance in view (the usual case for a field of props) the node's own list is
    // drawn as it is: no test per instance, no copy, and an upload the renderer can keep.
    const auto whole = node.subtree_bounds();
    if (inside || proto->infinite || (whole && ctx.frustum.contains(whole->transformed(world)))) {
      if (all.empty()) return;
      ctx.instances = &all;
      ctx.instances_revision = inst->revision();
    } else {
      auto& visible = next_instance_list(*ctx.out);
      for (const glm::mat4& m : all)
        if (ctx.frustum.intersects(proto->transformed(world * m))) visible.push_back(m);
      if (visible.empty()) return;
      ctx.instances = &visible;
      ctx.instances_revision = 0;
      if (visible.size() == all.size()) {
        --ctx.out->instance_lists_used;  // the list just taken goes back
        ctx.instances = &all;
        ctx.instances_revision = inst->revision();
      }
    }
    ctx.instance_world = world;
    ctx.instance_world_inverse = glm::inverse(world);
    for (const auto& child : node.children()) cull_node(*child, state, world, hidden_bits, true, skin, ctx);
    ctx.instances = nullptr;
    return;
  }
  // A camera draws the node while any of its bits is one the node is not hidden from.
  if ((ctx.camera_mask & ~hidden_bits) != 0) {
    glm::mat4 own = world;
    if (NodePayload* p = node.payload(); p && p->drawn_in_pixels() && ctx.orthographic)
      own = place_on_pixels(*p, world, ctx);
    if (const auto* gn = node.payload_as<GeomNode>()) {
      for (const auto& e : gn->entries()) {
        RenderState::Ptr s = state->compose(e.state);
        Geom* geom = e.geom.get();
        const std::vector<glm::mat4>* palette = nullptr;
        if (skin) {
          // The composed flag picks the path, so shadow cameras skin as their state says.
          skin->prepare_pose();
          const auto* sa = s->get_attrib<ShaderAttrib>();
          if (sa && sa->get_flag(ShaderAttrib::F_hardware_skinning)) {
            // Rows without joint columns read the default joint, which must stay identity.
            if (geom->vertex_data()->has_column(si::TRANSFORM_INDEX)) palette = &skin->palette();
          } else if (Geom* posed = skin->cpu_posed(*geom)) {
            geom = posed;
          }
        }
        glm::mat4 model = own;
        if (s->get_attrib<BillboardAttrib>()) {
          // Point-eye: face the camera with its own up, keeping position and scale.
          const glm::vec3 scale(glm::length(glm::vec3(world[0])), glm::length(glm::vec3(world[1])),
                                glm::length(glm::vec3(world[2])));
          model = glm::mat4(ctx.camera_rotation);
          model[0] *= scale.x;
          model[1] *= scale.y;
          model[2] *= scale.z;
          model[3] = world[3];
        }
        const auto gb = e.geom->bounds();
        const glm::vec3 centre = gb && !gb->infinite ? gb->center : glm::vec3(0.0f);
        const BinSetting bin = default_bin_for(*s);
        const BinInfo info = bin_info(bin.name);
        if (!ctx.instances) {
          const float depth = (ctx.view * model * glm::vec4(centre, 1.0f)).y;
          ctx.out->items.push_back(
              {geom, s.get(), model, depth, info.order, info.kind, bin.sort, ctx.sequence++, palette});
        } else if (const auto* isa = s->get_attrib<ShaderAttrib>();
                   isa && isa->get_flag(ShaderAttrib::F_hardware_instancing)) {
          const float depth = (ctx.view * ctx.instance_world[3]).y;
          ctx.out->items.push_back({geom, s.get(), model, depth, info.order, info.kind, bin.sort,
                                    ctx.sequence++, palette, ctx.instances, ctx.instances_revision});
        } else {
          // One draw per instance, the instance between the InstancedNode and its subtree.
          const glm::mat4 below = ctx.instance_world_inverse * model;
          for (const glm::mat4& m : *ctx.instances) {
            const glm::mat4 placed = ctx.instance_world * m * below;
            const float depth = (ctx.view * placed * glm::vec4(centre, 1.0f)).y;
            ctx.out->items.push_back(
                {geom, s.get(), placed, depth, info.order, info.kind, bin.sort, ctx.sequence++, palette});
          }
        }
        if (ctx.out->states.empty() || ctx.out->states.back() != s) ctx.out->states.push_back(std::move(s));
      }
    }
  }
  for (const auto& child : node.children()) cull_node(*child, state, world, hidden_bits, inside, skin, ctx);
}

// The 2-D layers' camera. They draw without a depth test, so there the order is the picture:
// its opaque bin keeps the scene's order, and a backdrop draws before the widgets on it.
constexpr const char* CAMERA_2D = "camera2d";

const Shader* program_of(const RenderState& s) {
  const auto* sa = s.get_attrib<ShaderAttrib>();
  return sa ? sa->shader().get() : nullptr;
}

void sort_items(std::vector<DrawItem>& items, bool keep_opaque_order) {
  // Ties fall back to traversal order, so the order is the same every frame.
  std::sort(items.begin(), items.end(), [keep_opaque_order](const DrawItem& a, const DrawItem& b) {
    if (a.bin_order != b.bin_order) return a.bin_order < b.bin_order;
    switch (a.bin_kind) {
      case BinOrder::by_sort:
        if (a.bin_sort != b.bin_sort) return a.bin_sort < b.bin_sort;
        break;
      case BinOrder::back_to_front:
        if (a.view_depth != b.view_depth) return a.view_depth > b.view_depth;
        break;
      case BinOrder::by_state:
        if (keep_opaque_order) break;
        // Grouped by program, nearest first within one: what lies behind then fails the depth
        // test before it is shaded, which is most of a frame on a software rasteriser.
        if (a.state != b.state) {
          const Shader* pa = program_of(*a.state);
          const Shader* pb = program_of(*b.state);
          if (pa != pb) return pa < pb;
        }
        if (a.view_depth != b.view_depth) return a.view_depth < b.view_depth;
        if (a.state != b.state) return a.state < b.state;
        break;
      case BinOrder::unsorted:
        break;
    }
    return a.sequence < b.sequence;
  });
}

GLenum gl_blend(BlendFactor f) {
  switch (f) {
    case BlendFactor::zero:
      return GL_ZERO;
    case BlendFactor::one:
      return GL_ONE;
    case BlendFactor::src_color:
      return GL_SRC_COLOR;
    case BlendFactor::one_minus_src_color:
      return GL_ONE_MINUS_SRC_COLOR;
    case BlendFactor::dst_color:
      return GL_DST_COLOR;
    case BlendFactor::one_minus_dst_color:
      return GL_ONE_MINUS_DST_COLOR;
    case BlendFactor::src_alpha:
      return GL_SRC_ALPHA;
    case BlendFactor::one_minus_src_alpha:
      return GL_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::dst_alpha:
      return GL_DST_ALPHA;
    case BlendFactor::one_minus_dst_alpha:
      return GL_ONE_MINUS_DST_ALPHA;
  }
  return GL_ONE;
}

}  // namespace

// The renderer's pass state: held by SceneRenderer's GlState and Pass, which the header
// declares, so it cannot live in the anonymous namespace.
namespace detail {

// A light that took a slot of the shader's array, with its transform to eye space.
struct ChosenLight {
  const Light* light;
  glm::mat4 to_eye;
};

}  // namespace detail

struct SceneRenderer::GlState {
  std::shared_ptr<Texture> white;
  std::shared_ptr<Texture> flat_normal;
  std::shared_ptr<Texture> white_cube;
  std::shared_ptr<Texture> white_array;
  std::shared_ptr<Texture> no_shadow;
  GLuint block_buffer = 0;
  // Instance lists: a cull's own list is refilled at every draw; a node's whole list stays in
  // a buffer of its own while that list is unchanged and among the last few drawn.
  struct InstanceUpload {
    uint64_t revision = 0;
    GLuint buffer = 0;
    uint64_t drawn = 0;  // the pass that last drew it
  };
  GLuint instance_buffer = 0;
  std::array<InstanceUpload, 4> instance_uploads{};
  std::map<GLint, GLuint> identity_blocks;  // by block size in bytes
  uint64_t pass = 0;                        // passes of `draw_items` so far
  std::vector<detail::ChosenLight> chosen;  // a pass's light slots, storage reused
  std::vector<Node*> light_nodes;           // a light set's live lights, storage reused
  // Rows of identity for the tail of a matrix block its input leaves short.
  std::vector<glm::mat4> identity_rows;
  // The item transforms records of a pass, and per item its program (nullptr: not drawn) and
  // the offset of its record in `item_buffer`.
  GLuint item_buffer = 0;
  GLsizeiptr item_capacity = 0;  // bytes of its store
  GLint item_alignment = 256;    // of a bound range's offset
  std::vector<std::byte> item_records;
  std::vector<GlProgram*> item_programs;
  std::vector<uint32_t> item_offsets;
  // Per item the offset in `item_buffer` of its joint palette record, or NO_PALETTE: every
  // character's palette of a pass goes up in the same store as the item records.
  std::vector<uint32_t> palette_offsets;
  std::unique_ptr<DrawBacklog> backlog;

  // The buffer holding the item's instance matrices, uploaded only when it does not already.
  GLuint instances_of(const DrawItem& item) {
    const auto bytes = static_cast<GLsizeiptr>(item.instances->size() * sizeof(glm::mat4));
    if (!item.instances_revision) {
      if (!instance_buffer) glGenBuffers(1, &instance_buffer);
      glBindBuffer(GL_ARRAY_BUFFER, instance_buffer);
      glBufferData(GL_ARRAY_BUFFER, bytes, item.instances->data(), GL_STREAM_DRAW);
      return instance_buffer;
    }
    InstanceUpload* slot = &instance_uploads[0];
    for (InstanceUpload& u : instance_uploads) {
      if (u.revision == item.instances_revision) {
        u.drawn = pass;
        glBindBuffer(GL_ARRAY_BUFFER, u.buffer);
        return u.buffer;
      }
      if (u.drawn < slot->drawn) slot = &u;
    }
    if (!slot->buffer) glGenBuffers(1, &slot->buffer);
    *slot = {item.instances_revision, slot->buffer, pass};
    glBindBuffer(GL_ARRAY_BUFFER, slot->buffer);
    glBufferData(GL_ARRAY_BUFFER, bytes, item.instances->data(), GL_STATIC_DRAW);
    return slot->buffer;
  }
};

namespace {

// About 50,000 triangles a fence, two fences pending: the scenes in flight stay a few tens of
// megabytes where an unbounded pile reached a few hundred, and three rasteriser threads still
// always have a scene waiting.
constexpr size_t SOFTWARE_VERTICES_PER_FENCE = 150'000;
constexpr size_t SOFTWARE_FENCES_AHEAD = 2;

}  // namespace

SceneRenderer::SceneRenderer(MainOutput& output) : _output(output), _gl(std::make_unique<GlState>()) {
  start_gl_generation();
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (renderer && is_software_renderer(renderer))
    bound_draw_backlog(SOFTWARE_VERTICES_PER_FENCE, SOFTWARE_FENCES_AHEAD);
  render = NodePath("render");
  camera = make_camera(render, "camera");
  camera_of(camera)->scene = render;
  _main_region = make_display_region(camera, 0);

  render2d = NodePath("render2d");
  render2d.set_depth_test(false);
  render2d.set_depth_write(false);
  render2d.set_two_sided(true);
  auto lens = std::make_unique<OrthographicLens>();
  lens->set_film_size({2.0f, 2.0f});
  lens->set_near_far(-1000.0f, 1000.0f);
  camera2d = make_camera(render2d, CAMERA_2D, std::move(lens));
  camera_of(camera2d)->scene = render2d;
  aspect2d = render2d.attach_new_node("aspect2d");
  pixel2d = render2d.attach_new_node("pixel2d");
  for (const char* name : {"a2dTopLeft", "a2dTopCenter", "a2dTopRight", "a2dLeftCenter", "a2dRightCenter",
                           "a2dBottomLeft", "a2dBottomCenter", "a2dBottomRight"})
    aspect2d.attach_new_node(name);
  _region_2d = std::make_shared<DisplayRegion>();
  _region_2d->camera = camera2d;
  _region_2d->clear_depth_active = true;
  _region_2d->auto_aspect = false;
  fit_2d_layers(output.width(), output.height());

  _gl->white = Texture::make_2d("white", 1, 1, Texture::Format::rgba8);
  _gl->white->write_texel(0, 0, glm::vec4(1.0f));
  _gl->flat_normal = Texture::make_2d("flat-normal", 1, 1, Texture::Format::rgba8);
  _gl->flat_normal->write_texel(0, 0, {0.5f, 0.5f, 1.0f, 1.0f});
  _gl->white_cube = std::make_shared<Texture>("white-cube");
  _gl->white_cube->setup_cube(1, Texture::Format::rgba8);
  _gl->white_array = std::make_shared<Texture>("white-array");
  _gl->white_array->setup_2d_array(1, 1, 1, Texture::Format::rgba8);
  _gl->no_shadow = Texture::make_2d("no-shadow", 1, 1, Texture::Format::depth24);
  _gl->no_shadow->write_texel(0, 0, glm::vec4(1.0f));
  for (auto* t : {_gl->white_cube.get(), _gl->white_array.get()})
    for (int l = 0; l < t->layers(); ++l) t->write_texel(0, 0, glm::vec4(1.0f), l);

  glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &_gl->item_alignment);
  _hook = output.add_hook(FrameStage::draw, 0, [this] { draw(); });
  _graphics = std::make_unique<Graphics>(output, *this);
}

SceneRenderer::~SceneRenderer() {
  _graphics.reset();
  if (_gl->block_buffer) glDeleteBuffers(1, &_gl->block_buffer);
  if (_gl->instance_buffer) glDeleteBuffers(1, &_gl->instance_buffer);
  for (const auto& u : _gl->instance_uploads)
    if (u.buffer) glDeleteBuffers(1, &u.buffer);
  if (_gl->item_buffer) glDeleteBuffers(1, &_gl->item_buffer);
  for (const auto& [size, buffer] : _gl->identity_blocks) glDeleteBuffers(1, &buffer);
  // The output (and its context) usually goes next: objects left alive, such as the
  // built-in shaders, must not delete their names in no context.
  drain_releases();
  start_gl_generation();
}

std::shared_ptr<DisplayRegion> SceneRenderer::make_display_region(const NodePath& cam, int sort) {
  auto region = std::make_shared<DisplayRegion>();
  region->camera = cam;
  region->sort = sort;
  _regions.push_back(region);
  return region;
}

void SceneRenderer::remove_display_region(const std::shared_ptr<DisplayRegion>& region) {
  std::erase(_regions, region);
}

std::vector<std::shared_ptr<DisplayRegion>> SceneRenderer::display_regions() const {
  auto out = _regions;
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->sort < b->sort; });
  return out;
}

void SceneRenderer::fit_2d_layers(int width, int height) {
  if (width <= 0 || height <= 0 || (width == _fitted_w && height == _fitted_h)) return;
  _fitted_w = width;
  _fitted_h = height;
  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  aspect2d.set_scale(1.0f / aspect, 1.0f, 1.0f);
  pixel2d.set_pos(-1.0f, 0.0f, 1.0f);
  pixel2d.set_scale(2.0f / width, 1.0f, 2.0f / height);
  const struct {
    const char* name;
    float x, z;
  } anchors[] = {{"a2dTopLeft", -aspect, 1},    {"a2dTopCenter", 0, 1},        {"a2dTopRight", aspect, 1},
                 {"a2dLeftCenter", -aspect, 0}, {"a2dRightCenter", aspect, 0}, {"a2dBottomLeft", -aspect, -1},
                 {"a2dBottomCenter", 0, -1},    {"a2dBottomRight", aspect, -1}};
  for (const auto& a : anchors) anchor(a.name).set_pos(a.x, 0.0f, a.z);
}

CullResult cull_camera(const NodePath& cam_np, float aspect, glm::ivec2 viewport) {
  CullResult result;
  cull_camera(cam_np, aspect, result, viewport);
  return result;
}

void cull_camera(const NodePath& cam_np, float aspect, CullResult& result, glm::ivec2 viewport) {
  result.items.clear();
  result.states.clear();
  result.instance_lists_used = 0;
  Camera* cam = camera_of(cam_np);
  if (!cam) return;
  if (auto* persp = cam->lens_as<PerspectiveLens>(); persp && aspect > 0.0f) persp->set_aspect_ratio(aspect);
  NodePath scene = cam->scene.is_empty() ? cam_np.get_top() : cam->scene;
  if (scene.is_empty()) return;
  result.camera_world = cam_np.get_net_transform();
  result.view = glm::inverse(result.camera_world);
  result.projection = cam->lens().projection();
  CullContext ctx{cam,
                  cam->camera_mask,
                  Frustum::from_matrix(result.projection * result.view),
                  result.view,
                  glm::mat3(glm::normalize(glm::vec3(result.camera_world[0])),
                            glm::normalize(glm::vec3(result.camera_world[1])),
                            glm::normalize(glm::vec3(result.camera_world[2]))),
                  &result};
  if (viewport.x > 0 && viewport.y > 0 && result.projection[2][3] == 0.0f &&
      result.projection[3][3] == 1.0f) {
    ctx.viewport = glm::vec2(viewport);
    ctx.view_projection = result.projection * result.view;
    ctx.view_projection_inverse = glm::inverse(ctx.view_projection);
    ctx.orthographic = true;
  }
  // Ancestors of the scene root count as well: their transforms and states apply.
  const NodePath parent = scene.get_parent();
  const RenderState::Ptr start =
      cam->initial_state()->compose(parent.is_empty() ? RenderState::empty() : parent.get_net_state());
  cull_node(*scene.node(), start, parent.is_empty() ? glm::mat4(1.0f) : parent.get_net_transform(), 0, false,
            nullptr, ctx);
  sort_items(result.items, cam_np.get_name() == CAMERA_2D);
}

void SceneRenderer::draw() {
  drain_releases();
  const int w = _output.width();
  const int h = _output.height();
  fit_2d_layers(w, h);
  for (const auto& region : display_regions())
    if (region->active) draw_region(*region, w, h);
  draw_region(*_region_2d, w, h);
  glDepthRange(0.0, 1.0);
  glViewport(0, 0, w, h);
  glBindVertexArray(0);
  glUseProgram(0);
}

namespace {

// What writes no depth leaves no mark on a depth-only target.
void drop_unmarking_items(CullResult& result) {
  std::erase_if(result.items, [](const DrawItem& item) {
    const auto* dw = item.state->get_attrib<DepthWriteAttrib>();
    return dw && !dw->value;
  });
}

}  // namespace

void SceneRenderer::draw_region(const DisplayRegion& region, int out_w, int out_h, bool depth_only) {
  const Camera* cam = camera_of(region.camera);
  if (!cam || !cam->active) return;
  const glm::ivec4 px = region.pixels(out_w, out_h);
  const int x = px.x, y = px.y, w = px.z, h = px.w;
  if (w <= 0 || h <= 0) return;
  glViewport(x, y, w, h);
  if (region.clear_color_active || region.clear_depth_active) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, w, h);
    GLbitfield bits = 0;
    if (region.clear_color_active) {
      glClearColor(region.clear_color.r, region.clear_color.g, region.clear_color.b, region.clear_color.a);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      bits |= GL_COLOR_BUFFER_BIT;
    }
    if (region.clear_depth_active) {
      glDepthMask(GL_TRUE);
      glClearDepth(1.0);
      bits |= GL_DEPTH_BUFFER_BIT;
    }
    glClear(bits);
    glDisable(GL_SCISSOR_TEST);
  }
  glDepthRange(region.depth_near, region.depth_far);
  const float aspect = region.auto_aspect ? static_cast<float>(w) / static_cast<float>(h) : 0.0f;
  cull_camera(region.camera, aspect, _scratch, {w, h});
  // A shadow map, say, gains nothing from water that keeps its depth to itself.
  if (depth_only) drop_unmarking_items(_scratch);
  draw_items(_scratch);
}

void SceneRenderer::bound_draw_backlog(size_t vertices_per_fence, size_t fences_ahead) {
  _gl->backlog =
      vertices_per_fence ? std::make_unique<DrawBacklog>(vertices_per_fence, fences_ahead) : nullptr;
}

void SceneRenderer::draw_culled(const DisplayRegion& region, int out_w, int out_h, const CullResult& culled) {
  const glm::ivec4 px = region.pixels(out_w, out_h);
  const int x = px.x, y = px.y, w = px.z, h = px.w;
  if (w <= 0 || h <= 0) return;
  glViewport(x, y, w, h);
  glDepthRange(region.depth_near, region.depth_far);
  draw_items(culled);
}

namespace {

// Mirrors of what GL holds within one pass of `draw_items`, so a value it already has is not
// sent again. Reset at every pass: other code (post chain, text) changes GL state between.
constexpr int CACHED_UNITS = 32;
constexpr int CACHED_ATTRIBS = 16;
constexpr int CACHED_BLOCKS = 16;
constexpr uint32_t NO_PALETTE = UINT32_MAX;

}  // namespace

namespace detail {

struct FixedState {
  int blend = -1;  // 0 off, 1 explicit factors, 2 alpha, 3 premultiplied
  BlendFactor src{}, dst{};
  int depth_test = -1;
  int depth_mask = -1;
  int cull = -1;  // 0 none, 1 back, 2 front
  int multisample = -1;
  bool offset_known = false;
  int offset = 0;
  int program_point_size = -1;
  float point_size = 0.0f;  // 0: not known
};

}  // namespace detail

namespace {

float point_size_of(const RenderState& s) {
  const auto* ps = s.get_attrib<PointSizeAttrib>();
  return ps ? ps->value : 1.0f;
}

// True when `v` differs from the value the program was last given, which it then becomes.
bool fresh(GlUniform& u, const float* v, int n) {
  if (u.last_count == n && std::memcmp(u.last, v, static_cast<size_t>(n) * sizeof(float)) == 0) return false;
  std::memcpy(u.last, v, static_cast<size_t>(n) * sizeof(float));
  u.last_count = n;
  return true;
}

void put(GlUniform& u, const glm::mat4& m) {
  if (fresh(u, glm::value_ptr(m), 16)) glUniformMatrix4fv(u.location, 1, GL_FALSE, glm::value_ptr(m));
}
void put(GlUniform& u, const glm::mat3& m) {
  if (fresh(u, glm::value_ptr(m), 9)) glUniformMatrix3fv(u.location, 1, GL_FALSE, glm::value_ptr(m));
}
void put(GlUniform& u, const glm::vec4& v) {
  if (fresh(u, glm::value_ptr(v), 4)) glUniform4fv(u.location, 1, glm::value_ptr(v));
}
void put(GlUniform& u, const glm::vec3& v) {
  if (fresh(u, glm::value_ptr(v), 3)) glUniform3fv(u.location, 1, glm::value_ptr(v));
}
void put(GlUniform& u, const glm::vec2& v) {
  if (fresh(u, glm::value_ptr(v), 2)) glUniform2fv(u.location, 1, glm::value_ptr(v));
}
void put(GlUniform& u, float v) {
  if (fresh(u, &v, 1)) glUniform1f(u.location, v);
}
void put_int(GlUniform& u, int v) {
  float bits = 0.0f;
  static_assert(sizeof bits == sizeof v);
  std::memcpy(&bits, &v, sizeof v);
  if (fresh(u, &bits, 1)) glUniform1i(u.location, v);
}

}  // namespace

struct SceneRenderer::Pass {
  Pass(const CullResult& culled, std::vector<detail::ChosenLight>& light_slots,
       std::vector<Node*>& light_storage)
      : cull(culled),
        eye_from_camera(engine::eye_from_camera()),
        eye_view(eye_from_camera * culled.view),
        eye_projection(culled.projection * glm::inverse(eye_from_camera)),
        chosen(light_slots),
        light_nodes(light_storage) {}

  const CullResult& cull;
  glm::mat4 eye_from_camera;  // camera space (z up) to GL eye space (y up)
  glm::mat4 eye_view;         // world to GL eye space
  glm::mat4 eye_projection;   // GL eye space to clip
  detail::FixedState fixed;
  struct Unit {
    const Texture* texture = nullptr;
    GLuint name = 0;
  };
  std::array<Unit, CACHED_UNITS> units{};
  int active_unit = -1;
  std::array<glm::vec4, CACHED_ATTRIBS> generic{};
  std::array<bool, CACHED_ATTRIBS> generic_known{};
  struct Block {
    GLuint buffer = 0;
    GLint size = 0;
    GLintptr offset = 0;
  };
  std::array<Block, CACHED_BLOCKS> blocks{};
  GLuint vao = 0;
  // The buffers the bound vertex array reads, per array of its layout (0: not known).
  std::array<GLuint, 8> array_buffers{};
  GLuint index_buffer = 0;
  // The light set last prepared: its attribute and, per array slot, the light and its
  // transform to eye space (storage kept by the renderer between passes).
  const LightAttrib* light_set = nullptr;
  bool light_set_known = false;
  std::vector<detail::ChosenLight>& chosen;
  std::vector<Node*>& light_nodes;
  glm::vec4 ambient{0.0f};
  // What the shared block buffer holds now: the matrices last copied into it, for a block of
  // that size and kind (a short palette leaves the tail alone, a named block fills it).
  struct BlockFill {
    const std::vector<glm::mat4>* mats = nullptr;
    GLint size = 0;
    bool transform_table = false;
    bool operator==(const BlockFill&) const = default;
  };
  BlockFill block_fill;
  // The state of the item being drawn, looked up once per state.
  const ColorAttrib* color = nullptr;

  void bind_texture(int unit, Texture& texture) {
    if (unit < CACHED_UNITS) {
      const Unit& held = units[static_cast<size_t>(unit)];
      if (held.texture == &texture && texture_settled(texture) &&
          static_cast<const GlTexture*>(texture.gpu.get())->name == held.name)
        return;
    }
    if (unit != active_unit) {
      glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
      active_unit = unit;
    }
    const GlTexture* made = prepare_texture(texture);
    if (unit < CACHED_UNITS) units[static_cast<size_t>(unit)] = {&texture, made ? made->name : 0};
  }

  void set_generic(GLint location, const glm::vec4& v) {
    const auto loc = static_cast<GLuint>(location);
    if (location < CACHED_ATTRIBS) {
      if (generic_known[loc] && generic[loc] == v) return;
      generic_known[loc] = true;
      generic[loc] = v;
    }
    glVertexAttrib4f(loc, v.r, v.g, v.b, v.a);
  }

  void set_input(GlUniform& u, const ShaderInput& value);
};

void SceneRenderer::Pass::set_input(GlUniform& u, const ShaderInput& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, float>) {
          if (u.type == GL_INT || u.type == GL_BOOL) {
            put_int(u, static_cast<int>(v));
          } else {
            put(u, v);
          }
        } else if constexpr (std::is_same_v<T, glm::vec2> || std::is_same_v<T, glm::vec3> ||
                             std::is_same_v<T, glm::vec4> || std::is_same_v<T, glm::mat4>) {
          put(u, v);
        } else if constexpr (std::is_same_v<T, std::shared_ptr<Texture>>) {
          if (!v || u.texture_unit < 0) return;
          bind_texture(u.texture_unit, *v);
        } else {
          // Arrays are shared by reference and may have changed in place: always sent.
          u.last_count = 0;
          if (!v || v->empty()) return;
          const GLint n = std::min<GLint>(u.size, static_cast<GLint>(v->size()));
          if constexpr (std::is_same_v<T, FloatArray>) {
            glUniform1fv(u.location, n, v->data());
          } else if constexpr (std::is_same_v<T, Vec2Array>) {
            glUniform2fv(u.location, n, glm::value_ptr((*v)[0]));
          } else if constexpr (std::is_same_v<T, Vec3Array>) {
            glUniform3fv(u.location, n, glm::value_ptr((*v)[0]));
          } else if constexpr (std::is_same_v<T, Vec4Array>) {
            glUniform4fv(u.location, n, glm::value_ptr((*v)[0]));
          } else if constexpr (std::is_same_v<T, Mat4Array>) {
            glUniformMatrix4fv(u.location, n, GL_FALSE, glm::value_ptr((*v)[0]));
          }
        }
      },
      value);
}

namespace {

// The shader a state draws with: the default for nodes that set none, the unlit one under
// "shader off".
Shader* shader_for(const ShaderAttrib* sa) {
  if (!sa || sa->choice() == ShaderAttrib::Choice::inherit) return Shader::default_shader().get();
  if (sa->is_shader_off()) return Shader::unlit().get();
  return sa->shader().get();
}

}  // namespace

void SceneRenderer::bind_blocks(Pass& pass, GlProgram& program, const ShaderAttrib* sa,
                                const std::vector<glm::mat4>* palette, uint32_t record,
                                uint32_t palette_record) {
  if (!_gl->block_buffer) glGenBuffers(1, &_gl->block_buffer);
  for (GlUniformBlock& b : program.blocks) {
    Pass::Block* held = b.binding < CACHED_BLOCKS ? &pass.blocks[b.binding] : nullptr;
    if (b.item_transforms || (b.transform_table && palette_record != NO_PALETTE)) {
      const uint32_t at = b.item_transforms ? record : palette_record;
      const Pass::Block item{_gl->item_buffer, b.size, static_cast<GLintptr>(at)};
      if (held && held->buffer == item.buffer && held->offset == item.offset && held->size == item.size)
        continue;
      glBindBufferRange(GL_UNIFORM_BUFFER, b.binding, item.buffer, item.offset, item.size);
      if (held) *held = item;
      continue;
    }
    const size_t rows = static_cast<size_t>(b.size) / sizeof(glm::mat4);
    const std::vector<glm::mat4>* mats = palette;
    if (!b.transform_table) {
      // Attributes do not change in place, and the cull result keeps them alive for the pass.
      if (b.resolved_pass != _gl->pass || b.resolved_for != sa) {
        b.resolved_pass = _gl->pass;
        b.resolved_for = sa;
        const ShaderInput* v = sa ? sa->find_input(b.name) : nullptr;
        const Mat4Array* input = v ? std::get_if<Mat4Array>(v) : nullptr;
        b.resolved = input && *input ? input->get() : nullptr;
      }
      mats = b.resolved;
    }
    if (!mats || mats->empty()) {
      // Identity rows, uploaded once per block size and bound without copying again.
      GLuint& identity = _gl->identity_blocks[b.size];
      if (held && identity && held->buffer == identity && held->size == b.size) continue;
      if (!identity) {
        const std::vector<glm::mat4> data(rows, glm::mat4(1.0f));
        glGenBuffers(1, &identity);
        glBindBuffer(GL_UNIFORM_BUFFER, identity);
        glBufferData(GL_UNIFORM_BUFFER, b.size, data.data(), GL_STATIC_DRAW);
      }
      glBindBufferRange(GL_UNIFORM_BUFFER, b.binding, identity, 0, b.size);
      if (held) *held = {identity, b.size};
      continue;
    }
    // Within a pass matrices do not change, so a binding that still reads the shared buffer
    // holding these very rows needs nothing: items of one character or state draw on.
    const Pass::BlockFill fill{mats, b.size, b.transform_table};
    if (held && held->buffer == _gl->block_buffer && held->size == b.size && pass.block_fill == fill)
      continue;
    // One buffer, orphaned and refilled when its rows change, with only the rows the matrices
    // fill: a rig indexes no row past its joints. Rows past a short input read as identity.
    glBindBuffer(GL_UNIFORM_BUFFER, _gl->block_buffer);
    glBufferData(GL_UNIFORM_BUFFER, b.size, nullptr, GL_STREAM_DRAW);
    const size_t n = std::min(rows, mats->size());
    glBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(n * sizeof(glm::mat4)), mats->data());
    if (!b.transform_table && n < rows) {
      auto& rest = _gl->identity_rows;
      if (rest.size() < rows - n) rest.resize(rows - n, glm::mat4(1.0f));
      glBufferSubData(GL_UNIFORM_BUFFER, static_cast<GLintptr>(n * sizeof(glm::mat4)),
                      static_cast<GLsizeiptr>((rows - n) * sizeof(glm::mat4)), rest.data());
    }
    pass.block_fill = fill;
    glBindBufferRange(GL_UNIFORM_BUFFER, b.binding, _gl->block_buffer, 0, b.size);
    if (held) *held = {_gl->block_buffer, b.size};
  }
}

// --- the steps of one draw ---

void SceneRenderer::apply_fixed_state(Pass& pass, const GlProgram& program, const RenderState& s) {
  detail::FixedState& f = pass.fixed;
  // Points: sized by the program when it writes gl_PointSize, else by the fixed size.
  const int program_size = program.writes_point_size ? 1 : 0;
  if (f.program_point_size != program_size) {
    if (program_size) {
      glEnable(GL_PROGRAM_POINT_SIZE);
    } else {
      glDisable(GL_PROGRAM_POINT_SIZE);
    }
    f.program_point_size = program_size;
  }
  if (!program_size) {
    const float size = point_size_of(s);
    if (f.point_size != size) {
      glPointSize(size);
      f.point_size = size;
    }
  }
  const auto* tr = s.get_attrib<TransparencyAttrib>();
  const TransparencyMode tmode = tr ? tr->value : TransparencyMode::none;
  const auto* blend = s.get_attrib<BlendAttrib>();
  if (blend && blend->value.enabled) {
    if (f.blend != 1 || f.src != blend->value.src || f.dst != blend->value.dst) {
      if (f.blend <= 0) glEnable(GL_BLEND);
      glBlendEquation(GL_FUNC_ADD);
      glBlendFunc(gl_blend(blend->value.src), gl_blend(blend->value.dst));
      f.blend = 1;
      f.src = blend->value.src;
      f.dst = blend->value.dst;
    }
  } else if (tmode == TransparencyMode::alpha) {
    if (f.blend != 2) {
      if (f.blend <= 0) glEnable(GL_BLEND);
      glBlendEquation(GL_FUNC_ADD);
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      f.blend = 2;
    }
  } else if (tmode == TransparencyMode::premultiplied) {
    if (f.blend != 3) {
      if (f.blend <= 0) glEnable(GL_BLEND);
      glBlendEquation(GL_FUNC_ADD);
      glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      f.blend = 3;
    }
  } else if (f.blend != 0) {
    glDisable(GL_BLEND);
    f.blend = 0;
  }
  const auto* dt = s.get_attrib<DepthTestAttrib>();
  const int depth_test = !dt || dt->value ? 1 : 0;
  if (f.depth_test != depth_test) {
    if (depth_test) {
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(GL_LEQUAL);
    } else {
      glDisable(GL_DEPTH_TEST);
    }
    f.depth_test = depth_test;
  }
  const auto* dw = s.get_attrib<DepthWriteAttrib>();
  const int depth_mask = !dw || dw->value ? 1 : 0;
  if (f.depth_mask != depth_mask) {
    glDepthMask(depth_mask ? GL_TRUE : GL_FALSE);
    f.depth_mask = depth_mask;
  }
  const auto* cf = s.get_attrib<CullFaceAttrib>();
  const CullFaceMode cmode = cf ? cf->value : CullFaceMode::back;
  const int cull = cmode == CullFaceMode::none ? 0 : cmode == CullFaceMode::back ? 1 : 2;
  if (f.cull != cull) {
    if (cull == 0) {
      glDisable(GL_CULL_FACE);
    } else {
      if (f.cull <= 0) glEnable(GL_CULL_FACE);
      glCullFace(cull == 2 ? GL_FRONT : GL_BACK);
    }
    f.cull = cull;
  }
  const auto* aa = s.get_attrib<AntialiasAttrib>();
  const int multisample = aa && aa->value == 0 ? 0 : 1;
  if (f.multisample != multisample) {
    if (multisample) {
      glEnable(GL_MULTISAMPLE);
    } else {
      glDisable(GL_MULTISAMPLE);
    }
    f.multisample = multisample;
  }
  const auto* off = s.get_attrib<DepthOffsetAttrib>();
  const int offset = off ? off->value : 0;
  if (!f.offset_known || f.offset != offset) {
    if (offset != 0) {
      if (!f.offset_known || f.offset == 0) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glEnable(GL_POLYGON_OFFSET_LINE);
      }
      glPolygonOffset(-static_cast<float>(offset), -static_cast<float>(offset));
    } else {
      glDisable(GL_POLYGON_OFFSET_FILL);
      glDisable(GL_POLYGON_OFFSET_LINE);
    }
    f.offset = offset;
    f.offset_known = true;
  }
}

void SceneRenderer::apply_state_inputs(Pass& pass, GlProgram& program, const RenderState& s) {
  const auto* tex = s.get_attrib<TextureAttrib>();
  const auto* xf = s.get_attrib<TexTransformAttrib>();
  const auto* mat = s.get_attrib<MaterialAttrib>();
  const auto* cs = s.get_attrib<ColorScaleAttrib>();
  const auto* tr = s.get_attrib<TransparencyAttrib>();
  const auto* at = s.get_attrib<AlphaTestAttrib>();
  for (const uint16_t index : program.state_uniforms) {
    GlUniform& u = program.uniforms[index];
    switch (u.binding.source) {
      case UniformSource::stage_sampler: {
        const TextureAttrib::Entry* e = nullptr;
        if (tex)
          for (int m = 0; m < u.binding.mode_count && !e; ++m) e = tex->find_mode(u.binding.modes[m]);
        if (e && e->texture) {
          pass.bind_texture(u.texture_unit, *e->texture);
        } else {
          pass.bind_texture(u.texture_unit, u.binding.flat_normal_default ? *_gl->flat_normal : *_gl->white);
        }
        break;
      }
      case UniformSource::texture_matrix: {
        glm::mat4 m(1.0f);
        if (xf) {
          const TextureAttrib::Entry* e = tex ? tex->find_mode(TextureStage::Mode::modulate) : nullptr;
          const auto* te = xf->find(e ? *e->stage : *TextureStage::default_stage());
          if (te) {
            m[0][0] = te->scale.x;
            m[1][1] = te->scale.y;
            m[3][0] = te->offset.x;
            m[3][1] = te->offset.y;
          }
        }
        put(u, m);
        break;
      }
      case UniformSource::color_scale:
        put(u, cs ? cs->value : glm::vec4(1.0f));
        break;
      case UniformSource::alpha_test: {
        glm::vec2 v(0.0f);
        if (tr && tr->value == TransparencyMode::binary) {
          v = {1.0f, 0.5f};
        } else if (at) {
          v = {at->value.mode == AlphaTestMode::greater_equal ? 1.0f : 2.0f, at->value.reference};
        }
        put(u, v);
        break;
      }
      case UniformSource::point_size:
        put(u, point_size_of(s));
        break;
      case UniformSource::projection:
        put(u, pass.eye_projection);
        break;
      case UniformSource::view:
        put(u, pass.eye_view);
        break;
      case UniformSource::view_projection:
        put(u, pass.cull.projection * pass.cull.view);
        break;
      case UniformSource::material_base_color:
        put(u, mat ? mat->value.base_color : glm::vec4(1.0f));
        break;
      case UniformSource::material_emission:
        put(u, mat ? mat->value.emission : glm::vec4(0, 0, 0, 1));
        break;
      case UniformSource::material_roughness:
        put(u, mat ? mat->value.roughness : 1.0f);
        break;
      case UniformSource::material_metallic:
        put(u, mat ? mat->value.metallic : 0.0f);
        break;
      default:
        break;
    }
  }
}

void SceneRenderer::apply_light_array(Pass& pass, GlProgram& program, const LightAttrib* la) {
  if (program.light_uniforms.empty()) return;
  if (!pass.light_set_known || pass.light_set != la) {
    // The lights that take a slot, each with its transform to eye space, once per light set.
    pass.light_set = la;
    pass.light_set_known = true;
    pass.chosen.clear();
    std::vector<Node*>& lights = pass.light_nodes;
    lights.clear();
    if (la && !la->is_all_off()) la->append_on_lights(lights);
    pass.ambient = ambient_sum(lights);
    select_lights_in_place(lights, MAX_LIGHTS);
    for (Node* n : lights) {
      const NodePath lnp(n->shared_from_this());
      pass.chosen.push_back({n->payload_as<Light>(), pass.eye_view * lnp.get_net_transform()});
    }
  }
  const bool same = program.lights_known && program.applied_lights == la;
  program.lights_known = true;
  program.applied_lights = la;
  const size_t count = pass.chosen.size();
  for (const uint16_t index : program.light_uniforms) {
    GlUniform& u = program.uniforms[index];
    const UniformBinding& b = u.binding;
    if (b.source == UniformSource::light_model_ambient) {
      put(u, pass.ambient);
      continue;
    }
    if (b.source == UniformSource::light_count) {
      put_int(u, static_cast<int>(count));
      continue;
    }
    const auto i = static_cast<size_t>(b.light_index);
    if (b.member == LightMember::shadow_map) {
      // Nothing in shadow: a depth map that passes every comparison.
      Texture* map = i < count && pass.chosen[i].light->shadow_map ? pass.chosen[i].light->shadow_map.get()
                                                                   : _gl->no_shadow.get();
      pass.bind_texture(u.texture_unit, *map);
      continue;
    }
    if (same) continue;  // this program already holds this light set's values
    if (i >= count) {
      if (b.member == LightMember::color) put(u, glm::vec4(0, 0, 0, 1));
      continue;
    }
    const Light& l = *pass.chosen[i].light;
    const glm::mat4& light_to_eye = pass.chosen[i].to_eye;
    switch (b.member) {
      case LightMember::color:
        put(u, l.color);
        break;
      case LightMember::position: {
        // Directional lights give the direction toward the light, w = 0.
        const glm::vec4 p =
            l.type == Light::Type::directional
                ? glm::vec4(glm::normalize(glm::vec3(light_to_eye * glm::vec4(0, -1, 0, 0))), 0.0f)
                : light_to_eye * glm::vec4(0, 0, 0, 1);
        put(u, p);
        break;
      }
      case LightMember::spot_direction:
        put(u, glm::normalize(glm::vec3(light_to_eye * glm::vec4(0, 1, 0, 0))));
        break;
      case LightMember::spot_cos_cutoff:
        put(u, l.type == Light::Type::spot ? std::cos(glm::radians(l.spot_cutoff)) : -2.0f);
        break;
      case LightMember::spot_exponent:
        put(u, l.spot_exponent);
        break;
      case LightMember::attenuation:
        put(u, l.attenuation);
        break;
      case LightMember::shadow_view_matrix:
        put(u, l.shadow_matrix * glm::inverse(pass.eye_view));
        break;
      default:
        break;
    }
  }
}

void SceneRenderer::apply_named_inputs(Pass& pass, GlProgram& program, const ShaderAttrib* sa) {
  const bool same = program.inputs_known && program.applied_inputs == sa;
  program.inputs_known = true;
  program.applied_inputs = sa;
  for (const uint16_t index : program.named_uniforms) {
    GlUniform& u = program.uniforms[index];
    if (same) {
      // The values are the program's already; only the shared texture units may have moved.
      if (u.texture_unit >= 0 && u.bound) pass.bind_texture(u.texture_unit, *u.bound);
      continue;
    }
    u.bound = nullptr;
    if (sa)
      if (const ShaderInput* v = sa->find_input(u.name)) {
        pass.set_input(u, *v);
        if (const auto* t = std::get_if<std::shared_ptr<Texture>>(v); t && *t && u.texture_unit >= 0)
          u.bound = t->get();
        continue;
      }
    if (u.texture_unit >= 0) {
      // A declared sampler nobody set: a white texture of the right kind.
      Texture& white = u.type == GL_SAMPLER_CUBE       ? *_gl->white_cube
                       : u.type == GL_SAMPLER_2D_ARRAY ? *_gl->white_array
                                                       : *_gl->white;
      pass.bind_texture(u.texture_unit, white);
      u.bound = &white;
    }
  }
}

namespace {

// The per-item matrices of one item in one pass, each worked out when first asked for.
class ItemMatrices {
 public:
  ItemMatrices(const glm::mat4& view, const glm::mat4& projection, const glm::mat4& eye_from_camera,
               const glm::mat4& model)
      : _projection(projection),
        _eye_from_camera(eye_from_camera),
        _model(model),
        _model_view(view * model) {}

  glm::mat4 matrix(UniformSource source) const {
    switch (source) {
      case UniformSource::model_view_projection:
        return _projection * _model_view;
      case UniformSource::model_view:
        return _eye_from_camera * _model_view;
      case UniformSource::model:
        return _model;
      default:
        return glm::mat4(1.0f);
    }
  }
  glm::mat3 normal_matrix() const {
    return glm::mat3(glm::transpose(glm::inverse(glm::mat3(_eye_from_camera * _model_view))));
  }

 private:
  const glm::mat4& _projection;
  const glm::mat4& _eye_from_camera;
  const glm::mat4& _model;
  glm::mat4 _model_view;  // camera space (z up)
};

// Writes an item's record of the item transforms block at `record`, whose bytes are zero.
void write_item_record(std::byte* record, const GlUniformBlock& block, const ItemMatrices& m) {
  for (const GlBlockMember& member : block.members) {
    std::byte* at = record + member.offset;
    if (member.columns == 3) {
      const glm::mat3 n = m.normal_matrix();
      for (int c = 0; c < 3; ++c) std::memcpy(at + c * member.matrix_stride, &n[c], sizeof n[c]);
    } else {
      const glm::mat4 v = m.matrix(member.source);
      for (int c = 0; c < 4; ++c) std::memcpy(at + c * member.matrix_stride, &v[c], sizeof v[c]);
    }
  }
}

}  // namespace

void SceneRenderer::apply_item_matrices(GlProgram& program, const Pass& pass, const DrawItem& item) {
  if (program.item_uniforms.empty()) return;
  const ItemMatrices m(pass.cull.view, pass.cull.projection, pass.eye_from_camera, item.model);
  for (const uint16_t index : program.item_uniforms) {
    GlUniform& u = program.uniforms[index];
    if (u.binding.source == UniformSource::normal_matrix) {
      put(u, m.normal_matrix());
    } else {
      put(u, m.matrix(u.binding.source));
    }
  }
}

void SceneRenderer::prepare_items(const Pass& pass) {
  const auto& items = pass.cull.items;
  auto& programs = _gl->item_programs;
  auto& offsets = _gl->item_offsets;
  auto& records = _gl->item_records;
  auto& palettes = _gl->palette_offsets;
  programs.assign(items.size(), nullptr);
  offsets.assign(items.size(), 0);
  palettes.assign(items.size(), NO_PALETTE);
  records.clear();
  const size_t align = static_cast<size_t>(_gl->item_alignment);
  // Items of one character draw on with the palette recorded for the first.
  const std::vector<glm::mat4>* recorded_palette = nullptr;
  GLint recorded_palette_size = 0;
  size_t palette_at = 0;
  const RenderState* last_state = nullptr;
  GlProgram* program = nullptr;
  // An item placed as the one before it by the same program reads the same record.
  const GlProgram* recorded_program = nullptr;
  const glm::mat4* recorded_model = nullptr;
  size_t recorded = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const DrawItem& item = items[i];
    if (item.state != last_state) {
      last_state = item.state;
      Shader* shader = shader_for(item.state->get_attrib<ShaderAttrib>());
      program = shader && !shader->failed() ? prepare_program(*shader) : nullptr;
    }
    programs[i] = program;
    if (!program) continue;
    if (item.palette && !item.palette->empty()) {
      const auto table = std::find_if(program->blocks.begin(), program->blocks.end(),
                                      [](const GlUniformBlock& b) { return b.transform_table; });
      if (table != program->blocks.end()) {
        if (item.palette != recorded_palette || table->size != recorded_palette_size) {
          // Rows past a short palette stay zero: a rig indexes no row past its joints.
          palette_at = (records.size() + align - 1) / align * align;
          records.resize(palette_at + static_cast<size_t>(table->size));
          const size_t rows =
              std::min(static_cast<size_t>(table->size) / sizeof(glm::mat4), item.palette->size());
          std::memcpy(records.data() + palette_at, item.palette->data(), rows * sizeof(glm::mat4));
          recorded_palette = item.palette;
          recorded_palette_size = table->size;
        }
        palettes[i] = static_cast<uint32_t>(palette_at);
      }
    }
    if (program->item_block < 0) continue;
    if (program == recorded_program && item.model == *recorded_model) {
      offsets[i] = static_cast<uint32_t>(recorded);
      continue;
    }
    const GlUniformBlock& block = program->blocks[static_cast<size_t>(program->item_block)];
    recorded = (records.size() + align - 1) / align * align;
    records.resize(recorded + static_cast<size_t>(block.size));
    write_item_record(records.data() + recorded, block,
                      ItemMatrices(pass.cull.view, pass.cull.projection, pass.eye_from_camera, item.model));
    offsets[i] = static_cast<uint32_t>(recorded);
    recorded_program = program;
    recorded_model = &item.model;
  }
  if (records.empty()) return;
  // One store kept between passes and rewritten in place: GL orders the write after the draws
  // that read the old records, which costs a software driver nothing, its vertex stage having
  // read them while the draw was issued.
  if (!_gl->item_buffer) glGenBuffers(1, &_gl->item_buffer);
  glBindBuffer(GL_UNIFORM_BUFFER, _gl->item_buffer);
  const auto bytes = static_cast<GLsizeiptr>(records.size());
  if (bytes > _gl->item_capacity) {
    _gl->item_capacity = std::max(bytes, 2 * _gl->item_capacity);
    glBufferData(GL_UNIFORM_BUFFER, _gl->item_capacity, nullptr, GL_STREAM_DRAW);
  }
  glBufferSubData(GL_UNIFORM_BUFFER, 0, bytes, records.data());
}

void SceneRenderer::submit(Pass& pass, GlProgram& program, const DrawItem& item, GlGeom& gl_geom) {
  // A vertex array made just now left none bound, and may reuse the name of a deleted one.
  const size_t known = program.vertex_arrays.size();
  const GlVertexArray& va = prepare_vertex_array(*item.geom, gl_geom, program);
  if (va.vao != pass.vao || program.vertex_arrays.size() != known) {
    glBindVertexArray(va.vao);
    pass.vao = va.vao;
    pass.array_buffers.fill(0);
    pass.index_buffer = 0;
  }
  // Only the buffers change between geoms of one layout.
  const std::vector<GLuint>& arrays = static_cast<const GlBuffers*>(gl_geom.buffers)->arrays;
  for (size_t a = 0; a < arrays.size(); ++a) {
    if (!(va.used_arrays & (1u << a))) continue;
    if (a < pass.array_buffers.size() && pass.array_buffers[a] == arrays[a]) continue;
    bind_array_buffer(va.layout, static_cast<GLuint>(a), arrays[a]);
    if (a < pass.array_buffers.size()) pass.array_buffers[a] = arrays[a];
  }
  if (gl_geom.index_buffer && gl_geom.index_buffer != pass.index_buffer) {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gl_geom.index_buffer);
    pass.index_buffer = gl_geom.index_buffer;
  }
  // Vertex colour: the column when there is one (and no flat colour), else a constant.
  const ColorAttrib* col = pass.color;
  const bool has_column = gl_geom.color_column;
  const bool flat = col && col->value.type == ColorType::flat;
  const GLint color_loc = program.color_location;
  if (color_loc >= 0 && (flat || !has_column)) {
    if (has_column) glDisableVertexAttribArray(static_cast<GLuint>(color_loc));
    pass.set_generic(color_loc, flat ? col->value.color : glm::vec4(1.0f));
  }
  const GLenum mode = item.geom->primitive_type() == PrimitiveType::triangles ? GL_TRIANGLES
                      : item.geom->primitive_type() == PrimitiveType::lines   ? GL_LINES
                                                                              : GL_POINTS;
  const auto count = static_cast<GLsizei>(gl_geom.count);
  // Without normals the lit shaders would normalise the zero vector GL leaves there.
  if (program.normal_location >= 0 && !gl_geom.normal_column)
    pass.set_generic(program.normal_location, glm::vec4(0.0f, 0.0f, 1.0f, 0.0f));
  const GLint inst_loc = program.instance_location;
  const bool instanced = item.instances && inst_loc >= 0;
  if (instanced) {
    // Four vec4 columns stepping once per instance.
    const GLuint buffer = _gl->instances_of(item);
    const bool binding = vertex_attrib_binding_supported();
    if (binding) glBindVertexBuffer(INSTANCE_BINDING, buffer, 0, sizeof(glm::mat4));
    for (GLuint c = 0; c < 4; ++c) {
      const GLuint loc = static_cast<GLuint>(inst_loc) + c;
      glEnableVertexAttribArray(loc);
      if (binding) continue;  // the vertex array has the columns' format
      glVertexAttribPointer(loc, 4, GL_FLOAT, GL_FALSE, sizeof(glm::mat4),
                            reinterpret_cast<const void*>(c * sizeof(glm::vec4)));
      glVertexAttribDivisor(loc, 1);
    }
  } else if (inst_loc >= 0) {
    // The columns are off on every vertex array outside an instanced draw: the identity.
    for (GLint c = 0; c < 4; ++c) pass.set_generic(inst_loc + c, glm::mat4(1.0f)[c]);
  }
  const auto n_instances = instanced ? static_cast<GLsizei>(item.instances->size()) : 1;
  // Rows and indices in a shared page start part way into its buffers.
  const auto first_row = static_cast<GLint>(static_cast<const GlBuffers*>(gl_geom.buffers)->first_row);
  if (gl_geom.index_type == IndexType::none) {
    glDrawArraysInstanced(mode, first_row, count, n_instances);
  } else {
    glDrawElementsInstancedBaseVertex(
        mode, count, gl_geom.index_type == IndexType::u16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
        reinterpret_cast<const void*>(static_cast<uintptr_t>(gl_geom.index_offset)), n_instances, first_row);
  }
  if (instanced)
    for (GLuint c = 0; c < 4; ++c) glDisableVertexAttribArray(static_cast<GLuint>(inst_loc) + c);
  if (flat && has_column && color_loc >= 0) glEnableVertexAttribArray(static_cast<GLuint>(color_loc));
}

void SceneRenderer::draw_items(const CullResult& cull) {
  ++_gl->pass;
  Pass pass(cull, _gl->chosen, _gl->light_nodes);
  prepare_items(pass);
  const RenderState* last_state = nullptr;
  GlProgram* program = nullptr;
  const auto& items = cull.items;
  for (size_t i = 0; i < items.size(); ++i) {
    const DrawItem& item = items[i];
    // Geoms lie all over the heap and the driver's draw evicts them: fetch the geom two ahead
    // and the GL records of the next one while this one is drawn.
    if (i + 2 < items.size()) __builtin_prefetch(items[i + 2].geom);
    if (i + 1 < items.size()) {
      const Geom& next = *items[i + 1].geom;
      __builtin_prefetch(next.gpu.get());
      __builtin_prefetch(next.vertex_data().get());
    }
    GlProgram* drawn_by = _gl->item_programs[i];
    if (!drawn_by) continue;
    if (drawn_by != program) {
      program = drawn_by;
      last_state = nullptr;
      glUseProgram(program->program);
      if (program->pass != _gl->pass) {
        // What it was given in an earlier pass may be gone or changed in place.
        program->pass = _gl->pass;
        program->inputs_known = false;
        program->lights_known = false;
      }
    }
    GlGeom* gl_geom = prepare_geom(*item.geom);
    if (!gl_geom || gl_geom->count == 0) continue;

    const RenderState& s = *item.state;
    const auto* sa = s.get_attrib<ShaderAttrib>();
    apply_item_matrices(*program, pass, item);
    if (&s != last_state) {
      last_state = &s;
      pass.color = s.get_attrib<ColorAttrib>();
      apply_fixed_state(pass, *program, s);
      apply_state_inputs(pass, *program, s);
      apply_light_array(pass, *program, s.get_attrib<LightAttrib>());
      apply_named_inputs(pass, *program, sa);
    }
    if (!program->blocks.empty())
      bind_blocks(pass, *program, sa, item.palette, _gl->item_offsets[i], _gl->palette_offsets[i]);
    submit(pass, *program, item, *gl_geom);
    if (_gl->backlog && pass.fixed.depth_test == 1)
      _gl->backlog->drew(gl_geom->count * (item.instances ? item.instances->size() : 1));
  }
  glActiveTexture(GL_TEXTURE0);
  if (pass.fixed.program_point_size == 1) glDisable(GL_PROGRAM_POINT_SIZE);
  if (pass.fixed.point_size != 0.0f && pass.fixed.point_size != 1.0f) glPointSize(1.0f);
  glDisable(GL_BLEND);
  glDepthMask(GL_TRUE);
  glDisable(GL_POLYGON_OFFSET_FILL);
  glDisable(GL_POLYGON_OFFSET_LINE);
}

}  // namespace engine
