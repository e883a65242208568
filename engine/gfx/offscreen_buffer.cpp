#include <epoxy/gl.h>

#include <algorithm>

#include "engine/gfx/gl_objects.h"
#include "engine/gfx/graphics.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/texture.h"
#include "engine/scene/camera.h"

namespace engine {

namespace {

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
  auto attach_renderbuffer = [](GLenum attachment, unsigned& name, int samples_, GLenum internal, int w,
                                int h) {
    glGenRenderbuffers(1, &name);
    glBindRenderbuffer(GL_RENDERBUFFER, name);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples_, internal, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, name);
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
    const GLuint fbos[] = {_draw_fbo, _resolve_fbo};
    glDeleteFramebuffers(2, fbos);
    const GLuint rbos[] = {_color_rb, _depth_rb, _resolve_color_rb};
    glDeleteRenderbuffers(3, rbos);
  }
  _draw_fbo = _resolve_fbo = _color_rb = _depth_rb = _resolve_color_rb = 0;
}

void OffscreenBuffer::render(SceneRenderer& scene) {
  if (_draw_fbo == 0 || _generation != gl_generation()) return;
  glBindFramebuffer(GL_FRAMEBUFFER, _draw_fbo);
  glViewport(0, 0, _width, _height);
  glDisable(GL_SCISSOR_TEST);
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
  glDepthRange(0.0, 1.0);
  if (_props.multisamples > 0) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, _draw_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, _resolve_fbo);
    if (_has_color)
      glBlitFramebuffer(0, 0, _width, _height, 0, 0, _width, _height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    if (_depth.texture)
      glBlitFramebuffer(0, 0, _width, _height, 0, 0, _width, _height, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
  }
  for (Target* t : {&_color, &_depth})
    if (t->texture && t->mode == RenderTextureMode::copy_ram) t->texture->extract_ram_image();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace engine
