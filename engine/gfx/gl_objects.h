#pragma once

// GL-side objects of the back end; only the back end's .cpp files include this.

#include <epoxy/gl.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/gfx/texture.h"
#include "engine/scene/geom.h"
#include "engine/scene/texture_stage.h"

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

// Where the renderer takes a uniform's value from, resolved once when the program links.
enum class UniformSource : uint8_t {
  unsupplied,  // an engine-style name the engine does not supply: left as the program has it
  named,       // a shader input of that name on the node
  // Per item.
  model_view_projection,
  model_view,
  model,
  normal_matrix,
  // Per state.
  texture_matrix,
  color_scale,
  alpha_test,
  point_size,
  projection,
  view,
  view_projection,
  material_base_color,
  material_emission,
  material_roughness,
  material_metallic,
  light_model_ambient,
  light_count,
  stage_sampler,  // a p3d_Texture* sampler, bound by stage mode
  light_member,   // one member of p3d_LightSource[i]
};

enum class LightMember : uint8_t {
  other,
  color,
  position,
  spot_direction,
  spot_cos_cutoff,
  spot_exponent,
  attenuation,
  shadow_view_matrix,
  shadow_map,
};

// How a uniform takes its value, resolved from its name once when the program links:
// standard names to a source, any other name to the node's shader input of that name.
struct UniformBinding {
  UniformSource source = UniformSource::unsupplied;
  // Light members: the array index and the member.
  int light_index = 0;
  LightMember member = LightMember::other;
  // Stage samplers: the stage modes tried in order (none: the default texture), and whether
  // the default is the flat normal rather than white.
  TextureStage::Mode modes[2]{};
  int mode_count = 0;
  bool flat_normal_default = false;
};
UniformBinding resolve_uniform(std::string_view name, bool sampler);

// One active uniform of a linked program.
struct GlUniform {
  std::string name;  // without a trailing "[0]"
  GLint location = -1;
  GLenum type = 0;
  GLint size = 1;
  int texture_unit = -1;  // samplers only
  UniformBinding binding;
  // The value last given to the program, so an unchanged one is not sent again.
  float last[16]{};
  int last_count = 0;  // 0: not known
  // A sampler's texture as last set within the renderer's current pass.
  Texture* bound = nullptr;
};

// A member of the item transforms block: the per-item matrix it holds and where it lies in
// an item's record.
struct GlBlockMember {
  UniformSource source = UniformSource::unsupplied;
  GLint offset = 0;         // bytes from the record's start
  GLint matrix_stride = 0;  // bytes from one column to the next
  int columns = 4;          // 4: mat4, 3: mat3
};

struct GlUniformBlock {
  std::string name;
  GLuint binding = 0;
  GLint size = 0;                      // bytes
  bool transform_table = false;        // the joint palette block
  bool item_transforms = false;        // the per-item matrices, one record per item
  std::vector<GlBlockMember> members;  // of the item transforms block
  // A named block's matrices as found on the shader attribute `resolved_for`, looked up once
  // per attribute within one renderer pass (`resolved_pass`), not per draw.
  uint64_t resolved_pass = 0;
  const void* resolved_for = nullptr;
  const std::vector<glm::mat4>* resolved = nullptr;
};

// How a program's vertex inputs read the rows of a vertex format: per input its location, the
// array (and binding point) it reads, its type and where it lies in a row. Geoms whose formats
// lay their columns out alike draw through one vertex array object per program, which only
// has its buffers swapped between draws: a software driver re-derives its whole vertex input
// state when the bound vertex array object changes.
struct VertexLayout {
  struct Input {
    GLuint location = 0;
    GLuint array = 0;
    GLint components = 0;
    GLenum type = 0;
    bool normalised = false;
    bool integer = false;
    GLuint offset = 0;
    bool operator==(const Input&) const = default;
  };
  std::vector<Input> inputs;
  std::vector<GLsizei> strides;  // bytes of a row, per array of the format
  bool operator==(const VertexLayout&) const = default;
};

struct GlVertexArray {
  VertexLayout layout;
  GLuint vao = 0;
  uint32_t used_arrays = 0;  // bit per array that an input reads
};

struct GlProgram : GlObject {
  ~GlProgram() override;
  GLuint program = 0;
  uint64_t serial = 0;  // never the same for two programs, unlike GL names
  // The vertex arrays of the layouts met so far; a geom keeps the index of its own.
  std::vector<GlVertexArray> vertex_arrays;
  std::vector<GlUniform> uniforms;
  std::vector<GlUniformBlock> blocks;
  std::map<std::string, GLint, std::less<>> attributes;  // vertex inputs by name
  const GlUniform* find(std::string_view name) const;
  // The binding table: indices into `uniforms` by when they change.
  std::vector<uint16_t> item_uniforms;   // per item: the model matrices
  std::vector<uint16_t> state_uniforms;  // per state: standard state inputs and stage samplers
  std::vector<uint16_t> light_uniforms;  // per light set: the light array
  std::vector<uint16_t> named_uniforms;  // per shader attribute: the node's named inputs
  int item_block = -1;                   // index in `blocks` of the item transforms block
  bool writes_point_size = false;        // its vertex stage sets gl_PointSize
  GLint color_location = -1;             // p3d_Color
  GLint normal_location = -1;            // p3d_Normal
  GLint instance_location = -1;          // p3d_InstanceMatrix (four locations from here)
  // What this program was last given within one renderer pass (`pass`): the attributes its
  // named inputs and light array came from. Valid only inside that pass, while the cull
  // result keeps them alive.
  uint64_t pass = 0;
  bool inputs_known = false;
  bool lights_known = false;
  const void* applied_inputs = nullptr;
  const void* applied_lights = nullptr;
};

// Shared buffers that hold the rows (or indices) of many small static geoms; defined with
// the code that fills them.
struct BufferPage;

struct GlBuffers : GlObject {
  ~GlBuffers() override;
  std::vector<GLuint> arrays;     // one vertex buffer per array of the format
  std::vector<GLsizeiptr> sizes;  // bytes of each store as last allocated
  uint64_t uploaded = 0;
  // Rows kept in a shared page instead of buffers of their own: `arrays` are the page's, and
  // the rows start at `first_row` (the base vertex of every draw).
  std::shared_ptr<BufferPage> page;
  size_t first_row = 0;
  size_t rows = 0;
};

struct GlGeom : GlObject {
  ~GlGeom() override;
  GLuint index_buffer = 0;
  // Indices kept in a shared page: `index_buffer` is the page's, the indices start at
  // `index_offset` bytes into it.
  std::shared_ptr<BufferPage> index_page;
  size_t index_offset = 0;
  size_t index_bytes = 0;
  size_t count = 0;
  IndexType index_type = IndexType::none;
  // Per program met (serial, index in its `vertex_arrays`): attribute locations differ
  // between programs; a geom meets few programs, so a short list beats a map.
  std::vector<std::pair<uint64_t, uint32_t>> vertex_arrays;
  bool color_column = false;             // the vertex data has a "color" column
  bool normal_column = false;            // the vertex data has a "normal" column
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
  bool uploaded = false;  // an image was sent (so a new one may be in use by a frame in flight)
};

// Forgets stale GL errors before a step whose own errors matter; bounded, since a lost
// context reports its error for ever.
void drop_gl_errors();

// Compiles and links a shader if needed; nullptr when it failed.
GlProgram* prepare_program(Shader& shader);
// Uploads vertex data, indices and textures when new or changed (main thread).
GlGeom* prepare_geom(Geom& geom);
// The vertex array a geom draws through with this program (made when its layout is new).
const GlVertexArray& prepare_vertex_array(Geom& geom, GlGeom& gl_geom, GlProgram& program);
// Points the inputs of the bound vertex array (of this layout) that read `array` at `buffer`.
void bind_array_buffer(const VertexLayout& layout, GLuint array, GLuint buffer);
// Vertex arrays whose buffers are bound separately from their formats (GL 4.3, or the
// extension): without it each input is pointed at its buffer again.
bool vertex_attrib_binding_supported();
// The binding point of the per-instance matrix columns, past any array of a format.
inline constexpr GLuint INSTANCE_BINDING = 15;
GlTexture* prepare_texture(Texture& texture);
// True when the texture's GL copy and sampler settings need nothing from `prepare_texture`
// (so a unit still holding it need not be bound again).
bool texture_settled(const Texture& texture);
// Mesa's software rasterisers by their GL_RENDERER string.
bool is_software_renderer(std::string_view renderer);
// False on a software rasteriser, whose anisotropic sampling can stall a frame for minutes;
// textures there sample without it (said once on stderr).
bool anisotropy_supported();

// How far draw calls may run ahead of the rasteriser. llvmpipe bins each draw into scenes that
// its own threads rasterise; a thread that draws faster than they rasterise piles scenes up
// without bound (frames ahead, offscreen), and a scene keeps the memory of its binned triangles
// until it is next used, so the pile's high mark stays resident. A fence every
// `vertices_per_fence` vertices, and a wait for the oldest while `fences_ahead` are pending,
// keep the pile to a few fences' worth; a rasteriser that keeps up never makes anyone wait.
class DrawBacklog {
 public:
  // 0 vertices: no bound (a hardware driver bounds its own queue).
  DrawBacklog(size_t vertices_per_fence, size_t fences_ahead)
      : _every(vertices_per_fence), _ahead(fences_ahead) {}
  ~DrawBacklog();
  DrawBacklog(const DrawBacklog&) = delete;
  DrawBacklog& operator=(const DrawBacklog&) = delete;

  void drew(size_t vertices);
  size_t pending() const { return _fences.size(); }

 private:
  size_t _every, _ahead;
  size_t _since = 0;
  std::deque<GLsync> _fences;
  uint64_t _generation = gl_generation();
};

}  // namespace engine
