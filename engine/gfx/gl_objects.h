#pragma once

// GL-side objects of the back end; only the back end's .cpp files include this.

#include <epoxy/gl.h>

#include <map>
#include <string>
#include <vector>

#include "engine/gfx/texture.h"
#include "engine/scene/geom.h"

namespace engine {

class Shader;

// Names belong to one GL context. A new main output starts a new generation: objects of an
// older one are made again, and never deleted in a context that does not own them.
uint64_t gl_generation();
void start_gl_generation();

struct GlObject : GpuResource {
  uint64_t generation = gl_generation();
  bool current() const { return generation == gl_generation(); }
};

// One active uniform of a linked program.
struct GlUniform {
  std::string name;  // without a trailing "[0]"
  GLint location = -1;
  GLenum type = 0;
  GLint size = 1;
  int texture_unit = -1;  // samplers only
};

struct GlUniformBlock {
  std::string name;
  GLuint binding = 0;
  GLint size = 0;  // bytes
};

struct GlProgram : GlObject {
  ~GlProgram() override;
  GLuint program = 0;
  std::vector<GlUniform> uniforms;
  std::vector<GlUniformBlock> blocks;
  std::map<std::string, GLint, std::less<>> attributes;  // vertex inputs by name
  const GlUniform* find(std::string_view name) const;
};

struct GlBuffers : GlObject {
  ~GlBuffers() override;
  std::vector<GLuint> arrays;     // one vertex buffer per array of the format
  std::vector<GLsizeiptr> sizes;  // bytes of each store as last allocated
  uint64_t uploaded = 0;
};

struct GlGeom : GlObject {
  ~GlGeom() override;
  GLuint index_buffer = 0;
  size_t count = 0;
  IndexType index_type = IndexType::none;
  // A vertex array object per program, since attribute locations differ between programs.
  std::map<GLuint, GLuint> vaos;
  const GpuResource* buffers = nullptr;  // the GlBuffers the VAOs were made with
};

struct GlTexture : GlObject {
  ~GlTexture() override;
  GLuint name = 0;
  GLenum target = GL_TEXTURE_2D;
  // The sampler settings last applied.
  Texture::Filter min_filter{}, mag_filter{};
  Texture::Wrap wrap_u{}, wrap_v{};
  int anisotropy = -1;
  bool depth_compare = false;
};

// Forgets stale GL errors before a step whose own errors matter; bounded, since a lost
// context reports its error for ever.
void drop_gl_errors();

// Compiles and links a shader if needed; nullptr when it failed.
GlProgram* prepare_program(Shader& shader);
// Uploads vertex data, indices and textures when new or changed (main thread).
GlGeom* prepare_geom(Geom& geom);
GLuint prepare_vao(Geom& geom, GlGeom& gl_geom, const GlProgram& program);
GlTexture* prepare_texture(Texture& texture);

}  // namespace engine
