#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "engine/gfx/gl_objects.h"
#include "engine/gfx/graphics.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/shader.h"
#include "engine/gfx/texture.h"
#include "engine/scene/camera.h"

namespace engine {

// What decides a depth-only picture, region by region: the camera's view and lens, the
// viewport and clears, and per item that writes depth its geom and rows as last written, its
// program, placement and depth state, and the joint or instance matrices that move it.
struct OffscreenBuffer::DepthRecord {
  struct Region {
    glm::mat4 view{1.0f};
    glm::mat4 projection{1.0f};
    glm::vec4 dimensions{0.0f};
    glm::vec2 depth_range{0.0f};
    bool clears = false;
    size_t items = 0;
    bool operator==(const Region&) const = default;
    // The same camera and place, whatever it draws.
    bool same_view(const Region& o) const {
      return view == o.view && projection == o.projection && dimensions == o.dimensions &&
             depth_range == o.depth_range && clears == o.clears;
    }
  };
  struct Item {
    const Geom* geom = nullptr;
    uint64_t geom_stamp = 0;
    const VertexData* rows = nullptr;
    uint64_t rows_stamp = 0;
    std::shared_ptr<const Shader> shader;  // held, so no other program takes its address
    glm::mat4 model{1.0f};
    int cull = 0;
    int depth_test = 0;
    int depth_offset = 0;
    float point_size = 1.0f;
    size_t matrices = 0;  // palette and instance rows
    bool operator==(const Item&) const = default;
  };
  struct ItemHash {
    size_t operator()(const Item& i) const {
      size_t h = std::hash<const void*>()(i.geom) ^ (std::hash<uint64_t>()(i.geom_stamp) << 1) ^
                 (std::hash<uint64_t>()(i.rows_stamp) << 2) ^ (std::hash<const void*>()(i.shader.get()) << 3);
      for (int k = 0; k < 3; ++k) h = h * 31 + std::hash<float>()(i.model[3][k]);
      return h;
    }
  };
  struct Snapshot {
    uint64_t target = 0;  // the depth texture's stamp: rewritten from elsewhere, it must draw
    bool clear_depth = false;
    std::vector<Region> regions;
    std::vector<Item> items;
    std::vector<glm::mat4> matrices;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot drawn;  // the picture the buffer holds, when `drawn_valid`
  bool drawn_valid = false;
  Snapshot next;
  CullResult scratch;
  std::vector<size_t> culled_index;       // of each item of `next` in `scratch`
  std::shared_ptr<DisplayRegion> region;  // the last region recorded
  // The still layer: the depth of `still` items alone, seen as `still_view` says.
  std::unordered_map<Item, uint32_t, ItemHash> still;
  Region still_view;
  bool still_valid = false;
  CullResult subset;
};

namespace {

// Storage for one attachment of the bound framebuffer, made into `name`.
void attach_renderbuffer(GLenum attachment, unsigned& name, int samples, GLenum internal, int w, int h) {
  glGenRenderbuffers(1, &name);
  glBindRenderbuffer(GL_RENDERBUFFER, name);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, internal, w, h);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, name);
}

// The program an item draws with, as the renderer picks it.
const std::shared_ptr<Shader>& program_shader(const RenderState& s) {
  const auto* sa = s.get_attrib<ShaderAttrib>();
  if (!sa || sa->choice() == ShaderAttrib::Choice::inherit) return Shader::default_shader();
  if (sa->is_shader_off()) return Shader::unlit();
  return sa->shader();
}

// A program whose depth follows from its vertices and matrices alone: no node input, light,
// texture or material reaches it, so nothing outside the record can change what it draws.
bool reads_only_matrices(const GlProgram& program) {
  if (!program.named_uniforms.empty() || !program.light_uniforms.empty()) return false;
  for (const uint16_t index : program.state_uniforms) {
    const UniformSource source = program.uniforms[index].binding.source;
    if (source != UniformSource::projection && source != UniformSource::view &&
        source != UniformSource::view_projection && source != UniformSource::point_size)
      return false;
  }
  // The joint palette and the item's own matrices follow from what the record holds.
  return std::all_of(program.blocks.begin(), program.blocks.end(),
                     [](const GlUniformBlock& b) { return b.transform_table || b.item_transforms; });
}

std::vector<std::shared_ptr<DisplayRegion>> in_draw_order(
    std::vector<std::shared_ptr<DisplayRegion>> regions) {
  std::stable_sort(regions.begin(), regions.end(),
                   [](const auto& a, const auto& b) { return a->sort < b->sort; });
  return regions;
}

}  // namespace

// --- outputs ---

std::vector<std::shared_ptr<DisplayRegion>> GraphicsOutput::active_display_regions() const {
  auto regions = display_regions();
  std::erase_if(regions, [](const auto& r) {
    const Camera* cam = camera_of(r->camera);
    return !r->active || !cam || !cam->active;
  });
  return regions;
}

void GraphicsOutput::add_ram_copy(std::shared_ptr<Texture> texture) {
  if (texture && std::find(_ram_copies.begin(), _ram_copies.end(), texture) == _ram_copies.end())
    _ram_copies.push_back(std::move(texture));
}

void GraphicsOutput::remove_ram_copy(const std::shared_ptr<Texture>& texture) {
  std::erase(_ram_copies, texture);
}

OffscreenBuffer::OffscreenBuffer(Key, std::string name, int sort, int width, int height, int divisor,
                                 const FrameBufferProps& props)
    : GraphicsOutput(std::move(name), sort),
      _width(std::max(width, 1)),
      _height(std::max(height, 1)),
      _divisor(divisor),
      _props(props) {}

OffscreenBuffer::~OffscreenBuffer() { release(); }

void OffscreenBuffer::set_sort(int sort) { set_output_sort(sort); }

std::shared_ptr<Texture> OffscreenBuffer::texture(RenderTexturePlane plane) const {
  return plane == RenderTexturePlane::color ? _color.texture : _depth.texture;
}

bool OffscreenBuffer::add_render_texture(std::shared_ptr<Texture> texture, RenderTexturePlane plane,
                                         RenderTextureMode mode) {
  if (!texture || !is_valid()) return false;
  if (plane == RenderTexturePlane::color && !_has_color) return false;
  if (plane == RenderTexturePlane::depth && !_props.depth) return false;
  Target& target = plane == RenderTexturePlane::color ? _color : _depth;
  const Target previous = target;
  target = {std::move(texture), mode};
  if (build()) return true;
  target = previous;
  build();
  return false;
}

std::shared_ptr<DisplayRegion> OffscreenBuffer::make_display_region(const NodePath& camera, int sort) {
  auto region = std::make_shared<DisplayRegion>();
  region->camera = camera;
  region->sort = sort;
  _regions.push_back(region);
  return region;
}

void OffscreenBuffer::remove_display_region(const std::shared_ptr<DisplayRegion>& region) {
  std::erase(_regions, region);
}

std::vector<std::shared_ptr<DisplayRegion>> OffscreenBuffer::display_regions() const {
  return in_draw_order(_regions);
}

bool OffscreenBuffer::record_depth() {
  if (!_drawn) _drawn = std::make_unique<DepthRecord>();
  DepthRecord& d = *_drawn;
  DepthRecord::Snapshot& next = d.next;
  next.regions.clear();
  next.items.clear();
  next.matrices.clear();
  d.culled_index.clear();
  next.target = _depth.texture ? _depth.texture->modified() : 0;
  next.clear_depth = clear_depth_active;
  bool complete = true;
  for (const auto& region : display_regions()) {
    const Camera* cam = camera_of(region->camera);
    if (!region->active || !cam || !cam->active) continue;
    // Culled at the aspect the renderer gives it.
    const glm::ivec4 px = region->pixels(_width, _height);
    if (px.z <= 0 || px.w <= 0) continue;
    cull_camera(region->camera,
                region->auto_aspect ? static_cast<float>(px.z) / static_cast<float>(px.w) : 0.0f, d.scratch);
    const size_t first = next.items.size();
    for (size_t i = 0; i < d.scratch.items.size(); ++i) {
      const DrawItem& item = d.scratch.items[i];
      const RenderState& s = *item.state;
      if (const auto* dw = s.get_attrib<DepthWriteAttrib>(); dw && !dw->value) continue;
      const std::shared_ptr<Shader>& shader = program_shader(s);
      const GlProgram* program = shader && !shader->failed() ? prepare_program(*shader) : nullptr;
      if (program && !reads_only_matrices(*program)) complete = false;
      DepthRecord::Item rec;
      rec.geom = item.geom;
      rec.geom_stamp = item.geom->modified();
      rec.rows = item.geom->vertex_data().get();
      rec.rows_stamp = rec.rows ? rec.rows->modified() : 0;
      rec.shader = shader;
      rec.model = item.model;
      const auto* cf = s.get_attrib<CullFaceAttrib>();
      rec.cull = static_cast<int>(cf ? cf->value : CullFaceMode::back);
      const auto* dt = s.get_attrib<DepthTestAttrib>();
      rec.depth_test = !dt || dt->value ? 1 : 0;
      const auto* off = s.get_attrib<DepthOffsetAttrib>();
      rec.depth_offset = off ? off->value : 0;
      const auto* ps = s.get_attrib<PointSizeAttrib>();
      rec.point_size = ps ? ps->value : 1.0f;
      const size_t before = next.matrices.size();
      if (item.palette) next.matrices.insert(next.matrices.end(), item.palette->begin(), item.palette->end());
      if (item.instances)
        next.matrices.insert(next.matrices.end(), item.instances->begin(), item.instances->end());
      rec.matrices = next.matrices.size() - before;
      next.items.push_back(rec);
      d.culled_index.push_back(i);
    }
    d.region = region;
    next.regions.push_back({d.scratch.view,
                            d.scratch.projection,
                            region->dimensions,
                            {region->depth_near, region->depth_far},
                            region->clear_depth_active || region->clear_color_active,
                            next.items.size() - first});
  }
  return complete;
}

void OffscreenBuffer::clear_and_draw(SceneRenderer& scene) {
  GLbitfield bits = 0;
  if (clear_color_active && _has_color) {
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(clear_color.r, clear_color.g, clear_color.b, clear_color.a);
    bits |= GL_COLOR_BUFFER_BIT;
  }
  if (clear_depth_active && _props.depth) {
    glDepthMask(GL_TRUE);
    glClearDepth(1.0);
    bits |= GL_DEPTH_BUFFER_BIT;
  }
  if (bits) glClear(bits);
  for (const auto& region : display_regions())
    if (region->active) scene.draw_region(*region, _width, _height, !_has_color);
}

// A shadow map is the dearest pass of a frame on a software rasteriser, and most of its
// casters (the terrain) stand still while a few (animals, cars) move. So it keeps its picture
// while nothing that decides it changes; and while its light and lens stay put it keeps the
// depth of the casters that stood still in a still layer, copies that in and draws only the
// rest. Depth is the nearest of everything drawn whatever the order, so the picture is the
// one a whole draw makes.
void OffscreenBuffer::render_depth(SceneRenderer& scene) {
  const bool complete = record_depth();
  DepthRecord& d = *_drawn;
  DepthRecord::Snapshot& next = d.next;
  if (d.drawn_valid && complete && next == d.drawn) {
    _depth_draw = DepthDraw::kept;
    return;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, _draw_fbo);
  glViewport(0, 0, _width, _height);
  glDisable(GL_SCISSOR_TEST);
  // One region that clears nothing of its own, over the buffer's own depth clear.
  const bool layerable = complete && clear_depth_active && next.regions.size() == 1 &&
                         !next.regions[0].clears && next.target == d.drawn.target;
  // The layer is a second map as big as this one: made only once the light's view has held
  // still, since a light that turns every frame never gets to use it.
  const bool steady = layerable && d.drawn_valid && d.drawn.regions.size() == 1 &&
                      next.regions[0].same_view(d.drawn.regions[0]) && make_still_layer();
  // The items of `next` the still layer holds, by their place in `next`.
  std::vector<bool> in_still(next.items.size(), false);
  bool reuse = layerable && d.still_valid && next.regions[0].same_view(d.still_view);
  if (reuse) {
    auto left = d.still;
    size_t extra = 0;
    for (size_t i = 0; i < next.items.size(); ++i) {
      const auto it = next.items[i].matrices == 0 ? left.find(next.items[i]) : left.end();
      if (it != left.end() && it->second > 0) {
        --it->second;
        in_still[i] = true;
      } else {
        ++extra;
      }
    }
    // A caster of the layer that moved or went makes it stale; so do many new casters that
    // would otherwise be drawn over it every frame.
    const bool stale = std::any_of(left.begin(), left.end(), [](const auto& e) { return e.second > 0; });
    reuse = !stale && !(steady && extra > std::max<size_t>(16, d.still.size() / 8));
    if (!reuse) std::fill(in_still.begin(), in_still.end(), false);
  }
  const auto draw_items_where = [&](bool wanted) {
    CullResult& sub = d.subset;
    sub.items.clear();
    sub.view = d.scratch.view;
    sub.projection = d.scratch.projection;
    sub.camera_world = d.scratch.camera_world;
    for (size_t i = 0; i < next.items.size(); ++i)
      if (in_still[i] == wanted) sub.items.push_back(d.scratch.items[d.culled_index[i]]);
    if (!sub.items.empty()) scene.draw_culled(*d.region, _width, _height, sub);
  };
  if (reuse) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, _still_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, _draw_fbo);
    glBlitFramebuffer(0, 0, _width, _height, 0, 0, _width, _height, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, _draw_fbo);
    draw_items_where(false);
    _depth_draw = DepthDraw::layered;
  } else if (steady) {
    // The casters that have not changed since the last frame make the new still layer.
    std::unordered_map<DepthRecord::Item, uint32_t, DepthRecord::ItemHash> before;
    for (const auto& item : d.drawn.items)
      if (item.matrices == 0) ++before[item];
    d.still.clear();
    for (size_t i = 0; i < next.items.size(); ++i) {
      const auto it = next.items[i].matrices == 0 ? before.find(next.items[i]) : before.end();
      if (it == before.end() || it->second == 0) continue;
      --it->second;
      in_still[i] = true;
      ++d.still[next.items[i]];
    }
    glDepthMask(GL_TRUE);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    draw_items_where(true);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, _draw_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, _still_fbo);
    glBlitFramebuffer(0, 0, _width, _height, 0, 0, _width, _height, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, _draw_fbo);
    draw_items_where(false);
    d.still_view = next.regions[0];
    d.still_valid = true;
    _depth_draw = DepthDraw::whole;
  } else {
    clear_and_draw(scene);
    d.still_valid = false;
    _depth_draw = DepthDraw::whole;
  }
  std::swap(d.drawn, d.next);
  d.drawn_valid = complete;
}

unsigned OffscreenBuffer::read_framebuffer() const {
  if (!_has_color) return 0;
  return _props.multisamples > 0 ? _resolve_fbo : _draw_fbo;
}

bool OffscreenBuffer::build() {
  release();
  drop_gl_errors();
  _generation = gl_generation();
  const int samples = _props.multisamples;
  GLint max_samples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
  if (samples < 0 || samples > max_samples) return false;
  const Texture::Format color_format = _props.float_color ? Texture::Format::rgba16f : Texture::Format::rgba8;
  const GLenum color_internal = _props.float_color ? GL_RGBA16F : GL_RGBA8;

  // Render textures take the buffer's size and format, with no RAM image to upload over
  // what is drawn.
  auto attach_texture = [](GLenum attachment, Texture& tex, int w, int h, Texture::Format format) {
    if (tex.width() != w || tex.height() != h || tex.format() != format ||
        tex.type() != Texture::Type::tex_2d)
      tex.setup_2d(w, h, format);
    tex.clear_ram_image();
    tex.reload();
    const GlTexture* gl = prepare_texture(tex);
    glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, gl->name, 0);
  };
  auto finish = [this](bool has_color_target) {
    const GLenum buffer = has_color_target ? GL_COLOR_ATTACHMENT0 : GL_NONE;
    glDrawBuffer(buffer);
    glReadBuffer(buffer);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  };

  glGenFramebuffers(1, &_draw_fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, _draw_fbo);
  bool ok = true;
  if (samples > 0) {
    // Multisampled storage to draw into, resolved into the textures after each render. The
    // depth storage matches the depth texture's format, since a depth blit needs that.
    if (_has_color)
      attach_renderbuffer(GL_COLOR_ATTACHMENT0, _color_rb, samples, color_internal, _width, _height);
    if (_props.depth)
      attach_renderbuffer(GL_DEPTH_ATTACHMENT, _depth_rb, samples, GL_DEPTH_COMPONENT24, _width, _height);
    ok = finish(_has_color);
    glGenFramebuffers(1, &_resolve_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, _resolve_fbo);
    if (_has_color) {
      if (_color.texture) {
        attach_texture(GL_COLOR_ATTACHMENT0, *_color.texture, _width, _height, color_format);
      } else {
        attach_renderbuffer(GL_COLOR_ATTACHMENT0, _resolve_color_rb, 0, color_internal, _width, _height);
      }
    }
    if (_depth.texture)
      attach_texture(GL_DEPTH_ATTACHMENT, *_depth.texture, _width, _height, Texture::Format::depth24);
    ok = finish(_has_color) && ok;
  } else {
    if (_has_color) {
      if (_color.texture) {
        attach_texture(GL_COLOR_ATTACHMENT0, *_color.texture, _width, _height, color_format);
      } else {
        attach_renderbuffer(GL_COLOR_ATTACHMENT0, _color_rb, 0, color_internal, _width, _height);
      }
    }
    if (_props.depth) {
      if (_depth.texture) {
        attach_texture(GL_DEPTH_ATTACHMENT, *_depth.texture, _width, _height, Texture::Format::depth24);
      } else {
        attach_renderbuffer(GL_DEPTH_ATTACHMENT, _depth_rb, 0, GL_DEPTH_COMPONENT24, _width, _height);
      }
    }
    ok = finish(_has_color);
  }
  // Some drivers answer a storage request they cannot meet with an error, not a bad status.
  ok = ok && glGetError() == GL_NO_ERROR;
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!ok) release();
  return ok;
}

void OffscreenBuffer::release() {
  if (_generation == gl_generation()) {
    const GLuint fbos[] = {_draw_fbo, _resolve_fbo, _still_fbo};
    glDeleteFramebuffers(3, fbos);
    const GLuint rbos[] = {_color_rb, _depth_rb, _resolve_color_rb, _still_rb};
    glDeleteRenderbuffers(4, rbos);
  }
  _draw_fbo = _resolve_fbo = _color_rb = _depth_rb = _resolve_color_rb = _still_fbo = _still_rb = 0;
  if (_drawn) {
    _drawn->drawn_valid = false;
    _drawn->still_valid = false;
  }
}

bool OffscreenBuffer::make_still_layer() {
  if (_still_fbo) return true;
  drop_gl_errors();
  glGenFramebuffers(1, &_still_fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, _still_fbo);
  // The format of the depth texture, which a depth copy needs.
  attach_renderbuffer(GL_DEPTH_ATTACHMENT, _still_rb, 0, GL_DEPTH_COMPONENT24, _width, _height);
  glDrawBuffer(GL_NONE);
  glReadBuffer(GL_NONE);
  const bool ok =
      glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE && glGetError() == GL_NO_ERROR;
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, _draw_fbo);
  if (ok) return true;
  glDeleteFramebuffers(1, &_still_fbo);
  glDeleteRenderbuffers(1, &_still_rb);
  _still_fbo = _still_rb = 0;
  return false;
}

void OffscreenBuffer::render(SceneRenderer& scene) {
  if (_draw_fbo == 0 || _generation != gl_generation()) return;
  if (!_has_color && _props.multisamples == 0) {
    render_depth(scene);
  } else {
    glBindFramebuffer(GL_FRAMEBUFFER, _draw_fbo);
    glViewport(0, 0, _width, _height);
    glDisable(GL_SCISSOR_TEST);
    clear_and_draw(scene);
    if (_props.multisamples > 0) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, _draw_fbo);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, _resolve_fbo);
      if (_has_color)
        glBlitFramebuffer(0, 0, _width, _height, 0, 0, _width, _height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      if (_depth.texture)
        glBlitFramebuffer(0, 0, _width, _height, 0, 0, _width, _height, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    }
  }
  glDepthRange(0.0, 1.0);
  for (Target* t : {&_color, &_depth})
    if (t->texture && t->mode == RenderTextureMode::copy_ram) t->texture->extract_ram_image();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace engine
