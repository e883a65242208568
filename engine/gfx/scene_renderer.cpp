#include "engine/gfx/scene_renderer.h"

#include <algorithm>
#include <cmath>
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
  glm::mat4 instance_world{1.0f};
  glm::mat4 instance_world_inverse{1.0f};
};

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
    auto& visible = next_instance_list(*ctx.out);
    for (const Instance& i : inst->instances()) {
      const glm::mat4 m = i.matrix();
      if (inside || proto->infinite || ctx.frustum.intersects(proto->transformed(world * m)))
        visible.push_back(m);
    }
    if (visible.empty()) return;
    ctx.instances = &visible;
    ctx.instance_world = world;
    ctx.instance_world_inverse = glm::inverse(world);
    for (const auto& child : node.children()) cull_node(*child, state, world, hidden_bits, true, skin, ctx);
    ctx.instances = nullptr;
    return;
  }
  // A camera draws the node while any of its bits is one the node is not hidden from.
  if ((ctx.camera_mask & ~hidden_bits) != 0) {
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
        glm::mat4 model = world;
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
                                    ctx.sequence++, palette, ctx.instances});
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
        if (!keep_opaque_order && a.state != b.state) return a.state < b.state;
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

struct SceneRenderer::GlState {
  std::shared_ptr<Texture> white;
  std::shared_ptr<Texture> flat_normal;
  std::shared_ptr<Texture> white_cube;
  std::shared_ptr<Texture> white_array;
  std::shared_ptr<Texture> no_shadow;
  GLuint block_buffer = 0;
  GLuint instance_buffer = 0;
  std::map<GLint, GLuint> identity_blocks;  // by block size in bytes
};

SceneRenderer::SceneRenderer(MainOutput& output) : _output(output), _gl(std::make_unique<GlState>()) {
  start_gl_generation();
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

  _hook = output.add_hook(FrameStage::draw, 0, [this] { draw(); });
  _graphics = std::make_unique<Graphics>(output, *this);
}

SceneRenderer::~SceneRenderer() {
  _graphics.reset();
  if (_gl->block_buffer) glDeleteBuffers(1, &_gl->block_buffer);
  if (_gl->instance_buffer) glDeleteBuffers(1, &_gl->instance_buffer);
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

CullResult cull_camera(const NodePath& cam_np, float aspect) {
  CullResult result;
  cull_camera(cam_np, aspect, result);
  return result;
}

void cull_camera(const NodePath& cam_np, float aspect, CullResult& result) {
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

void SceneRenderer::draw_region(const DisplayRegion& region, int out_w, int out_h) {
  const Camera* cam = camera_of(region.camera);
  if (!cam || !cam->active) return;
  const int x = static_cast<int>(std::lround(region.dimensions.x * out_w));
  const int y = static_cast<int>(std::lround(region.dimensions.z * out_h));
  const int w = static_cast<int>(std::lround(region.dimensions.y * out_w)) - x;
  const int h = static_cast<int>(std::lround(region.dimensions.w * out_h)) - y;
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
  cull_camera(region.camera, aspect, _scratch);
  draw_items(_scratch);
}

namespace {

void set_uniform(const GlUniform& u, const ShaderInput& value, int& unit_texture_slot) {
  (void)unit_texture_slot;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, float>) {
          if (u.type == GL_INT || u.type == GL_BOOL) {
            glUniform1i(u.location, static_cast<int>(v));
          } else {
            glUniform1f(u.location, v);
          }
        } else if constexpr (std::is_same_v<T, glm::vec2>) {
          glUniform2fv(u.location, 1, glm::value_ptr(v));
        } else if constexpr (std::is_same_v<T, glm::vec3>) {
          glUniform3fv(u.location, 1, glm::value_ptr(v));
        } else if constexpr (std::is_same_v<T, glm::vec4>) {
          glUniform4fv(u.location, 1, glm::value_ptr(v));
        } else if constexpr (std::is_same_v<T, glm::mat4>) {
          glUniformMatrix4fv(u.location, 1, GL_FALSE, glm::value_ptr(v));
        } else if constexpr (std::is_same_v<T, FloatArray>) {
          if (v && !v->empty())
            glUniform1fv(u.location, std::min<GLint>(u.size, static_cast<GLint>(v->size())), v->data());
        } else if constexpr (std::is_same_v<T, Vec2Array>) {
          if (v && !v->empty())
            glUniform2fv(u.location, std::min<GLint>(u.size, static_cast<GLint>(v->size())),
                         glm::value_ptr((*v)[0]));
        } else if constexpr (std::is_same_v<T, Vec3Array>) {
          if (v && !v->empty())
            glUniform3fv(u.location, std::min<GLint>(u.size, static_cast<GLint>(v->size())),
                         glm::value_ptr((*v)[0]));
        } else if constexpr (std::is_same_v<T, Vec4Array>) {
          if (v && !v->empty())
            glUniform4fv(u.location, std::min<GLint>(u.size, static_cast<GLint>(v->size())),
                         glm::value_ptr((*v)[0]));
        } else if constexpr (std::is_same_v<T, Mat4Array>) {
          if (v && !v->empty())
            glUniformMatrix4fv(u.location, std::min<GLint>(u.size, static_cast<GLint>(v->size())), GL_FALSE,
                               glm::value_ptr((*v)[0]));
        } else if constexpr (std::is_same_v<T, std::shared_ptr<Texture>>) {
          if (!v || u.texture_unit < 0) return;
          glActiveTexture(GL_TEXTURE0 + u.texture_unit);
          prepare_texture(*v);
        }
      },
      value);
}

// Per-light uniform locations of one program, looked up once.
struct LightSlots {
  GLint color = -1, position = -1, direction = -1, cutoff = -1, exponent = -1, attenuation = -1;
};

}  // namespace

void SceneRenderer::bind_blocks(const GlProgram& program, const ShaderAttrib* sa,
                                const std::vector<glm::mat4>* palette) {
  if (!_gl->block_buffer) glGenBuffers(1, &_gl->block_buffer);
  for (const GlUniformBlock& b : program.blocks) {
    const size_t rows = static_cast<size_t>(b.size) / sizeof(glm::mat4);
    const std::vector<glm::mat4>* mats = b.name == si::TRANSFORM_TABLE ? palette : nullptr;
    if (!mats) {
      const ShaderInput* v = sa ? sa->find_input(b.name) : nullptr;
      const Mat4Array* input = v ? std::get_if<Mat4Array>(v) : nullptr;
      if (input && *input) mats = input->get();
    }
    if (!mats || mats->empty()) {
      // Identity rows, uploaded once per block size and bound without copying again.
      GLuint& identity = _gl->identity_blocks[b.size];
      if (!identity) {
        const std::vector<glm::mat4> data(rows, glm::mat4(1.0f));
        glGenBuffers(1, &identity);
        glBindBuffer(GL_UNIFORM_BUFFER, identity);
        glBufferData(GL_UNIFORM_BUFFER, b.size, data.data(), GL_STATIC_DRAW);
      }
      glBindBufferRange(GL_UNIFORM_BUFFER, b.binding, identity, 0, b.size);
      continue;
    }
    // One buffer, orphaned and refilled per draw, with only the rows the matrices fill: a
    // rig indexes no row past its joints. Rows past a short input read as identity.
    glBindBuffer(GL_UNIFORM_BUFFER, _gl->block_buffer);
    glBufferData(GL_UNIFORM_BUFFER, b.size, nullptr, GL_STREAM_DRAW);
    const size_t n = std::min(rows, mats->size());
    glBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(n * sizeof(glm::mat4)), mats->data());
    if (b.name != si::TRANSFORM_TABLE && n < rows) {
      const std::vector<glm::mat4> rest(rows - n, glm::mat4(1.0f));
      glBufferSubData(GL_UNIFORM_BUFFER, static_cast<GLintptr>(n * sizeof(glm::mat4)),
                      static_cast<GLsizeiptr>(rest.size() * sizeof(glm::mat4)), rest.data());
    }
    glBindBufferRange(GL_UNIFORM_BUFFER, b.binding, _gl->block_buffer, 0, b.size);
  }
}

void SceneRenderer::draw_items(const CullResult& cull) {
  const RenderState* last_state = nullptr;
  GlProgram* program = nullptr;
  Shader* last_shader = nullptr;
  for (const DrawItem& item : cull.items) {
    const RenderState& s = *item.state;
    const auto* sa = s.get_attrib<ShaderAttrib>();
    Shader* shader = !sa || sa->choice() == ShaderAttrib::Choice::inherit ? Shader::default_shader().get()
                     : sa->is_shader_off()                                ? Shader::unlit().get()
                                                                          : sa->shader().get();
    if (!shader || shader->failed()) continue;
    if (shader != last_shader) {
      program = prepare_program(*shader);
      last_shader = shader;
      last_state = nullptr;
      if (program) glUseProgram(program->program);
    }
    if (!program) continue;
    GlGeom* gl_geom = prepare_geom(*item.geom);
    if (!gl_geom || gl_geom->count == 0) continue;

    const glm::mat4 model_view = cull.view * item.model;
    for (const GlUniform& u : program->uniforms) {
      const std::string_view n = u.name;
      if (n == si::MODEL_VIEW_PROJECTION) {
        glUniformMatrix4fv(u.location, 1, GL_FALSE, glm::value_ptr(cull.projection * model_view));
      } else if (n == si::MODEL_VIEW) {
        glUniformMatrix4fv(u.location, 1, GL_FALSE, glm::value_ptr(eye_from_camera() * model_view));
      } else if (n == si::MODEL) {
        glUniformMatrix4fv(u.location, 1, GL_FALSE, glm::value_ptr(item.model));
      } else if (n == si::NORMAL_MATRIX) {
        const glm::mat3 nm = glm::transpose(glm::inverse(glm::mat3(eye_from_camera() * model_view)));
        glUniformMatrix3fv(u.location, 1, GL_FALSE, glm::value_ptr(nm));
      }
    }
    if (&s != last_state) {
      last_state = &s;
      // Fixed state.
      const auto* tr = s.get_attrib<TransparencyAttrib>();
      const TransparencyMode tmode = tr ? tr->value : TransparencyMode::none;
      const auto* blend = s.get_attrib<BlendAttrib>();
      if (blend && blend->value.enabled) {
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(gl_blend(blend->value.src), gl_blend(blend->value.dst));
      } else if (tmode == TransparencyMode::alpha) {
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      } else if (tmode == TransparencyMode::premultiplied) {
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      } else {
        glDisable(GL_BLEND);
      }
      const auto* dt = s.get_attrib<DepthTestAttrib>();
      if (!dt || dt->value) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
      } else {
        glDisable(GL_DEPTH_TEST);
      }
      const auto* dw = s.get_attrib<DepthWriteAttrib>();
      glDepthMask(!dw || dw->value ? GL_TRUE : GL_FALSE);
      const auto* cf = s.get_attrib<CullFaceAttrib>();
      const CullFaceMode cmode = cf ? cf->value : CullFaceMode::back;
      if (cmode == CullFaceMode::none) {
        glDisable(GL_CULL_FACE);
      } else {
        glEnable(GL_CULL_FACE);
        glCullFace(cmode == CullFaceMode::front ? GL_FRONT : GL_BACK);
      }
      const auto* aa = s.get_attrib<AntialiasAttrib>();
      if (aa && aa->value == 0) {
        glDisable(GL_MULTISAMPLE);
      } else {
        glEnable(GL_MULTISAMPLE);
      }
      const auto* off = s.get_attrib<DepthOffsetAttrib>();
      if (off && off->value != 0) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glEnable(GL_POLYGON_OFFSET_LINE);
        glPolygonOffset(-static_cast<float>(off->value), -static_cast<float>(off->value));
      } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
        glDisable(GL_POLYGON_OFFSET_LINE);
      }

      // Standard inputs that follow the state.
      const auto* tex = s.get_attrib<TextureAttrib>();
      const auto* xf = s.get_attrib<TexTransformAttrib>();
      const auto* mat = s.get_attrib<MaterialAttrib>();
      const auto* cs = s.get_attrib<ColorScaleAttrib>();
      const auto* at = s.get_attrib<AlphaTestAttrib>();
      const auto* la = s.get_attrib<LightAttrib>();
      std::vector<Node*> lights;
      if (la && !la->is_all_off())
        for (const auto& l : la->on_lights()) lights.push_back(l.get());
      const std::vector<Node*> chosen = select_lights(lights, MAX_LIGHTS);

      for (const GlUniform& u : program->uniforms) {
        const std::string_view n = u.name;
        if (n.substr(0, 4) != "p3d_") {
          if (sa)
            if (const ShaderInput* v = sa->find_input(u.name)) {
              int dummy = 0;
              set_uniform(u, *v, dummy);
              continue;
            }
          if (u.texture_unit >= 0) {
            // A declared sampler nobody set: a white texture of the right kind.
            glActiveTexture(GL_TEXTURE0 + u.texture_unit);
            prepare_texture(u.type == GL_SAMPLER_CUBE       ? *_gl->white_cube
                            : u.type == GL_SAMPLER_2D_ARRAY ? *_gl->white_array
                                                            : *_gl->white);
          }
          continue;
        }
        if (u.texture_unit >= 0 && n.starts_with(si::TEXTURE_PREFIX)) {
          const TextureAttrib::Entry* e = nullptr;
          if (tex) {
            for (auto mode :
                 {TextureStage::Mode::modulate, TextureStage::Mode::emission, TextureStage::Mode::normal,
                  TextureStage::Mode::normal_height, TextureStage::Mode::selector,
                  TextureStage::Mode::occlusion_metallic_roughness}) {
              if (n == sampler_name_for(mode) && (e = tex->find_mode(mode))) break;
            }
          }
          glActiveTexture(GL_TEXTURE0 + u.texture_unit);
          if (e && e->texture) {
            prepare_texture(*e->texture);
          } else {
            prepare_texture(n == sampler_name_for(TextureStage::Mode::normal) ? *_gl->flat_normal
                                                                              : *_gl->white);
          }
        } else if (n == si::TEXTURE_MATRIX) {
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
          glUniformMatrix4fv(u.location, 1, GL_FALSE, glm::value_ptr(m));
        } else if (n == si::COLOR_SCALE) {
          const glm::vec4 v = cs ? cs->value : glm::vec4(1.0f);
          glUniform4fv(u.location, 1, glm::value_ptr(v));
        } else if (n == si::ALPHA_TEST) {
          glm::vec2 v(0.0f);
          if (tr && tr->value == TransparencyMode::binary) {
            v = {1.0f, 0.5f};
          } else if (at) {
            v = {at->value.mode == AlphaTestMode::greater_equal ? 1.0f : 2.0f, at->value.reference};
          }
          glUniform2fv(u.location, 1, glm::value_ptr(v));
        } else if (n == si::PROJECTION) {
          glUniformMatrix4fv(u.location, 1, GL_FALSE,
                             glm::value_ptr(cull.projection * glm::inverse(eye_from_camera())));
        } else if (n == si::VIEW) {
          glUniformMatrix4fv(u.location, 1, GL_FALSE, glm::value_ptr(eye_from_camera() * cull.view));
        } else if (n == si::VIEW_PROJECTION) {
          glUniformMatrix4fv(u.location, 1, GL_FALSE, glm::value_ptr(cull.projection * cull.view));
        } else if (n == si::MATERIAL_BASE_COLOR) {
          glUniform4fv(u.location, 1, glm::value_ptr(mat ? mat->value.base_color : glm::vec4(1.0f)));
        } else if (n == si::MATERIAL_EMISSION) {
          glUniform4fv(u.location, 1, glm::value_ptr(mat ? mat->value.emission : glm::vec4(0, 0, 0, 1)));
        } else if (n == si::MATERIAL_ROUGHNESS) {
          glUniform1f(u.location, mat ? mat->value.roughness : 1.0f);
        } else if (n == si::MATERIAL_METALLIC) {
          glUniform1f(u.location, mat ? mat->value.metallic : 0.0f);
        } else if (n == si::LIGHT_MODEL_AMBIENT) {
          glUniform4fv(u.location, 1, glm::value_ptr(ambient_sum(lights)));
        } else if (n == si::LIGHT_COUNT) {
          glUniform1i(u.location, static_cast<int>(chosen.size()));
        } else if (n.starts_with(si::LIGHT_SOURCE)) {
          // "p3d_LightSource[i].member"
          const size_t close = n.find(']');
          if (close == std::string_view::npos || close < 16) continue;
          const size_t i = static_cast<size_t>(std::atoi(std::string(n.substr(16, close - 16)).c_str()));
          const std::string_view member = n.substr(std::min(close + 2, n.size()));
          if (i >= chosen.size() || !chosen[i]->payload_as<Light>()->shadow_map) {
            if (member == "shadowMap" && u.texture_unit >= 0) {
              // Nothing in shadow: a depth map that passes every comparison.
              glActiveTexture(GL_TEXTURE0 + u.texture_unit);
              prepare_texture(*_gl->no_shadow);
            }
          }
          if (i >= chosen.size()) {
            if (member == "color") glUniform4f(u.location, 0, 0, 0, 1);
            continue;
          }
          const NodePath lnp(chosen[i]->shared_from_this());
          const Light& l = *chosen[i]->payload_as<Light>();
          const glm::mat4 light_to_eye = eye_from_camera() * cull.view * lnp.get_net_transform();
          if (member == "color") {
            glUniform4fv(u.location, 1, glm::value_ptr(l.color));
          } else if (member == "position") {
            // Directional lights give the direction toward the light, w = 0.
            const glm::vec4 p =
                l.type == Light::Type::directional
                    ? glm::vec4(glm::normalize(glm::vec3(light_to_eye * glm::vec4(0, -1, 0, 0))), 0.0f)
                    : light_to_eye * glm::vec4(0, 0, 0, 1);
            glUniform4fv(u.location, 1, glm::value_ptr(p));
          } else if (member == "spotDirection") {
            const glm::vec3 d = glm::normalize(glm::vec3(light_to_eye * glm::vec4(0, 1, 0, 0)));
            glUniform3fv(u.location, 1, glm::value_ptr(d));
          } else if (member == "spotCosCutoff") {
            glUniform1f(u.location,
                        l.type == Light::Type::spot ? std::cos(glm::radians(l.spot_cutoff)) : -2.0f);
          } else if (member == "spotExponent") {
            glUniform1f(u.location, l.spot_exponent);
          } else if (member == "attenuation") {
            glUniform3fv(u.location, 1, glm::value_ptr(l.attenuation));
          } else if (member == "shadowViewMatrix") {
            const glm::mat4 m = l.shadow_matrix * glm::inverse(eye_from_camera() * cull.view);
            glUniformMatrix4fv(u.location, 1, GL_FALSE, glm::value_ptr(m));
          } else if (member == "shadowMap" && u.texture_unit >= 0 && l.shadow_map) {
            glActiveTexture(GL_TEXTURE0 + u.texture_unit);
            prepare_texture(*l.shadow_map);
          }
        }
      }
    }

    if (!program->blocks.empty()) bind_blocks(*program, sa, item.palette);

    const GLuint vao = prepare_vao(*item.geom, *gl_geom, *program);
    glBindVertexArray(vao);
    // Vertex colour: the column when there is one (and no flat colour), else a constant.
    const auto* col = s.get_attrib<ColorAttrib>();
    const auto color_loc = program->attributes.find(si::COLOR);
    const bool has_column = item.geom->vertex_data()->has_column("color");
    const bool flat = col && col->value.type == ColorType::flat;
    if (color_loc != program->attributes.end() && color_loc->second >= 0) {
      const auto loc = static_cast<GLuint>(color_loc->second);
      if (flat || !has_column) {
        if (has_column) glDisableVertexAttribArray(loc);
        const glm::vec4 c = flat ? col->value.color : glm::vec4(1.0f);
        glVertexAttrib4f(loc, c.r, c.g, c.b, c.a);
      }
    }
    const GLenum mode = item.geom->primitive_type() == PrimitiveType::triangles ? GL_TRIANGLES
                        : item.geom->primitive_type() == PrimitiveType::lines   ? GL_LINES
                                                                                : GL_POINTS;
    const auto count = static_cast<GLsizei>(gl_geom->count);
    const auto inst_loc = program->attributes.find(si::INSTANCE_MATRIX);
    const bool has_inst_input = inst_loc != program->attributes.end() && inst_loc->second >= 0;
    const bool instanced = item.instances && has_inst_input;
    if (instanced) {
      // Four vec4 columns stepping once per instance, from a buffer refilled per draw.
      if (!_gl->instance_buffer) glGenBuffers(1, &_gl->instance_buffer);
      glBindBuffer(GL_ARRAY_BUFFER, _gl->instance_buffer);
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(item.instances->size() * sizeof(glm::mat4)),
                   item.instances->data(), GL_STREAM_DRAW);
      for (GLuint c = 0; c < 4; ++c) {
        const GLuint loc = static_cast<GLuint>(inst_loc->second) + c;
        glEnableVertexAttribArray(loc);
        glVertexAttribPointer(loc, 4, GL_FLOAT, GL_FALSE, sizeof(glm::mat4),
                              reinterpret_cast<const void*>(c * sizeof(glm::vec4)));
        glVertexAttribDivisor(loc, 1);
      }
    } else if (has_inst_input) {
      for (GLuint c = 0; c < 4; ++c) {
        const GLuint loc = static_cast<GLuint>(inst_loc->second) + c;
        glDisableVertexAttribArray(loc);
        glVertexAttrib4f(loc, c == 0, c == 1, c == 2, c == 3);
      }
    }
    const auto n_instances = instanced ? static_cast<GLsizei>(item.instances->size()) : 1;
    if (gl_geom->index_type == IndexType::none) {
      glDrawArraysInstanced(mode, 0, count, n_instances);
    } else {
      glDrawElementsInstanced(mode, count,
                              gl_geom->index_type == IndexType::u16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                              nullptr, n_instances);
    }
    if (instanced)
      for (GLuint c = 0; c < 4; ++c) glDisableVertexAttribArray(static_cast<GLuint>(inst_loc->second) + c);
    if (flat && has_column && color_loc != program->attributes.end() && color_loc->second >= 0)
      glEnableVertexAttribArray(static_cast<GLuint>(color_loc->second));
  }
  glActiveTexture(GL_TEXTURE0);
  glDisable(GL_BLEND);
  glDepthMask(GL_TRUE);
  glDisable(GL_POLYGON_OFFSET_FILL);
  glDisable(GL_POLYGON_OFFSET_LINE);
}

}  // namespace engine
