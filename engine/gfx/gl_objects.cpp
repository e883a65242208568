/*
 * Keeps the GL side of shaders, vertex data, geoms and textures. The prepare functions hang a GL
 * object on the CPU object's gpu pointer and upload again when its modified count differs from the
 * one last sent. GL objects belong to a context generation: once start_gl_generation moves the
 * counter on, older ones are stale, get rebuilt on next use where the data is still there, and are
 * not deleted. A draw needs prepare_program and prepare_geom first, then prepare_vertex_array,
 * which joins the two, and bind_array_buffer with that vertex array bound. Small static vertex and
 * index data share pages, and the rest has buffers of its own.
 */
#include "engine/gfx/gl_objects.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "engine/core/config_pages.h"
#include "engine/core/threads.h"
#include "engine/gfx/shader.h"
#include "engine/gfx/standard_inputs.h"

namespace engine {

namespace {
// Stamped into what is made in a context; a stamp that differs from it marks GL names of a context
// that is gone.
uint64_t generation_counter = 1;
}  // namespace

uint64_t gl_generation() { return generation_counter; }
// To be called when a new context takes over. It frees nothing and only makes earlier objects
// count as stale.
void start_gl_generation() { ++generation_counter; }

// GL names are freed on the main thread whichever thread drops the last reference.
GlProgram::~GlProgram() {
  // A stale name is left alone, because in the new context the same number may belong to another
  // object.
  if (!current()) return;
  std::vector<GLuint> vaos;
  for (const GlVertexArray& va : vertex_arrays) vaos.push_back(va.vao);
  // Copied into locals because the closure may run after this object is gone.
  const GLuint p = program;
  release_on_main([p, vaos] {
    if (!vaos.empty()) glDeleteVertexArrays(static_cast<GLsizei>(vaos.size()), vaos.data());
    if (p) glDeleteProgram(p);
  });
}

// Small static geoms share a few large buffers: consecutive draws then read the same vertex
// and index buffers at a base vertex and an index offset, so the driver keeps its vertex
// setup between them, which is most of a small draw's cost on a software rasteriser.
struct BufferPage {
  // Larger data keeps buffers of its own; a page holds 1 to 16 times these.
  static constexpr size_t MAX_POOLED_ROWS = size_t{1} << 12;
  static constexpr size_t MAX_POOLED_INDEX_BYTES = size_t{1} << 16;

  std::vector<GLsizei> strides;  // per array; empty for a page of indices
  std::vector<GLuint> buffers;   // per array, or the one index buffer
  uint64_t generation = gl_generation();
  // Free ranges (start, length) in rows or bytes, by start, neighbours joined.
  std::vector<std::pair<size_t, size_t>> free;

  // First fit: cuts n from the front of the first free range with room. With (0, 10) and (20, 50)
  // free, take(30) skips the first range, returns 20 and leaves (50, 20). The result is empty when
  // no single range is long enough, even if together they would be.
  std::optional<size_t> take(size_t n) {
    for (auto it = free.begin(); it != free.end(); ++it) {
      if (it->second < n) continue;
      const size_t at = it->first;
      it->first += n;
      it->second -= n;
      // Used-up ranges are dropped so that the list holds no zero-length entries. The return right
      // after keeps the loop from using the erased iterator.
      if (it->second == 0) free.erase(it);
      return at;
    }
    return std::nullopt;
  }

  // Puts a range back and joins it with neighbours it touches. With (0, 10) and (20, 5) free,
  // giving (10, 10) first swallows the range behind to make (10, 15), then folds into the one
  // before as (0, 25). The caller must give back exactly what it took, and once: overlaps are not
  // checked.
  void give(size_t at, size_t n) {
    auto it = std::lower_bound(free.begin(), free.end(), at,
                               [](const auto& range, size_t start) { return range.first < start; });
    it = free.insert(it, {at, n});
    if (const auto next = std::next(it); next != free.end() && it->first + it->second == next->first) {
      it->second += next->second;
      // Erasing behind `it` leaves `it` valid, so the join with the previous range can still use
      // it. The other order would erase `it` first.
      free.erase(next);
    }
    if (it != free.begin()) {
      const auto prev = std::prev(it);
      if (prev->first + prev->second == it->first) {
        prev->second += it->second;
        free.erase(it);
      }
    }
  }
};

namespace {

// The pages of this context: found by the strides of their arrays (none for indices).
std::vector<std::shared_ptr<BufferPage>>& buffer_pages() {
  static std::vector<std::shared_ptr<BufferPage>> pages;
  // Swept on each call, so a lookup sees just the pages of the current context. This drops the
  // list's reference only: a stale page lives on while some geom's buffers hold it.
  std::erase_if(pages, [](const auto& p) { return p->generation != gl_generation(); });
  return pages;
}

// A range of `n` rows (or bytes) in a page of these strides, made when none has room.
std::pair<std::shared_ptr<BufferPage>, size_t> take_range(const std::vector<GLsizei>& strides, size_t n) {
  // A page serves data with exactly its strides, so one row number is valid in all of its arrays.
  // Index pages are those with no strides, and there n counts bytes.
  auto& pages = buffer_pages();
  for (const auto& p : pages)
    if (p->strides == strides)
      if (const auto at = p->take(n)) return {p, *at};
  // A layout's first page is small, for the formats only a few geoms use; each next one of
  // the same layout is twice the last, up to the full size.
  const auto same = static_cast<size_t>(
      std::count_if(pages.begin(), pages.end(), [&](const auto& p) { return p->strides == strides; }));
  // `same` counts the pages of this layout so far: the first holds 4096 rows, the second 8192, and
  // from the fifth on 65536, where the shift stops at 4. Index pages grow from 64 KiB to 1 MiB in
  // the same way.
  const size_t size = strides.empty() ? BufferPage::MAX_POOLED_INDEX_BYTES << std::min<size_t>(same, 4)
                                      : BufferPage::MAX_POOLED_ROWS << std::min<size_t>(same, 4);
  auto page = std::make_shared<BufferPage>();
  page->strides = strides;
  page->free.push_back({0, size});
  page->buffers.resize(strides.empty() ? 1 : strides.size());
  glGenBuffers(static_cast<GLsizei>(page->buffers.size()), page->buffers.data());
  for (size_t a = 0; a < page->buffers.size(); ++a) {
    glBindBuffer(GL_ARRAY_BUFFER, page->buffers[a]);
    const size_t bytes = strides.empty() ? size : size * static_cast<size_t>(strides[a]);
    // This only reserves the store. The contents are written later with glBufferSubData, each geom
    // into the range it took.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STATIC_DRAW);
  }
  pages.push_back(page);
  // The fresh page has room for any n the callers ask for, since they pool nothing larger than the
  // smallest page. A larger n would dereference an empty optional.
  return {page, *page->take(n)};
}

// The free list has no lock, so the range goes back through release_on_main like the GL deletes.
// The closure's reference keeps the page alive until then.
void give_range(std::shared_ptr<BufferPage> page, size_t at, size_t n) {
  release_on_main([page = std::move(page), at, n] { page->give(at, n); });
}

}  // namespace

GlBuffers::~GlBuffers() {
  if (!current()) return;
  // Pooled buffers give back their rows and delete nothing: the names in `arrays` are the page's,
  // and other geoms draw from them.
  if (page) {
    give_range(std::move(page), first_row, rows);
    return;
  }
  if (arrays.empty()) return;
  release_on_main([a = arrays] { glDeleteBuffers(static_cast<GLsizei>(a.size()), a.data()); });
}

GlGeom::~GlGeom() {
  if (!current()) return;
  // Here index_buffer is the page's own name, so the byte range is returned and the buffer stays.
  if (index_page) {
    give_range(std::move(index_page), index_offset, index_bytes);
    return;
  }
  const GLuint ib = index_buffer;
  if (ib) release_on_main([ib] { glDeleteBuffers(1, &ib); });
}

GlTexture::~GlTexture() {
  const GLuint n = name;
  if (n && current()) release_on_main([n] { glDeleteTextures(1, &n); });
}

// Decides where a uniform's value comes from by its name and by whether it is a sampler. A name
// without the p3d_ prefix is an input set by name. A prefixed name that matches nothing below
// returns the binding as it was constructed.
UniformBinding resolve_uniform(std::string_view n, bool sampler) {
  namespace si = standard_inputs;
  UniformBinding b;
  if (!n.starts_with("p3d_")) {
    b.source = UniformSource::named;
    return b;
  }
  static constexpr struct {
    const char* name;
    UniformSource source;
  } FIXED[] = {
      {si::MODEL_VIEW_PROJECTION, UniformSource::model_view_projection},
      {si::MODEL_VIEW, UniformSource::model_view},
      {si::MODEL, UniformSource::model},
      {si::NORMAL_MATRIX, UniformSource::normal_matrix},
      {si::COLOR_SCALE, UniformSource::color_scale},
      {si::ALPHA_TEST, UniformSource::alpha_test},
      {si::POINT_SIZE, UniformSource::point_size},
      {si::PROJECTION, UniformSource::projection},
      {si::VIEW, UniformSource::view},
      {si::VIEW_PROJECTION, UniformSource::view_projection},
      {si::MATERIAL_BASE_COLOR, UniformSource::material_base_color},
      {si::MATERIAL_EMISSION, UniformSource::material_emission},
      {si::MATERIAL_ROUGHNESS, UniformSource::material_roughness},
      {si::MATERIAL_METALLIC, UniformSource::material_metallic},
      {si::LIGHT_MODEL_AMBIENT, UniformSource::light_model_ambient},
      {si::LIGHT_COUNT, UniformSource::light_count},
  };
  if (sampler && n.starts_with(si::TEXTURE_PREFIX)) {
    // sampler_name_for maps a mode to a name, and several modes may share one. The search
    // therefore runs over the modes and collects each one whose name matches, not just the first.
    b.source = UniformSource::stage_sampler;
    for (auto mode : {TextureStage::Mode::modulate, TextureStage::Mode::emission, TextureStage::Mode::normal,
                      TextureStage::Mode::normal_height, TextureStage::Mode::selector,
                      TextureStage::Mode::occlusion_metallic_roughness})
      if (n == sampler_name_for(mode)) b.modes[b.mode_count++] = mode;
    b.flat_normal_default = n == sampler_name_for(TextureStage::Mode::normal);
    return b;
  }
  if (n == si::TEXTURE_MATRIX) {
    b.source = UniformSource::texture_matrix;
    return b;
  }
  for (const auto& f : FIXED)
    if (n == f.name) {
      b.source = f.source;
      return b;
    }
  // "p3d_LightSource[i].member"
  const size_t open = std::string_view(si::LIGHT_SOURCE).size();
  // For "p3d_LightSource[12].color", `open` is the position of the bracket, the digits build 1 and
  // then 12, and the member is "color". A name that departs from this shape returns unmatched.
  if (!n.starts_with(si::LIGHT_SOURCE) || n.size() <= open || n[open] != '[') return b;
  const size_t close = n.find(']');
  // Turns away a missing closing bracket and an empty index.
  if (close == std::string_view::npos || close == open + 1) return b;
  int index = 0;
  for (size_t i = open + 1; i < close; ++i) {
    // The limit is tested before a digit is added, so the index can reach 10009 at most and a long
    // run of digits cannot overflow the int.
    if (n[i] < '0' || n[i] > '9' || index > 1000) return b;
    index = index * 10 + (n[i] - '0');
  }
  if (close + 1 >= n.size() || n[close + 1] != '.') return b;
  static constexpr struct {
    const char* name;
    LightMember member;
  } MEMBERS[] = {
      {"color", LightMember::color},
      {"position", LightMember::position},
      {"spotDirection", LightMember::spot_direction},
      {"spotCosCutoff", LightMember::spot_cos_cutoff},
      {"spotExponent", LightMember::spot_exponent},
      {"attenuation", LightMember::attenuation},
      {"shadowViewMatrix", LightMember::shadow_view_matrix},
      {"shadowMap", LightMember::shadow_map},
  };
  const std::string_view member = n.substr(close + 2);
  for (const auto& m : MEMBERS)
    if (member == m.name) {
      // A shadow map's sampler is bound by unit; a uniform of another type there is not ours.
      if (m.member == LightMember::shadow_map && !sampler) return b;
      b.source = UniformSource::light_member;
      b.light_index = index;
      b.member = m.member;
      return b;
    }
  return b;
}

// Searches by exact name; compile stores arrays without their "[0]", so they are asked for by the
// plain name. The pointer leads into `uniforms`, and null means the program has no active uniform
// of that name.
const GlUniform* GlProgram::find(std::string_view name) const {
  for (const GlUniform& u : uniforms)
    if (u.name == name) return &u;
  return nullptr;
}

namespace {

// compile gives a texture unit to these types only. A sampler type new to the shaders has to be
// added here, or it is treated as an ordinary value.
bool is_sampler(GLenum type) {
  switch (type) {
    case GL_SAMPLER_2D:
    case GL_SAMPLER_CUBE:
    case GL_SAMPLER_2D_ARRAY:
    case GL_SAMPLER_2D_SHADOW:
    case GL_SAMPLER_3D:
      return true;
    default:
      return false;
  }
}

// Returns 0 on failure and appends the driver's message to `log` under the stage's name, so the
// errors of both stages can be gathered in one string.
GLuint compile_stage(GLenum stage, const std::string& source, std::string& log) {
  const GLuint s = glCreateShader(stage);
  const char* text = source.c_str();
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    GLint len = 0;
    glGetShaderiv(s, GL_INFO_LOG_LENGTH, &len);
    // At least one character, since the driver may report an empty log.
    std::string msg(static_cast<size_t>(std::max(len, 1)), '\0');
    glGetShaderInfoLog(s, len, nullptr, msg.data());
    log += (stage == GL_VERTEX_SHADER ? "vertex: " : "fragment: ") + msg;
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// The matrices that follow from the drawn item's transform. compile uses this to keep item
// uniforms apart from state uniforms, and item_block_members to choose which block members to
// fill.
bool is_item_source(UniformSource source) {
  switch (source) {
    case UniformSource::model_view_projection:
    case UniformSource::model_view:
    case UniformSource::model:
    case UniformSource::normal_matrix:
      return true;
    default:
      return false;
  }
}

// The members of a program's item transforms block that the engine fills: per-item matrices
// by their standard names. Any other member is left zero.
std::vector<GlBlockMember> item_block_members(GLuint program, GLuint block) {
  GLint count = 0;
  glGetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_ACTIVE_UNIFORMS, &count);
  std::vector<GLint> indices(static_cast<size_t>(std::max(count, 0)));
  if (count > 0)
    glGetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_ACTIVE_UNIFORM_INDICES, indices.data());
  std::vector<GlBlockMember> members;
  for (const GLint index : indices) {
    const auto u = static_cast<GLuint>(index);
    char name[256];
    GLsizei len = 0;
    glGetActiveUniformName(program, u, sizeof name, &len, name);
    GLint type = 0, offset = 0, stride = 0;
    glGetActiveUniformsiv(program, 1, &u, GL_UNIFORM_TYPE, &type);
    glGetActiveUniformsiv(program, 1, &u, GL_UNIFORM_OFFSET, &offset);
    glGetActiveUniformsiv(program, 1, &u, GL_UNIFORM_MATRIX_STRIDE, &stride);
    // The same names work inside the block as outside it. GL reports a member by its bare name
    // only when the block is declared without an instance name; otherwise the block's name comes
    // first and nothing matches here.
    const UniformSource source =
        resolve_uniform(std::string_view(name, static_cast<size_t>(len)), false).source;
    // The declared type must fit the source: the normal matrix has to be a mat3 and the others a
    // mat4. A member of another type is skipped, so no matrix is written over its neighbours.
    const bool mat4 = type == GL_FLOAT_MAT4 && source != UniformSource::normal_matrix;
    const bool mat3 = type == GL_FLOAT_MAT3 && source == UniformSource::normal_matrix;
    if (!is_item_source(source) || !(mat4 || mat3)) continue;
    // Offset and stride are those the driver reports, so no layout is assumed. Under std140, for
    // example, the columns of a mat3 lie 16 bytes apart, not 12.
    members.push_back({source, offset, stride, mat4 ? 4 : 3});
  }
  return members;
}

}  // namespace

// Returns at once when a program of this context exists, else builds one and sorts its uniforms
// into lists by who supplies them. Failure is remembered in _failed: a broken shader is reported
// once and not tried again, even in a later context. Needs a current GL context.
bool Shader::compile() {
  if (gpu && static_cast<GlProgram*>(gpu.get())->current()) return true;
  gpu.reset();
  if (_failed) return false;
  std::string log;
  // Both stages are compiled even when the first fails, so a single run reports the errors of
  // both.
  const GLuint vs = compile_stage(GL_VERTEX_SHADER, _vertex, log);
  const GLuint fs = compile_stage(GL_FRAGMENT_SHADER, _fragment, log);
  GLuint program = 0;
  if (vs && fs) {
    program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
      GLint len = 0;
      glGetProgramiv(program, GL_INFO_LOG_LENGTH, &len);
      std::string msg(static_cast<size_t>(std::max(len, 1)), '\0');
      glGetProgramInfoLog(program, len, nullptr, msg.data());
      log += "link: " + msg;
      glDeleteProgram(program);
      program = 0;
    }
  }
  // After a successful link this only marks the stages for deletion; GL keeps them while they are
  // attached to the program.
  if (vs) glDeleteShader(vs);
  if (fs) glDeleteShader(fs);
  if (!program) {
    _failed = true;
    _error = log;
    std::fprintf(stderr, "[engine] shader %s failed to compile:\n%s\n", _name.c_str(), log.c_str());
    return false;
  }
  static uint64_t serials = 0;
  auto gl = std::make_shared<GlProgram>();
  gl->program = program;
  // Serials start at 1 and are not reused, as an address or a GL name could be. A vertex array
  // noted in a geom under one program's serial therefore cannot be taken for another program's.
  gl->serial = ++serials;
  gl->writes_point_size = _vertex.find("gl_PointSize") != std::string::npos;
  GLint count = 0;
  glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
  // glUniform1i below writes to the program in use, so this must come before the loop. The program
  // is still in use on return.
  glUseProgram(program);
  int unit = 0;
  for (GLint i = 0; i < count; ++i) {
    char name[256];
    GLsizei len = 0;
    GlUniform u;
    glGetActiveUniform(program, static_cast<GLuint>(i), sizeof name, &len, &u.size, &u.type, name);
    std::string n(name, static_cast<size_t>(len));
    u.location = glGetUniformLocation(program, n.c_str());
    if (u.location < 0) continue;  // uniform-block members
    // GL reports an array of plain values as "name[0]". The suffix goes so that it is found as
    // "name", while "p3d_LightSource[0].color" does not end that way and stays whole.
    if (n.size() > 3 && n.compare(n.size() - 3, 3, "[0]") == 0) n.resize(n.size() - 3);
    u.name = n;
    if (is_sampler(u.type)) {
      // Samplers get units 0, 1, 2 and so on in the order GL lists them. The number is stored in
      // the program, so setting it once here is enough.
      u.texture_unit = unit++;
      glUniform1i(u.location, u.texture_unit);
    }
    // A unit of zero or more marks the uniform as a sampler, so the unit has to be dealt out
    // before the name is resolved.
    u.binding = resolve_uniform(u.name, u.texture_unit >= 0);
    // The lists hold indices, because `uniforms` is still growing and may move its elements. This
    // is the place the uniform takes when pushed at the end of the pass.
    const auto index = static_cast<uint16_t>(gl->uniforms.size());
    switch (u.binding.source) {
      // Stays out of the lists, but is still kept in `uniforms` where find can see it.
      case UniformSource::unsupplied:
        break;
      case UniformSource::named:
        gl->named_uniforms.push_back(index);
        break;
      case UniformSource::light_model_ambient:
      case UniformSource::light_count:
      case UniformSource::light_member:
        gl->light_uniforms.push_back(index);
        break;
      default:
        (is_item_source(u.binding.source) ? gl->item_uniforms : gl->state_uniforms).push_back(index);
        break;
    }
    gl->uniforms.push_back(std::move(u));
  }
  GLint block_count = 0;
  glGetProgramiv(program, GL_ACTIVE_UNIFORM_BLOCKS, &block_count);
  for (GLint i = 0; i < block_count; ++i) {
    char name[256];
    GLsizei len = 0;
    glGetActiveUniformBlockName(program, static_cast<GLuint>(i), sizeof name, &len, name);
    GlUniformBlock b;
    b.name.assign(name, static_cast<size_t>(len));
    // Each block reads the binding point of its own index. Left at GL's default, all blocks would
    // read binding point 0.
    b.binding = static_cast<GLuint>(i);
    glGetActiveUniformBlockiv(program, static_cast<GLuint>(i), GL_UNIFORM_BLOCK_DATA_SIZE, &b.size);
    b.transform_table = b.name == standard_inputs::TRANSFORM_TABLE;
    b.item_transforms = b.name == standard_inputs::ITEM_TRANSFORMS;
    if (b.item_transforms) {
      b.members = item_block_members(program, static_cast<GLuint>(i));
      // Taken before the push below, so the current size is the index this block is about to get.
      gl->item_block = static_cast<int>(gl->blocks.size());
    }
    glUniformBlockBinding(program, static_cast<GLuint>(i), b.binding);
    gl->blocks.push_back(std::move(b));
  }
  glGetProgramiv(program, GL_ACTIVE_ATTRIBUTES, &count);
  for (GLint i = 0; i < count; ++i) {
    char name[256];
    GLsizei len = 0;
    GLint size = 0;
    GLenum type = 0;
    glGetActiveAttrib(program, static_cast<GLuint>(i), sizeof name, &len, &size, &type, name);
    const std::string n(name, static_cast<size_t>(len));
    // Built-in inputs such as gl_VertexID may be listed as active too; their location is -1, and
    // layout_for passes over them.
    gl->attributes[n] = glGetAttribLocation(program, n.c_str());
  }
  if (const auto it = gl->attributes.find(standard_inputs::COLOR); it != gl->attributes.end())
    gl->color_location = it->second;
  if (const auto it = gl->attributes.find(standard_inputs::NORMAL); it != gl->attributes.end())
    gl->normal_location = it->second;
  if (const auto it = gl->attributes.find(standard_inputs::INSTANCE_MATRIX); it != gl->attributes.end())
    gl->instance_location = it->second;
  // Set last, so gpu does not point at a program whose inputs are only partly listed.
  gpu = std::move(gl);
  return true;
}

// The program stays owned by the shader, so the pointer is good until the shader's gpu is reset or
// replaced. Null means compile failed.
GlProgram* prepare_program(Shader& shader) {
  if (!shader.compile()) return nullptr;
  return static_cast<GlProgram*>(shader.gpu.get());
}

namespace {

// Returns the GL buffers of the vertex data, uploading if it has changed since. Small static data
// goes into a range of a shared page, and dynamic or larger data into buffers of its own. Null
// when there is nothing on the GPU for this context and no CPU copy to send.
GlBuffers* prepare_buffers(VertexData& data) {
  auto* gl = static_cast<GlBuffers*>(data.gpu.get());
  if (gl && !gl->current()) {
    // Made in a context that is gone: the CPU copy is needed again, or nothing can draw.
    if (!data.has_ram()) return nullptr;
    data.gpu.reset();
    gl = nullptr;
  }
  if (gl && data.gpu_modified == data.modified()) return gl;
  if (!data.has_ram()) return gl;  // nothing new to send
  const bool dynamic = data.usage == UsageHint::dynamic_draw;
  const size_t rows = data.num_rows();
  // Dynamic data stays out of the pages, so its frequent rewrites touch no store that other geoms
  // draw from. Empty data is left out because it would take a range of no length.
  const bool pooled = !dynamic && rows > 0 && rows <= BufferPage::MAX_POOLED_ROWS;
  if (gl && (gl->page != nullptr) != pooled) {
    // Moving between a shared page and buffers of its own: start afresh.
    data.gpu.reset();
    gl = nullptr;
  }
  if (pooled) {
    if (!gl) {
      auto made = std::make_shared<GlBuffers>();
      gl = made.get();
      data.gpu = std::move(made);
    }
    std::vector<GLsizei> strides;
    for (const auto& a : data.format()->arrays()) strides.push_back(static_cast<GLsizei>(a.stride()));
    // The range is kept only when the row count is exactly the same. A mesh that shrinks moves
    // too, so `rows` is what was taken and can be given back whole.
    if (!gl->page || gl->rows != rows || gl->page->strides != strides) {
      // Given back before the new range is taken, so that the same room can be used again. The old
      // rows need not survive, as all arrays are written below.
      if (gl->page) gl->page->give(gl->first_row, gl->rows);
      auto [page, at] = take_range(strides, rows);
      gl->page = std::move(page);
      gl->first_row = at;
      gl->rows = rows;
      // A copy of the page's names, which lets later code treat pooled and own buffers alike. The
      // destructor tells them apart by `page`.
      gl->arrays = gl->page->buffers;
    }
    for (size_t a = 0; a < gl->arrays.size(); ++a) {
      const auto bytes = std::as_const(data).array_bytes(static_cast<int>(a));
      glBindBuffer(GL_ARRAY_BUFFER, gl->arrays[a]);
      // first_row counts rows, so the byte offset differs by array: row 100 starts at byte 1200
      // with a stride of 12 and at byte 400 with a stride of 4. One base vertex then fits all
      // arrays.
      glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(gl->first_row * static_cast<size_t>(strides[a])),
                      static_cast<GLsizeiptr>(bytes.size()), bytes.data());
    }
    data.gpu_modified = data.modified();
    // The CPU copy may be gone after this, which is why a lost context is checked against has_ram
    // at the top.
    data.release_ram_after_upload();
    return gl;
  }
  if (!gl) {
    auto made = std::make_shared<GlBuffers>();
    made->arrays.resize(data.format()->arrays().size());
    glGenBuffers(static_cast<GLsizei>(made->arrays.size()), made->arrays.data());
    gl = made.get();
    data.gpu = std::move(made);
  }
  // -1 stands for an array without a store. No real size equals it, so the first upload goes
  // through glBufferData even for dynamic data.
  gl->sizes.resize(gl->arrays.size(), -1);
  for (size_t a = 0; a < gl->arrays.size(); ++a) {
    const auto bytes = std::as_const(data).array_bytes(static_cast<int>(a));
    const auto size = static_cast<GLsizeiptr>(bytes.size());
    glBindBuffer(GL_ARRAY_BUFFER, gl->arrays[a]);
    if (dynamic && gl->sizes[a] == size) {
      // Rows rewritten every frame go into the store they already have.
      glBufferSubData(GL_ARRAY_BUFFER, 0, size, bytes.data());
    } else {
      glBufferData(GL_ARRAY_BUFFER, size, bytes.data(), dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
      gl->sizes[a] = size;
    }
  }
  data.gpu_modified = data.modified();
  data.release_ram_after_upload();
  return gl;
}

GLenum gl_type(NumericType t) {
  switch (t) {
    case NumericType::float32:
      return GL_FLOAT;
    case NumericType::uint8:
      return GL_UNSIGNED_BYTE;
    case NumericType::uint16:
      return GL_UNSIGNED_SHORT;
    case NumericType::uint32:
      return GL_UNSIGNED_INT;
    case NumericType::int32:
      return GL_INT;
    case NumericType::int8:
      return GL_BYTE;
    case NumericType::float16:
      return GL_HALF_FLOAT;
  }
  return GL_FLOAT;
}

// The standard vertex inputs and the columns they read.
const char* column_for_input(std::string_view input) {
  namespace si = standard_inputs;
  // Null means the input is not a standard one; layout_for then looks for a column with the
  // input's own name.
  if (input == si::VERTEX) return "vertex";
  if (input == si::NORMAL) return "normal";
  if (input == si::COLOR) return "color";
  if (input == si::TEXCOORD) return "texcoord";
  return nullptr;
}

// Into the geom's range of a shared page when small, else into a buffer of its own. Bound
// through a VAO later; uploaded through the array target to leave VAOs alone.
void upload_indices(GlGeom& gl, const void* indices, size_t bytes) {
  // An empty index list is not pooled, since a range of no length would only clutter the free
  // list.
  const bool pooled = bytes > 0 && bytes <= BufferPage::MAX_POOLED_INDEX_BYTES;
  // Ranges start on four bytes, the alignment of the widest index.
  const size_t room = (bytes + 3) / 4 * 4;
  // Five 16-bit indices are 10 bytes and need 12 of room. An upload that needs the same 12 reuses
  // the range; any other size, or one too large to pool, gives it back first.
  if (gl.index_page && (!pooled || gl.index_bytes != room)) {
    gl.index_page->give(gl.index_offset, gl.index_bytes);
    gl.index_page.reset();
    // The name belongs to the page. Left in place, it would be overwritten or deleted further down
    // as if this geom owned it.
    gl.index_buffer = 0;
  }
  if (!pooled) {
    gl.index_offset = 0;
    if (!gl.index_buffer) glGenBuffers(1, &gl.index_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, gl.index_buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), indices, GL_STATIC_DRAW);
    return;
  }
  if (!gl.index_page) {
    // Without a page, a nonzero index_buffer is the geom's own, because leaving a page zeroes it.
    // It is deleted as the geom moves into a shared page.
    if (gl.index_buffer) glDeleteBuffers(1, &gl.index_buffer);
    auto [page, at] = take_range({}, room);
    gl.index_page = std::move(page);
    gl.index_offset = at;
    gl.index_bytes = room;
    gl.index_buffer = gl.index_page->buffers[0];
  }
  glBindBuffer(GL_ARRAY_BUFFER, gl.index_buffer);
  // Writes the real bytes only; up to three bytes of padding at the end of the range stay as they
  // were.
  glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(gl.index_offset), static_cast<GLsizeiptr>(bytes),
                  indices);
}

}  // namespace

// Brings the vertex buffers up to date and then the indices. The two are tracked apart: other
// vertex buffers drop the noted vertex arrays, and a change to the geom itself sends its indices
// again. Null without vertex data or when its buffers cannot be made. The result is owned by
// geom.gpu.
GlGeom* prepare_geom(Geom& geom) {
  // Settled since its last upload in this context: the buffers it was made with are the
  // vertex data's (and so current too), so the buffer object need not be read.
  if (auto* gl = static_cast<GlGeom*>(geom.gpu.get());
      gl && gl->current() && geom.gpu_modified == geom.modified()) {
    const VertexData* data = geom.vertex_data().get();
    // The vertex data has its own modified count, so it can change while the geom's count stands
    // still. Both have to match before the work is skipped.
    if (data && data->gpu.get() == gl->buffers && data->gpu_modified == data->modified()) return gl;
  }
  if (!geom.vertex_data()) return nullptr;
  GlBuffers* buffers = prepare_buffers(*geom.vertex_data());
  if (!buffers) return nullptr;
  auto* gl = static_cast<GlGeom*>(geom.gpu.get());
  if (gl && !gl->current()) {
    geom.gpu.reset();
    gl = nullptr;
    // The replacement object has no indices yet, and the zero makes the upload below run for it.
    geom.gpu_modified = 0;
  }
  if (gl && geom.gpu_modified == geom.modified() && gl->buffers == buffers) return gl;
  if (!gl) {
    auto made = std::make_shared<GlGeom>();
    gl = made.get();
    geom.gpu = std::move(made);
  }
  if (gl->buffers != buffers) {
    // New vertex buffers may come with a new format.
    gl->vertex_arrays.clear();
    gl->buffers = buffers;
    gl->color_column = geom.vertex_data()->has_column("color");
    gl->normal_column = geom.vertex_data()->has_column("normal");
  }
  if (geom.gpu_modified != geom.modified()) {
    gl->index_type = geom.index_type();
    gl->count = geom.num_vertices();
    if (geom.index_type() != IndexType::none) {
      const std::vector<uint32_t>& wide = geom.indices32();
      // Declared outside the branches because `indices` may point into it until upload_indices has
      // run.
      std::vector<uint16_t> narrow;
      const void* indices = nullptr;
      size_t bytes = 0;
      if (geom.index_type() == IndexType::u32 && !wide.empty() &&
          *std::max_element(wide.begin(), wide.end()) <= 0xffffu) {
        // Every index fits 16 bits: the GPU copy takes half the room and draws the same.
        narrow.assign(wide.begin(), wide.end());
        indices = narrow.data();
        bytes = narrow.size() * 2;
        // A draw has to use this type and not the geom's, which stays u32. Indices 0, 1 and 40000
        // take 6 bytes here, while a single index of 65536 keeps the whole list at 32 bits.
        gl->index_type = IndexType::u16;
      } else if (geom.index_type() == IndexType::u16) {
        indices = geom.indices16().data();
        bytes = geom.indices16().size() * 2;
      } else {
        indices = wide.data();
        bytes = wide.size() * 4;
      }
      upload_indices(*gl, indices, bytes);
    }
    geom.gpu_modified = geom.modified();
    geom.release_ram_after_upload();
  }
  return gl;
}

// True from GL 4.3 on, or with the extension. It decides where vertex formats live: in the vertex
// array once, or set again by bind_array_buffer for each buffer. The answer is kept, so the first
// call needs a current context.
bool vertex_attrib_binding_supported() {
  static const bool supported =
      epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_ARB_vertex_attrib_binding");
  return supported;
}

namespace {

// Pairs the program's active attributes with the format's columns and records how each is read.
// The result names no buffer, so geoms with the same layout can share one vertex array.
VertexLayout layout_for(const VertexFormat& format, const GlProgram& program) {
  VertexLayout layout;
  for (const auto& a : format.arrays()) layout.strides.push_back(static_cast<GLsizei>(a.stride()));
  for (const auto& [input, location] : program.attributes) {
    // Built-in inputs have no location and are fed by GL itself.
    if (location < 0) continue;
    const char* column = column_for_input(input);
    const auto found = format.find(column ? std::string_view(column) : std::string_view(input));
    if (!found) continue;  // left to its constant value (p3d_Color: white, p3d_Normal: up)
    const VertexColumn& c = *found->column;
    // Byte colours reach the shader scaled, so 255 becomes 1.0. Floats and int8 arrive as floats
    // without scaling, an int8 of -127 as -127.0. The remaining types stay integers and need an
    // integer input in the shader.
    const bool normalise = c.type == NumericType::uint8 && c.contents == ColumnContents::color;
    const bool as_float =
        c.type == NumericType::float32 || c.type == NumericType::float16 || c.type == NumericType::int8;
    layout.inputs.push_back({static_cast<GLuint>(location), static_cast<GLuint>(found->array), c.components,
                             gl_type(c.type), normalise, !normalise && !as_float,
                             static_cast<GLuint>(c.offset)});
  }
  return layout;
}

GlVertexArray make_vertex_array(VertexLayout layout, const GlProgram& program) {
  GlVertexArray va{std::move(layout), 0, 0};
  // Bit a is set when some input reads array a, so inputs from arrays 0 and 2 give binary 101.
  for (const VertexLayout::Input& in : va.layout.inputs) va.used_arrays |= 1u << in.array;
  glGenVertexArrays(1, &va.vao);
  glBindVertexArray(va.vao);
  for (const VertexLayout::Input& in : va.layout.inputs) glEnableVertexAttribArray(in.location);
  // Formats go in here without a buffer, which is attached later by array number. Without this
  // support nothing more is recorded, and bind_array_buffer sets the pointers itself.
  if (vertex_attrib_binding_supported()) {
    for (const VertexLayout::Input& in : va.layout.inputs) {
      if (in.integer) {
        glVertexAttribIFormat(in.location, in.components, in.type, in.offset);
      } else {
        glVertexAttribFormat(in.location, in.components, in.type, in.normalised ? GL_TRUE : GL_FALSE,
                             in.offset);
      }
      glVertexAttribBinding(in.location, in.array);
    }
    if (program.instance_location >= 0) {
      // Four vec4 columns stepping once per instance; enabled only for an instanced draw.
      for (GLuint c = 0; c < 4; ++c) {
        // A mat4 attribute takes four locations in a row. Column 2 is read at the location plus 2,
        // from 32 bytes into each 64-byte matrix.
        const GLuint loc = static_cast<GLuint>(program.instance_location) + c;
        glVertexAttribFormat(loc, 4, GL_FLOAT, GL_FALSE, c * static_cast<GLuint>(sizeof(glm::vec4)));
        glVertexAttribBinding(loc, INSTANCE_BINDING);
      }
      glVertexBindingDivisor(INSTANCE_BINDING, 1);
    }
  }
  // Unbound so that later attribute or index buffer calls do not change it by accident.
  glBindVertexArray(0);
  return va;
}

}  // namespace

// Looks first for the geom's note under this program's serial, then for an equal layout in the
// program, and only then makes a vertex array. Call it after prepare_geom, which clears the notes
// when the geom's buffers are replaced. A later call that adds an array may move them, so the
// reference should not be kept.
const GlVertexArray& prepare_vertex_array(Geom& geom, GlGeom& gl_geom, GlProgram& program) {
  for (const auto& [serial, index] : gl_geom.vertex_arrays)
    if (serial == program.serial) return program.vertex_arrays[index];
  VertexLayout layout = layout_for(*geom.vertex_data()->format(), program);
  size_t index = 0;
  while (index < program.vertex_arrays.size() && !(program.vertex_arrays[index].layout == layout)) ++index;
  if (index == program.vertex_arrays.size())
    program.vertex_arrays.push_back(make_vertex_array(std::move(layout), program));
  // Notes an index and not a pointer, since adding to the program's vertex arrays may move them.
  gl_geom.vertex_arrays.emplace_back(program.serial, static_cast<uint32_t>(index));
  return program.vertex_arrays[index];
}

// Both ways write into the vertex array that is bound, so the right one has to be bound first. The
// buffer is attached from its start: a pooled geom's place in it comes from the base vertex of the
// draw.
void bind_array_buffer(const VertexLayout& layout, GLuint array, GLuint buffer) {
  if (vertex_attrib_binding_supported()) {
    glBindVertexBuffer(array, buffer, 0, layout.strides[array]);
    return;
  }
  // The pointer calls below take whatever buffer is on the array target at that moment, so this
  // bind comes first.
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  for (const VertexLayout::Input& in : layout.inputs) {
    if (in.array != array) continue;
    const auto* offset = reinterpret_cast<const void*>(static_cast<uintptr_t>(in.offset));
    if (in.integer) {
      glVertexAttribIPointer(in.location, in.components, in.type, layout.strides[array], offset);
    } else {
      glVertexAttribPointer(in.location, in.components, in.type, in.normalised ? GL_TRUE : GL_FALSE,
                            layout.strides[array], offset);
    }
  }
}

namespace {

// The three format arguments of glTexImage: how the GPU stores a texel, then the channels and the
// number type of the pixels in RAM.
struct GlFormat {
  GLint internal;
  GLenum format;
  GLenum type;
};

// The last two fields also describe what extract_ram_image reads back, so they must agree with the
// layout of the RAM image. They can be wider than the store: an rgba16f texel is 16 bytes of
// floats in RAM and 8 on the GPU.
GlFormat gl_format(Texture::Format f) {
  switch (f) {
    case Texture::Format::rgb8:
      return {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE};
    case Texture::Format::rgba8:
      return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
    case Texture::Format::srgb8:
      return {GL_SRGB8, GL_RGB, GL_UNSIGNED_BYTE};
    case Texture::Format::srgb8_alpha8:
      return {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE};
    case Texture::Format::r16:
      return {GL_R16, GL_RED, GL_UNSIGNED_SHORT};
    case Texture::Format::r32f:
      return {GL_R32F, GL_RED, GL_FLOAT};
    case Texture::Format::rgb32f:
      return {GL_RGB32F, GL_RGB, GL_FLOAT};
    case Texture::Format::rgba16f:
      return {GL_RGBA16F, GL_RGBA, GL_FLOAT};
    case Texture::Format::depth24:
      return {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_FLOAT};
  }
  return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
}

GLint gl_filter(Texture::Filter f, bool minify) {
  switch (f) {
    case Texture::Filter::nearest:
      return GL_NEAREST;
    case Texture::Filter::linear:
      return GL_LINEAR;
    case Texture::Filter::trilinear:
      // GL takes mipmap filters for minifying only, so magnifying falls back to linear.
      return minify ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR;
  }
  return GL_LINEAR;
}

GLint gl_wrap(Texture::Wrap w) { return w == Texture::Wrap::repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE; }

int configured_anisotropy() {
  // Read once, so a later change to the setting has no effect while the process runs.
  static const int degree = static_cast<int>(config_pages().get_int("texture-anisotropic-degree", 8));
  return degree;
}

// The degree a texture samples with; 0 leaves the driver's default (none).
int anisotropy_for(const Texture& tex) {
  if (!anisotropy_supported()) return 0;
  // A degree set on the texture itself wins over the configured one.
  return tex.anisotropy > 0 ? tex.anisotropy : configured_anisotropy();
}

}  // namespace

// Knows Mesa's CPU rasterisers by the renderer string GL reports.
bool is_software_renderer(std::string_view renderer) {
  return renderer.find("llvmpipe") != std::string_view::npos ||
         renderer.find("softpipe") != std::string_view::npos;
}

bool anisotropy_supported() {
  // Asked once: every context of a process comes from the same driver.
  static const bool supported = [] {
    // GL returns null here when no context is current. That counts as a hardware renderer and the
    // answer is kept, so the first call has to come after a context is made.
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const std::string_view renderer = name ? name : "";
    if (!is_software_renderer(renderer)) return true;
    std::fprintf(stderr, "[engine] software renderer %.*s: anisotropic filtering off\n",
                 static_cast<int>(renderer.size()), renderer.data());
    return false;
  }();
  return supported;
}

// True when prepare_texture would have nothing to upload or set. Its tests mirror the ones there,
// so a sampler setting added to one has to be added to the other.
bool texture_settled(const Texture& tex) {
  const auto* gl = static_cast<const GlTexture*>(tex.gpu.get());
  if (!gl || !gl->current() || tex.gpu_modified != tex.modified()) return false;
  // The filter may have been turned to trilinear after the upload, which leaves mipmaps still to
  // be made. Depth textures get none, so they do not wait for them.
  if (tex.min_filter == Texture::Filter::trilinear && !tex.gpu_has_mipmaps &&
      tex.format() != Texture::Format::depth24)
    return false;
  return gl->min_filter == tex.min_filter && gl->mag_filter == tex.mag_filter && gl->wrap_u == tex.wrap_u &&
         gl->wrap_v == tex.wrap_v && gl->anisotropy == anisotropy_for(tex) &&
         gl->depth_compare == tex.depth_compare;
}

void drop_gl_errors() {
  // GL may hold several error flags and hands out one per call, hence the loop. The limit ends it
  // where glGetError keeps returning an error, as it can without a current context.
  for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

// Works in a fixed order: the object, its pixels, the mipmaps made from them, then the sampler
// settings. The texture is left bound on the active unit, and the returned object is owned by
// tex.gpu.
GlTexture* prepare_texture(Texture& tex) {
  auto* gl = static_cast<GlTexture*>(tex.gpu.get());
  if (gl && !gl->current()) {
    tex.gpu.reset();
    gl = nullptr;
  }
  if (!gl) {
    auto made = std::make_shared<GlTexture>();
    glGenTextures(1, &made->name);
    made->target = tex.type() == Texture::Type::cube       ? GL_TEXTURE_CUBE_MAP
                   : tex.type() == Texture::Type::array_2d ? GL_TEXTURE_2D_ARRAY
                                                           : GL_TEXTURE_2D;
    gl = made.get();
    tex.gpu = std::move(made);
    // A new object has no image, and the zero makes the upload below run.
    tex.gpu_modified = 0;
  }
  glBindTexture(gl->target, gl->name);
  if (tex.gpu_modified != tex.modified()) {
    const GlFormat f = gl_format(tex.format());
    // With null, GL reserves the store and leaves its contents undefined, which is enough for a
    // texture that is rendered into.
    const void* pixels = tex.has_ram_image() ? tex.ram_image().data() : nullptr;
    // Rows in RAM are packed without gaps. An rgb8 row of 3 texels is 9 bytes, where GL's default
    // alignment of 4 would step by 12.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (gl->target == GL_TEXTURE_2D && pixels && gl->uploaded) {
      // A new image for a texture already drawn (a landed map canvas) goes into a fresh
      // object: writing into the old one makes the driver wait until every frame that samples
      // it is finished, a whole frame on a software rasterizer. The old one goes once those are.
      GLuint fresh = 0;
      glGenTextures(1, &fresh);
      glBindTexture(GL_TEXTURE_2D, fresh);
      glDeleteTextures(1, &gl->name);
      // The fresh object starts with GL's default sampler settings. Ours are sent again because
      // the anisotropy is reset after the upload.
      gl->name = fresh;
    }
    if (gl->target == GL_TEXTURE_2D) {
      glTexImage2D(GL_TEXTURE_2D, 0, f.internal, tex.width(), tex.height(), 0, f.format, f.type, pixels);
    } else if (gl->target == GL_TEXTURE_2D_ARRAY) {
      glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, f.internal, tex.width(), tex.height(), tex.layers(), 0, f.format,
                   f.type, pixels);
    } else {
      // The six faces follow one another in RAM, in GL's order +X, -X, +Y, -Y, +Z, -Z. For 64 by
      // 64 rgba8 a face is 16384 bytes, so +Y starts at byte 32768.
      const size_t face = tex.expected_ram_size() / 6;
      for (int i = 0; i < 6; ++i) {
        const void* p = pixels ? static_cast<const uint8_t*>(pixels) + face * i : nullptr;
        glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, 0, f.internal, tex.width(), tex.height(), 0,
                     f.format, f.type, p);
      }
    }
    gl->uploaded = true;
    // Only the base level was written, so mipmaps from an earlier image no longer match.
    tex.gpu_has_mipmaps = false;
    tex.gpu_modified = tex.modified();
    gl->anisotropy = -1;  // force the sampler settings below
    if (!tex.keep_ram) tex.clear_ram_image();
  }
  const bool mip = tex.min_filter == Texture::Filter::trilinear;
  // Also runs without an upload, when a texture already on the GPU is switched to trilinear.
  if (mip && !tex.gpu_has_mipmaps && tex.format() != Texture::Format::depth24) {
    glGenerateMipmap(gl->target);
    tex.gpu_has_mipmaps = true;
  }
  const int aniso = anisotropy_for(tex);
  if (gl->min_filter != tex.min_filter || gl->mag_filter != tex.mag_filter || gl->wrap_u != tex.wrap_u ||
      gl->wrap_v != tex.wrap_v || gl->anisotropy != aniso || gl->depth_compare != tex.depth_compare) {
    glTexParameteri(gl->target, GL_TEXTURE_MIN_FILTER, gl_filter(tex.min_filter, true));
    glTexParameteri(gl->target, GL_TEXTURE_MAG_FILTER, gl_filter(tex.mag_filter, false));
    glTexParameteri(gl->target, GL_TEXTURE_WRAP_S, gl_wrap(tex.wrap_u));
    glTexParameteri(gl->target, GL_TEXTURE_WRAP_T, gl_wrap(tex.wrap_v));
    if (gl->target == GL_TEXTURE_CUBE_MAP) glTexParameteri(gl->target, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    if (tex.format() == Texture::Format::depth24) {
      // With comparing on, a shadow sampler gets the result of testing its reference against the
      // stored depth, by less or equal. With it off, the depth itself is read.
      glTexParameteri(gl->target, GL_TEXTURE_COMPARE_MODE,
                      tex.depth_compare ? GL_COMPARE_REF_TO_TEXTURE : GL_NONE);
      glTexParameteri(gl->target, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    }
    // Sent only along with mipmaps. The degree is noted below either way; a later switch to
    // trilinear changes min_filter and so leads back here.
    if (aniso > 0 && mip && epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic")) {
      glTexParameterf(gl->target, GL_TEXTURE_MAX_ANISOTROPY_EXT, static_cast<float>(aniso));
    }
    gl->min_filter = tex.min_filter;
    gl->mag_filter = tex.mag_filter;
    gl->wrap_u = tex.wrap_u;
    gl->wrap_v = tex.wrap_v;
    gl->anisotropy = aniso;
    gl->depth_compare = tex.depth_compare;
  }
  return gl;
}

DrawBacklog::~DrawBacklog() {
  // Fences of an earlier context mean nothing in this one, so they are dropped without a delete.
  if (_generation != gl_generation()) return;
  for (GLsync fence : _fences) glDeleteSync(fence);
}

// Keeps the CPU from queueing too far ahead of the GPU. With _every at 1000 and _ahead at 2, two
// draws of 600 vertices set a fence and the count starts again at zero; setting the third fence
// first waits for the oldest. An _every of 0 turns this off.
void DrawBacklog::drew(size_t vertices) {
  if (_every == 0) return;
  if (_generation != gl_generation()) {
    // Fences of a context that is gone: nothing to wait for, nothing to delete.
    _fences.clear();
    _generation = gl_generation();
  }
  _since += vertices;
  if (_since < _every) return;
  _since = 0;
  // The test for empty matters when _ahead is 0, where the size test alone would go on to read the
  // front of an empty queue.
  while (!_fences.empty() && _fences.size() >= _ahead) {
    constexpr GLuint64 TEN_SECONDS = GLuint64{10} * 1000 * 1000 * 1000;
    // The flush bit sends off pending commands, without which the fence might not be reached. The
    // time is in nanoseconds and the result is not looked at, so after ten seconds drawing simply
    // goes on.
    glClientWaitSync(_fences.front(), GL_SYNC_FLUSH_COMMANDS_BIT, TEN_SECONDS);
    glDeleteSync(_fences.front());
    _fences.pop_front();
  }
  _fences.push_back(glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0));
}

// Reads the base level back into RAM, waiting for the GPU to finish with it. False without a GL
// object, for a cube map, whose faces GL hands out one at a time, or on a GL error; _ram then
// keeps what it had.
bool Texture::extract_ram_image() {
  auto* gl = static_cast<GlTexture*>(gpu.get());
  if (!gl || _type == Type::cube) return false;
  const GlFormat f = gl_format(_format);
  std::vector<uint8_t> bytes(expected_ram_size());
  glBindTexture(gl->target, gl->name);
  // Rows are written without padding, to match the tight layout prepare_texture uploads from.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(gl->target, 0, f.format, f.type, bytes.data());
  // An error left unread by earlier calls would show up here and fail a good read, so clear them
  // with drop_gl_errors beforehand.
  if (glGetError() != GL_NO_ERROR) return false;
  _ram = std::move(bytes);
  // The GL copy already holds these texels: no re-upload.
  gpu_modified = ++_modified;
  return true;
}

}  // namespace engine
