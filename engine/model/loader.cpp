// Turns a checked glTF file into engine nodes: hierarchy, geometry, materials, characters
// and their clips, all converted from glTF's Y-up space to our Z-up space.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "engine/gfx/texture.h"
#include "engine/model/character.h"
#include "engine/model/loader_internal.h"
#include "engine/model/model.h"
#include "engine/scene/geom.h"
#include "util/console.h"
#include "util/fs.h"

namespace engine {

using model_detail::LoadError;
using model_detail::Source;

namespace {

namespace fs = std::filesystem;

// --- Y up to Z up: the proper rotation (x, y, z) -> (x, -z, y) ---

glm::vec3 to_z_up(float x, float y, float z) { return {x, -z, y}; }

// Columns, as glm stores them: file x stays x, file y becomes z and file z becomes -y, which
// agrees with to_z_up.
const glm::mat4& axis() {
  static const glm::mat4 c(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1);
  return c;
}

// A change of basis; the transpose serves as the inverse because axis() is a pure rotation.
// Converting each matrix of a chain therefore gives the same result as converting their product,
// so local transforms can be converted one by one.
glm::mat4 matrix_to_z_up(const glm::mat4& m) { return axis() * m * glm::transpose(axis()); }

Transform node_transform(const tinygltf::Node& n) {
  // A full matrix takes precedence over separate parts. Both glTF and glm store it by columns, so
  // element i goes to column i / 4, row i % 4: element 12 is the x of the translation.
  if (n.matrix.size() == 16) {
    glm::mat4 m;
    for (int i = 0; i < 16; ++i) m[i / 4][i % 4] = static_cast<float>(n.matrix[i]);
    return Transform::from_matrix(matrix_to_z_up(m));
  }
  Transform t;
  if (n.translation.size() == 3)
    t.pos = to_z_up(static_cast<float>(n.translation[0]), static_cast<float>(n.translation[1]),
                    static_cast<float>(n.translation[2]));
  // The file stores (x, y, z, w), while glm's constructor takes w first. The vector part turns
  // like a direction, to (x, -z, y), and w is unchanged because the axis change is a proper
  // rotation.
  if (n.rotation.size() == 4)
    t.quat = glm::normalize(glm::quat(static_cast<float>(n.rotation[3]), static_cast<float>(n.rotation[0]),
                                      -static_cast<float>(n.rotation[2]), static_cast<float>(n.rotation[1])));
  // A scale factor belongs to an axis whichever way that axis points, so y and z trade places
  // without a sign: (1, 2, 3) becomes (1, 3, 2).
  if (n.scale.size() == 3)
    t.scale = {static_cast<float>(n.scale[0]), static_cast<float>(n.scale[2]),
               static_cast<float>(n.scale[1])};
  return t;
}

// An unnamed node is called by its file index, as in "node7". Joints, scene nodes and morph
// characters all take their names from here.
std::string node_name(const tinygltf::Model& m, int i) {
  return m.nodes[i].name.empty() ? "node" + std::to_string(i) : m.nodes[i].name;
}

bool all_finite(const float* v, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Morph target names from the mesh's extras, else the target numbers.
std::vector<std::string> target_names(const tinygltf::Mesh& mesh, size_t targets) {
  std::vector<std::string> names;
  // One branch is a temporary, so the conditional yields a value of its own, and the reference
  // keeps that value alive to the end of the function.
  const auto& names_value =
      mesh.extras.Has("targetNames") ? mesh.extras.Get("targetNames") : tinygltf::Value();
  if (names_value.IsArray() && names_value.ArrayLen() == targets) {
    for (size_t i = 0; i < targets; ++i) {
      const auto& v = names_value.Get(static_cast<int>(i));
      // One unusable name rejects the whole list: stopping early leaves it too short for the size
      // test below.
      if (!v.IsString() || v.Get<std::string>().empty()) break;
      names.push_back(v.Get<std::string>());
    }
    // Names become vertex columns and sliders that are later found by name, so a duplicate would
    // make two targets indistinguishable. In that case all targets are numbered instead.
    if (names.size() == targets && std::set<std::string>(names.begin(), names.end()).size() == targets)
      return names;
  }
  names.clear();
  for (size_t i = 0; i < targets; ++i) names.push_back(std::to_string(i));
  return names;
}

// The largest count over the primitives, so that target_names covers each primitive's targets.
// Zero marks a mesh without morphs.
size_t mesh_targets(const tinygltf::Mesh& mesh) {
  size_t n = 0;
  for (const auto& p : mesh.primitives) n = std::max(n, p.targets.size());
  return n;
}

// A geom with the state of its material. Both are shared by the nodes that use the same mesh with
// the same skin.
struct Built {
  std::shared_ptr<Geom> geom;
  RenderState::Ptr state;
};

// Builds the node tree of one parsed source. The per-node tables come first, then the skins, then
// the characters, then the hierarchy, and each stage reads what the earlier ones left. The source
// is held by reference and must outlive the builder. build() runs once per builder, since a second
// call would append to the skins and durations again.
class Builder {
 public:
  Builder(Source& src, std::string fullpath) : _src(src), _m(src.gltf), _fullpath(std::move(fullpath)) {}
  NodePath build();
  // Counted when a mesh and skin pair is first converted, not for each node that uses it;
  // load_model reports the number.
  int skipped_primitives = 0;

 private:
  // What is gathered for one Character before it is made. The two maps lead from file node numbers
  // to bundle indices, which is how build_clips redirects animation channels. np is filled only
  // for skins, whose meshes are attached below it.
  struct CharacterBuild {
    std::string name;
    std::shared_ptr<PartBundle> bundle;
    std::map<int, int> joint_of_node;
    std::map<int, std::vector<int>> sliders_of_node;  // mesh node -> slider of each target
    NodePath np;
  };

  void add_sliders(CharacterBuild& c, int node);
  void build_skin(int skin);
  std::vector<std::shared_ptr<const AnimClip>> build_clips(const CharacterBuild& c);
  anim::Track track(const tinygltf::AnimationSampler& s, const std::string& path, int width);
  void build_node(int n, const NodePath& parent, const glm::mat4& carried);
  const std::vector<Built>& mesh_geoms(int mesh, int skin);
  Built primitive(const tinygltf::Mesh& mesh, const tinygltf::Primitive& p, int skin,
                  const std::vector<std::string>& names);
  RenderState::Ptr material_state(int material);
  std::shared_ptr<Texture> texture(int index);

  Source& _src;
  const tinygltf::Model& _m;
  std::string _fullpath;
  // Rest matrices by node number, already Z up.
  std::vector<glm::mat4> _local;
  // Set for a node that is a joint of any skin; build_node makes no scene node for those.
  std::vector<char> _is_joint;
  std::vector<int> _order;  // depth-first position of each node
  std::vector<CharacterBuild> _skins;
  std::map<int, CharacterBuild> _morph_chars;  // by node
  // Keyed by mesh and skin, with -1 for no skin. The same mesh needs separate geoms for each,
  // because the skin decides whether joint columns are written and which joint numbers are valid.
  std::map<std::pair<int, int>, std::vector<Built>> _meshes;
  std::map<int, RenderState::Ptr> _materials;
  std::map<int, std::shared_ptr<Texture>> _textures;
  std::vector<float> _anim_durations;
  NodePath _root;
};

// --- textures and materials ---

const std::shared_ptr<TextureStage>& emission_stage() {
  // A function-local static, so every material that has this kind of texture shares one stage
  // object, made on first use.
  static const auto s = TextureStage::make("emission", TextureStage::Mode::emission, 10);
  return s;
}
const std::shared_ptr<TextureStage>& normal_stage() {
  static const auto s = TextureStage::make("normal", TextureStage::Mode::normal, 20);
  return s;
}
const std::shared_ptr<TextureStage>& selector_stage() {
  static const auto s = TextureStage::make("selector", TextureStage::Mode::selector, 30);
  return s;
}
const std::shared_ptr<TextureStage>& orm_stage() {
  // Same name and number as the selector stage but another mode; a material gets one or the other.
  static const auto s = TextureStage::make("selector", TextureStage::Mode::occlusion_metallic_roughness, 30);
  return s;
}

// A filter the file leaves unset arrives as -1 and takes the fallback. The four mipmapped modes
// are not told apart.
Texture::Filter filter_of(int gl, Texture::Filter fallback) {
  switch (gl) {
    case 9728:  // NEAREST
      return Texture::Filter::nearest;
    case 9729:  // LINEAR
      return Texture::Filter::linear;
    case 9984:  // the mipmapped minifications
    case 9985:
    case 9986:
    case 9987:
      return Texture::Filter::trilinear;
    default:
      return fallback;
  }
}

// One value selects clamping and everything else repeats, which is also what glTF prescribes when
// no wrap mode is given.
Texture::Wrap wrap_of(int gl) { return gl == 33071 ? Texture::Wrap::clamp : Texture::Wrap::repeat; }

// Gives null for a negative index and for a texture whose image is not in the source's image map.
// That null is cached as well, and material_state then leaves the stage out.
std::shared_ptr<Texture> Builder::texture(int index) {
  if (index < 0) return nullptr;
  if (auto it = _textures.find(index); it != _textures.end()) return it->second;
  const auto& t = _m.textures[index];
  std::shared_ptr<Texture> tex;
  const auto img = _src.images.find(t.source);
  if (img != _src.images.end()) {
    // Sampler settings live on the texture, so each texture gets its own copy of the image.
    tex = std::make_shared<Texture>(*img->second);
    // The copy starts without the GPU object and counter it took over from the image, since two
    // textures of one image can differ in filter and wrap.
    tex->gpu.reset();
    tex->gpu_modified = 0;
    if (t.sampler >= 0) {
      const auto& s = _m.samplers[t.sampler];
      tex->mag_filter = filter_of(s.magFilter, Texture::Filter::linear);
      // Magnification has no smaller mip levels to blend, so it goes no further than linear.
      if (tex->mag_filter == Texture::Filter::trilinear) tex->mag_filter = Texture::Filter::linear;
      tex->min_filter = filter_of(s.minFilter, Texture::Filter::trilinear);
      tex->wrap_u = wrap_of(s.wrapS);
      tex->wrap_v = wrap_of(s.wrapT);
    } else {
      tex->min_filter = Texture::Filter::trilinear;
    }
  }
  _textures[index] = tex;
  return tex;
}

// Cached by material number, with -1 for primitives that name none, so primitives with the same
// material share one state. with() returns the extended state rather than changing the old one,
// hence the repeated assignments.
RenderState::Ptr Builder::material_state(int index) {
  if (auto it = _materials.find(index); it != _materials.end()) return it->second;
  // glTF's default material where a primitive names none.
  Material mat;
  mat.base_color = glm::vec4(1.0f);
  mat.metallic = 1.0f;
  mat.roughness = 1.0f;
  RenderState::Ptr state = RenderState::empty();
  if (index >= 0) {
    const auto& g = _m.materials[index];
    const auto& pbr = g.pbrMetallicRoughness;
    mat.name = g.name;
    if (pbr.baseColorFactor.size() == 4)
      mat.base_color = glm::vec4(pbr.baseColorFactor[0], pbr.baseColorFactor[1], pbr.baseColorFactor[2],
                                 pbr.baseColorFactor[3]);
    mat.metallic = static_cast<float>(pbr.metallicFactor);
    mat.roughness = static_cast<float>(pbr.roughnessFactor);
    if (g.emissiveFactor.size() == 3)
      mat.emission = glm::vec4(g.emissiveFactor[0], g.emissiveFactor[1], g.emissiveFactor[2], 1.0);
    // Textures that came back null are not added, and a material left with no texture gets no
    // texture attribute at all.
    std::vector<TextureAttrib::Entry> stages;
    if (auto t = texture(pbr.baseColorTexture.index)) stages.push_back({TextureStage::default_stage(), t});
    if (auto t = texture(g.emissiveTexture.index)) stages.push_back({emission_stage(), t});
    if (auto t = texture(g.normalTexture.index)) stages.push_back({normal_stage(), t});
    if (auto t = texture(pbr.metallicRoughnessTexture.index)) {
      // Occlusion packed into the same image's red channel makes it an ORM map.
      const int mr = _m.textures[pbr.metallicRoughnessTexture.index].source;
      // Image numbers are compared, not texture numbers: textures 2 and 5 may use different
      // samplers and still show image 1, which makes it one packed map.
      const bool orm = g.occlusionTexture.index >= 0 && _m.textures[g.occlusionTexture.index].source == mr;
      stages.push_back({orm ? orm_stage() : selector_stage(), t});
    }
    if (!stages.empty()) state = state->with(TextureAttrib::make(std::move(stages)));
    // Opaque materials match neither case and get no attribute. A masked one keeps the fragments
    // whose alpha is at least the cutoff.
    if (g.alphaMode == "BLEND") {
      state = state->with(TransparencyAttrib::make(TransparencyMode::alpha));
    } else if (g.alphaMode == "MASK") {
      state = state->with(
          AlphaTestAttrib::make({AlphaTestMode::greater_equal, static_cast<float>(g.alphaCutoff)}));
    }
    if (g.doubleSided) state = state->with(CullFaceAttrib::make(CullFaceMode::none));
  }
  state = state->with(MaterialAttrib::make(mat));
  _materials[index] = state;
  return state;
}

// --- geometry ---

const std::vector<Built>& Builder::mesh_geoms(int mesh_index, int skin) {
  // The cache is a std::map, whose elements stay put on insertion, so the returned reference
  // remains valid while more meshes are added.
  const auto key = std::make_pair(mesh_index, skin);
  if (auto it = _meshes.find(key); it != _meshes.end()) return it->second;
  const auto& mesh = _m.meshes[mesh_index];
  // Worked out once for the whole mesh, so target t has the same name in each primitive and
  // matches the slider that add_sliders makes for it.
  const auto names = target_names(mesh, mesh_targets(mesh));
  std::vector<Built> out;
  for (const auto& p : mesh.primitives) {
    // A negative mode means the file named none, which glTF reads as 4, a triangle list. 5 and 6
    // are strips and fans; points and lines are counted and left out.
    const int mode = p.mode < 0 ? 4 : p.mode;
    if (mode < 4 || mode > 6) {
      ++skipped_primitives;
      continue;
    }
    Built b = primitive(mesh, p, skin, names);
    if (b.geom) out.push_back(std::move(b));
  }
  return _meshes[key] = std::move(out);
}

// Makes one geom: checks the accessors, turns the indices into a triangle list, lays out the
// vertex format and then fills it column by column. Inconsistent data throws LoadError, which ends
// the load of the whole model and not just this primitive.
Built Builder::primitive(const tinygltf::Mesh& mesh, const tinygltf::Primitive& p, int skin,
                         const std::vector<std::string>& names) {
  const auto attr = [&](const char* name) {
    const auto it = p.attributes.find(name);
    return it == p.attributes.end() ? -1 : it->second;
  };
  const int position = attr("POSITION");
  if (position < 0) throw LoadError("mesh " + mesh.name + " has a primitive without positions");
  const size_t rows = _m.accessors[position].count;
  if (accessor_components(_src, position) != 3) throw LoadError("positions are not three-component");
  std::vector<float> pos = accessor_floats(_src, position);
  // Every attribute of a primitive describes the same rows.
  const auto rows_of = [&](int a, int comps_min, int comps_max, const char* what) {
    // An absent attribute gives false, while a malformed one throws instead of being dropped
    // silently. The equal row count is what lets the loops below index every attribute by the same
    // r.
    if (a < 0) return false;
    const int c = accessor_components(_src, a);
    if (_m.accessors[a].count != rows)
      throw LoadError(std::string(what) + " count differs from the positions'");
    if (c < comps_min || c > comps_max) throw LoadError(std::string(what) + " has the wrong element type");
    return true;
  };
  const int normal = rows_of(attr("NORMAL"), 3, 3, "NORMAL") ? attr("NORMAL") : -1;
  const int tangent = rows_of(attr("TANGENT"), 4, 4, "TANGENT") ? attr("TANGENT") : -1;
  const int uv0 = rows_of(attr("TEXCOORD_0"), 2, 2, "TEXCOORD_0") ? attr("TEXCOORD_0") : -1;
  const int uv1 = rows_of(attr("TEXCOORD_1"), 2, 2, "TEXCOORD_1") ? attr("TEXCOORD_1") : -1;
  const int color = rows_of(attr("COLOR_0"), 3, 4, "COLOR_0") ? attr("COLOR_0") : -1;
  // The node must name a skin and the primitive must have the first set of both attributes.
  // Otherwise the joint data is ignored and the geom is built without joint columns.
  const bool skinned = skin >= 0 && attr("JOINTS_0") >= 0 && attr("WEIGHTS_0") >= 0;
  const bool morphed = !p.targets.empty();

  // Indices, with strips and fans made triangles.
  std::vector<uint32_t> index;
  if (p.indices >= 0) {
    if (accessor_components(_src, p.indices) != 1) throw LoadError("indices are not scalars");
    index = accessor_uints(_src, p.indices);
  } else {
    // Without indices the vertices are used in file order, as if the list 0, 1, 2, ... had been
    // given.
    index.resize(rows);
    for (size_t i = 0; i < rows; ++i) index[i] = static_cast<uint32_t>(i);
  }
  // Checked once here, because the generated normals use these numbers as array positions without
  // another test.
  for (uint32_t i : index)
    if (i >= rows)
      throw LoadError("index " + std::to_string(i) + " is past the " + std::to_string(rows) + " vertices");
  const int mode = p.mode < 0 ? 4 : p.mode;
  std::vector<uint32_t> tris;
  if (mode == 4) {
    // Drops an incomplete last triangle: 8 indices keep 8 / 3 * 3 = 6.
    tris.assign(index.begin(), index.begin() + static_cast<std::ptrdiff_t>(index.size() / 3 * 3));
  } else {
    // Each index from the third on completes one triangle, so 5 indices give 3 triangles and fewer
    // than 3 give none.
    for (size_t i = 2; i < index.size(); ++i) {
      if (mode == 5) {
        // A strip alternates its winding, so odd steps swap the first two corners to keep all
        // faces on the same side. Indices 0, 1, 2, 3 give (0, 1, 2) and then (2, 1, 3).
        const bool odd = (i % 2) == 1;
        tris.insert(tris.end(), {index[odd ? i - 1 : i - 2], index[odd ? i - 2 : i - 1], index[i]});
      } else {
        tris.insert(tris.end(), {index[0], index[i - 1], index[i]});
      }
    }
  }

  // The vertex format: plain columns, joint columns, morph deltas in slider order.
  VertexArrayFormat a0;
  // Position and normal columns are always present, since missing normals are computed. The others
  // exist only if the file has them, and each put further down must be under the same condition as
  // its column here.
  a0.add_column("vertex", 3, NumericType::float32, ColumnContents::point);
  a0.add_column("normal", 3, NumericType::float32, ColumnContents::normal);
  if (uv0 >= 0) a0.add_column("texcoord", 2, NumericType::float32, ColumnContents::texcoord);
  if (uv1 >= 0) a0.add_column("texcoord.1", 2, NumericType::float32, ColumnContents::texcoord);
  if (color >= 0) a0.add_column("color", 4, NumericType::float32, ColumnContents::color);
  if (tangent >= 0) a0.add_column("tangent", 4, NumericType::float32, ColumnContents::other);
  std::vector<VertexArrayFormat> arrays{a0};
  // Joint columns get the second array, and the skinning block below writes to array 1 on that
  // assumption.
  if (skinned) {
    VertexArrayFormat a1;
    // Floats: the shaders declare `in vec4 transform_index`, which integer columns do not feed.
    a1.add_column(TRANSFORM_INDEX_COLUMN, 4, NumericType::float32, ColumnContents::other);
    a1.add_column(TRANSFORM_WEIGHT_COLUMN, 4, NumericType::float32, ColumnContents::other);
    arrays.push_back(a1);
  }
  // The slot depends on the skin: morph deltas are in array 2 when joint columns took array 1, and
  // in array 1 otherwise.
  int morph_array = -1;
  if (morphed) {
    morph_array = static_cast<int>(arrays.size());
    VertexArrayFormat a2;
    for (size_t t = 0; t < p.targets.size(); ++t) {
      a2.add_column(std::string(MORPH_VERTEX_PREFIX) + names[t], 3, NumericType::float32,
                    ColumnContents::other);
      a2.add_column(std::string(MORPH_NORMAL_PREFIX) + names[t], 3, NumericType::float32,
                    ColumnContents::other);
    }
    arrays.push_back(a2);
  }
  auto format = VertexFormat::make(arrays);
  auto data = std::make_shared<VertexData>(mesh.name, format);
  data->set_num_rows(rows);

  // Spreads tightly packed floats over an interleaved array. stride_in counts floats between input
  // rows, while the column offset and the array's stride count bytes.
  const auto put = [&](int array, const VertexColumn& col, const float* values, int width, size_t stride_in) {
    std::byte* base = data->array_bytes(array).data();
    const size_t stride = static_cast<size_t>(format->arrays()[array].stride());
    for (size_t r = 0; r < rows; ++r)
      std::memcpy(base + r * stride + col.offset, values + r * stride_in, sizeof(float) * width);
  };
  const auto column = [&](const char* name) { return *format->find(name)->column; };

  // A single NaN here would spread through the generated normals to the other vertices of its
  // triangles.
  if (!all_finite(pos.data(), pos.size())) throw LoadError("positions are not finite");
  for (size_t r = 0; r < rows; ++r) {
    const glm::vec3 v = to_z_up(pos[3 * r], pos[3 * r + 1], pos[3 * r + 2]);
    std::copy_n(&v[0], 3, &pos[3 * r]);
  }
  put(0, column("vertex"), pos.data(), 3, 3);
  std::vector<float> nrm;
  if (normal >= 0) {
    nrm = accessor_floats(_src, normal);
    for (size_t r = 0; r < rows; ++r) {
      const glm::vec3 v = to_z_up(nrm[3 * r], nrm[3 * r + 1], nrm[3 * r + 2]);
      std::copy_n(&v[0], 3, &nrm[3 * r]);
    }
  } else {
    // No normals in the file: smooth ones from the faces, weighted by their area.
    nrm.assign(3 * rows, 0.0f);
    // The cross product is twice as long as the triangle's area, so adding it up without
    // normalising gives the weighting. Positions are already Z up, so these normals need no
    // conversion.
    for (size_t t = 0; t + 2 < tris.size(); t += 3) {
      const glm::vec3 a(pos[3 * tris[t]], pos[3 * tris[t] + 1], pos[3 * tris[t] + 2]);
      const glm::vec3 b(pos[3 * tris[t + 1]], pos[3 * tris[t + 1] + 1], pos[3 * tris[t + 1] + 2]);
      const glm::vec3 c(pos[3 * tris[t + 2]], pos[3 * tris[t + 2] + 1], pos[3 * tris[t + 2] + 2]);
      const glm::vec3 n = glm::cross(b - a, c - a);
      for (int k = 0; k < 3; ++k)
        for (int e = 0; e < 3; ++e) nrm[3 * tris[t + k] + e] += n[e];
    }
    for (size_t r = 0; r < rows; ++r) {
      glm::vec3 n(nrm[3 * r], nrm[3 * r + 1], nrm[3 * r + 2]);
      const float len = glm::length(n);
      // A vertex used by no triangle, or only by flat ones, has a zero sum; it gets an upward
      // normal instead of a division by zero.
      n = len > 0.0f ? n / len : glm::vec3(0, 0, 1);
      std::copy_n(&n[0], 3, &nrm[3 * r]);
    }
  }
  put(0, column("normal"), nrm.data(), 3, 3);
  for (const auto& [acc, name] : {std::pair{uv0, "texcoord"}, std::pair{uv1, "texcoord.1"}}) {
    if (acc < 0) continue;
    std::vector<float> uv = accessor_floats(_src, acc);
    // glTF puts v = 0 at the image's top row, we put it at the bottom row.
    for (size_t r = 0; r < rows; ++r) uv[2 * r + 1] = 1.0f - uv[2 * r + 1];
    put(0, column(name), uv.data(), 2, 2);
  }
  if (color >= 0) {
    const int comps = accessor_components(_src, color);
    const std::vector<float> c = accessor_floats(_src, color);
    // Filled with ones, so a color with three components ends up with alpha 1.
    std::vector<float> rgba(4 * rows, 1.0f);
    for (size_t r = 0; r < rows; ++r)
      for (int k = 0; k < comps; ++k) rgba[4 * r + k] = c[r * comps + k];
    put(0, column("color"), rgba.data(), 4, 4);
  }
  if (tangent >= 0) {
    std::vector<float> t = accessor_floats(_src, tangent);
    for (size_t r = 0; r < rows; ++r) {
      // Only the first three floats are a direction; the fourth is a sign and stays as read.
      const glm::vec3 v = to_z_up(t[4 * r], t[4 * r + 1], t[4 * r + 2]);
      std::copy_n(&v[0], 3, &t[4 * r]);
    }
    put(0, column("tangent"), t.data(), 4, 4);
  }
  if (skinned) {
    const size_t joints = _m.skins[skin].joints.size();
    // The four largest influences over every joint set, renormalised.
    std::vector<std::pair<float, uint32_t>> influence;
    std::vector<std::vector<std::pair<float, uint32_t>>> per_row(rows);
    // Reads on until either half of a pair is absent. Two sets give a vertex up to eight
    // influences, which are cut down afterwards.
    for (int set = 0;; ++set) {
      const int j = attr(("JOINTS_" + std::to_string(set)).c_str());
      const int w = attr(("WEIGHTS_" + std::to_string(set)).c_str());
      if (j < 0 || w < 0) break;
      rows_of(j, 4, 4, "JOINTS");
      rows_of(w, 4, 4, "WEIGHTS");
      const std::vector<uint32_t> ji = accessor_uints(_src, j);
      const std::vector<float> wi = accessor_floats(_src, w);
      for (size_t r = 0; r < rows; ++r)
        for (int k = 0; k < 4; ++k) {
          const float weight = wi[4 * r + k];
          // Written this way round so that NaN is skipped along with zero and negative weights.
          // The joint number of an unused slot is then not checked either.
          if (!(weight > 0.0f)) continue;
          const uint32_t joint = ji[4 * r + k];
          if (joint >= joints)
            throw LoadError("joint " + std::to_string(joint) + " is past the skin's " +
                            std::to_string(joints));
          auto& list = per_row[r];
          auto same =
              std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.second == joint; });
          // A vertex may list one joint more than once. Merging before the cut keeps that joint
          // from taking up several of the four places.
          if (same != list.end()) {
            same->first += weight;
          } else {
            list.emplace_back(weight, joint);
          }
        }
    }
    std::vector<float> idx(4 * rows, 0.0f);
    std::vector<float> wgt(4 * rows, 0.0f);
    for (size_t r = 0; r < rows; ++r) {
      auto& list = per_row[r];
      // Stable, so influences of equal weight keep the file's order, and the same four survive on
      // each load.
      std::stable_sort(list.begin(), list.end(),
                       [](const auto& a, const auto& b) { return a.first > b.first; });
      if (list.size() > 4) list.resize(4);
      // Weights 0.4, 0.2, 0.2, 0.1, 0.1 lose the last; the rest sum to 0.9, and the first becomes
      // 0.44. A row without influences never enters the dividing loop and keeps four zero weights.
      float total = 0.0f;
      for (const auto& e : list) total += e.first;
      for (size_t k = 0; k < list.size(); ++k) {
        // The number is a position in the skin's joint list, which is also the palette row,
        // because build_skin fills the palette in that order.
        idx[4 * r + k] = static_cast<float>(list[k].second);
        wgt[4 * r + k] = list[k].first / total;
      }
    }
    put(1, column(TRANSFORM_INDEX_COLUMN), idx.data(), 4, 4);
    put(1, column(TRANSFORM_WEIGHT_COLUMN), wgt.data(), 4, 4);
  }
  if (morphed) {
    for (size_t t = 0; t < p.targets.size(); ++t) {
      for (const auto& [key, prefix] :
           {std::pair{"POSITION", MORPH_VERTEX_PREFIX}, std::pair{"NORMAL", MORPH_NORMAL_PREFIX}}) {
        const auto it = p.targets[t].find(key);
        if (it == p.targets[t].end()) continue;
        rows_of(it->second, 3, 3, "morph target");
        std::vector<float> d = accessor_floats(_src, it->second);
        for (size_t r = 0; r < rows; ++r) {
          // Deltas are differences of positions or normals, and the axis change is linear with no
          // offset, so they convert like the vectors themselves.
          const glm::vec3 v = to_z_up(d[3 * r], d[3 * r + 1], d[3 * r + 2]);
          std::copy_n(&v[0], 3, &d[3 * r]);
        }
        const std::string name = std::string(prefix) + names[t];
        put(morph_array, *format->find(name)->column, d.data(), 3, 3);
      }
    }
  }
  // The engine path poses these rows on the CPU, so their RAM copy stays.
  data->keep_ram = skinned || morphed;
  auto geom = std::make_shared<Geom>(data);
  // With 65535 rows the highest index is 65534, so 0xffff, which graphics APIs can treat as a
  // strip restart, does not occur in the short form.
  if (rows <= 0xffff) {
    geom->set_indices(std::vector<uint16_t>(tris.begin(), tris.end()));
  } else {
    geom->set_indices(std::move(tris));
  }
  geom->keep_ram = data->keep_ram;
  return {geom, material_state(p.material)};
}

// --- characters ---

void Builder::add_sliders(CharacterBuild& c, int node) {
  // Meshes under one skin share sliders by name: if two of them have a target "smile", both map to
  // one slider, and its rest value comes from the mesh added first. The map kept for the node
  // leads from target number to slider.
  const auto& mesh = _m.meshes[_m.nodes[node].mesh];
  const auto names = target_names(mesh, mesh_targets(mesh));
  std::vector<int> map;
  for (size_t t = 0; t < names.size(); ++t) {
    int s = c.bundle->find_slider(names[t]);
    if (s < 0) {
      s = static_cast<int>(c.bundle->sliders.size());
      // The mesh may list fewer weights than it has targets, or none; the remaining sliders rest
      // at 0, and so does one whose weight is not finite.
      const float rest = t < mesh.weights.size() ? static_cast<float>(mesh.weights[t]) : 0.0f;
      c.bundle->sliders.push_back({names[t], std::isfinite(rest) ? rest : 0.0f});
    }
    map.push_back(s);
  }
  c.sliders_of_node[node] = std::move(map);
}

// Makes the bundle of one skin: joints in depth-first order, the palette in file order, then the
// sliders of the morph meshes that use it. It relies on the tables build() fills first. The result
// is appended, so skins must be built in file order for _skins[i] to be skin i.
void Builder::build_skin(int index) {
  const auto& skin = _m.skins[index];
  CharacterBuild c;
  c.name = !skin.name.empty() ? skin.name
           : skin.skeleton >= 0 && skin.skeleton < static_cast<int>(_m.nodes.size())
               ? node_name(_m, skin.skeleton)
               : "skin" + std::to_string(index);
  c.bundle = std::make_shared<PartBundle>();
  c.bundle->name = c.name;
  std::set<int> members(skin.joints.begin(), skin.joints.end());
  std::vector<int> joints(members.begin(), members.end());
  // A parent gets its number before its children, which is why the parent lookup in the loop finds
  // an entry that already exists.
  std::sort(joints.begin(), joints.end(), [&](int a, int b) { return _order[a] < _order[b]; });
  for (int n : joints) {
    CharacterJoint j;
    j.name = node_name(_m, n);
    j.rest = node_transform(_m.nodes[n]);
    int q = _src.parent[n];
    glm::mat4 offset(1.0f);
    // Climbs to the nearest ancestor that is a joint of this same skin and puts each node passed
    // on the left, so the outermost applies last. With joint A, plain node P and joint B below it,
    // B gets P's matrix. A root joint collects everything up to the top of its tree.
    while (q >= 0 && !members.count(q)) {
      offset = _local[q] * offset;
      q = _src.parent[q];
    }
    j.offset = offset;
    j.parent = q >= 0 ? c.joint_of_node.at(q) : -1;
    c.joint_of_node[n] = static_cast<int>(c.bundle->joints.size());
    c.bundle->joints.push_back(std::move(j));
  }
  std::vector<float> ibm;
  if (skin.inverseBindMatrices >= 0) {
    const auto& a = _m.accessors[skin.inverseBindMatrices];
    if (accessor_components(_src, skin.inverseBindMatrices) != 16 || a.componentType != 5126)
      throw LoadError("skin " + std::to_string(index) + " inverse binds are not float matrices");
    // Extra matrices are tolerated, but with fewer than one per joint the loop below would read
    // past the end.
    if (a.count < skin.joints.size())
      throw LoadError("skin " + std::to_string(index) + " has too few inverse binds");
    ibm = accessor_floats(_src, skin.inverseBindMatrices);
    if (!all_finite(ibm.data(), ibm.size()))
      throw LoadError("skin " + std::to_string(index) + " inverse binds are not finite");
  }
  // Vertices number joints by their place in the file's list, while the bundle has them sorted. If
  // the list is {5, 3} and node 3 is the parent, node 3 is joint 0, node 5 is joint 1, and
  // palette_joints becomes {1, 0}.
  for (size_t i = 0; i < skin.joints.size(); ++i) {
    // Stays the identity if the skin gives no matrices, as glTF prescribes.
    glm::mat4 m(1.0f);
    if (!ibm.empty())
      for (int k = 0; k < 16; ++k) m[k / 4][k % 4] = ibm[16 * i + k];
    c.bundle->palette_joints.push_back(c.joint_of_node.at(skin.joints[i]));
    c.bundle->inverse_binds.push_back(matrix_to_z_up(m));
  }
  for (size_t n = 0; n < _m.nodes.size(); ++n)
    if (_m.nodes[n].skin == index && _m.nodes[n].mesh >= 0 && mesh_targets(_m.meshes[_m.nodes[n].mesh]) > 0)
      add_sliders(c, static_cast<int>(n));
  _skins.push_back(std::move(c));
}

// Copies one sampler into a Track, with lengths and values checked so that sampling needs no tests
// of its own. The width is 3, or 4 for rotations, or the number of targets for weights, which need
// no axis conversion.
anim::Track Builder::track(const tinygltf::AnimationSampler& s, const std::string& path, int width) {
  anim::Track t;
  t.width = width;
  t.rotation = path == "rotation";
  // Any other text counts as linear, which is glTF's default.
  t.interpolation = s.interpolation == "STEP"          ? anim::Interpolation::step
                    : s.interpolation == "CUBICSPLINE" ? anim::Interpolation::cubic_spline
                                                       : anim::Interpolation::linear;
  if (accessor_components(_src, s.input) != 1) throw LoadError("key times are not scalars");
  t.times = accessor_floats(_src, s.input);
  // Two keys may share a time, which makes an instant jump; linear_factor copes with the zero
  // span.
  for (size_t i = 0; i < t.times.size(); ++i)
    if (!std::isfinite(t.times[i]) || (i > 0 && t.times[i] < t.times[i - 1]))
      throw LoadError("key times are not finite and ascending");
  std::vector<float> v = accessor_floats(_src, s.output);
  // A cubic key has an in-tangent, a value and an out-tangent, so 4 keys of width 3 need 4 * 3 * 3
  // = 36 floats.
  const size_t groups = t.interpolation == anim::Interpolation::cubic_spline ? 3 : 1;
  if (v.size() != t.times.size() * groups * static_cast<size_t>(width))
    throw LoadError("animation " + path + " output does not match its key times");
  if (!all_finite(v.data(), v.size())) throw LoadError("animation values are not finite");
  // Counts groups of floats rather than keys, so the tangents of a cubic spline are converted
  // together with the values.
  const size_t n = v.size() / static_cast<size_t>(width);
  for (size_t k = 0; k < n; ++k) {
    float* e = &v[k * width];
    if (path == "translation") {
      const glm::vec3 c = to_z_up(e[0], e[1], e[2]);
      std::copy_n(&c[0], 3, e);
    } else if (path == "rotation") {
      // Changes to the (w, x, y, z) order of Track with the same turn as in node_transform. All
      // four are read first because the writes overlap them.
      const float x = e[0], y = e[1], z = e[2], w = e[3];
      e[0] = w;
      e[1] = x;
      e[2] = -z;
      e[3] = y;
    } else if (path == "scale") {
      std::swap(e[1], e[2]);
    }
  }
  t.values = std::move(v);
  return t;
}

// Reduces each animation to the channels that drive this character; an animation without any gives
// no clip. One file animation can thus become separate clips on several characters, with the same
// name and file index.
std::vector<std::shared_ptr<const AnimClip>> Builder::build_clips(const CharacterBuild& c) {
  std::vector<std::shared_ptr<const AnimClip>> clips;
  for (size_t ai = 0; ai < _m.animations.size(); ++ai) {
    const auto& a = _m.animations[ai];
    auto clip = std::make_shared<AnimClip>();
    clip->name = a.name.empty() ? "anim" + std::to_string(ai) : a.name;
    clip->file_index = static_cast<int>(ai);
    // The length of the whole animation rather than of this character's tracks, so the clips it
    // yields on different characters have equal length.
    clip->duration = _anim_durations[ai];
    for (const auto& ch : a.channels) {
      if (ch.target_node < 0) continue;
      const auto& s = a.samplers[ch.sampler];
      const std::string& path = ch.target_path;
      if (path == "weights") {
        // The width handed to track is the target count of the node's mesh, so a weights channel
        // of another size fails the length check there.
        const auto it = c.sliders_of_node.find(ch.target_node);
        if (it == c.sliders_of_node.end() || it->second.empty()) continue;
        clip->sliders.push_back({it->second, track(s, path, static_cast<int>(it->second.size()))});
      } else if (path == "translation" || path == "rotation" || path == "scale") {
        const auto it = c.joint_of_node.find(ch.target_node);
        if (it == c.joint_of_node.end()) continue;  // plain nodes: rigid clips read those
        // Translation, rotation and scale arrive as separate channels in no fixed order, and are
        // gathered into one entry per joint.
        auto jt = std::find_if(clip->joints.begin(), clip->joints.end(),
                               [&](const auto& e) { return e.joint == it->second; });
        if (jt == clip->joints.end()) {
          clip->joints.push_back({it->second, {}, {}, {}});
          jt = clip->joints.end() - 1;
        }
        anim::Track t = track(s, path, path == "rotation" ? 4 : 3);
        (path == "translation" ? jt->translation
         : path == "rotation"  ? jt->rotation
                               : jt->scale) = std::move(t);
      }
    }
    if (clip->joints.empty() && clip->sliders.empty()) continue;
    // A later animation of the same name replaces an earlier one.
    auto same =
        std::find_if(clips.begin(), clips.end(), [&](const auto& e) { return e->name == clip->name; });
    if (same != clips.end()) {
      *same = std::move(clip);
    } else {
      clips.push_back(std::move(clip));
    }
  }
  return clips;
}

// --- the hierarchy ---

void Builder::build_node(int n, const NodePath& parent, const glm::mat4& carried) {
  // Makes the scene node for one file node, then its children. carried is the product of the rest
  // matrices of joints skipped since the parent, or the identity if there were none.
  const auto& node = _m.nodes[n];
  if (_is_joint[n]) {
    // Joints live in their characters; what hangs below one keeps its rest place.
    for (int c : node.children) build_node(c, parent, carried * _local[n]);
    return;
  }
  const std::string name = node_name(_m, n);
  // With nothing carried, the node's own transform is used directly instead of going through a
  // matrix and being taken apart again.
  const Transform local =
      carried == glm::mat4(1.0f) ? node_transform(node) : Transform::from_matrix(carried * _local[n]);
  NodePath np;
  if (node.mesh >= 0 && node.skin >= 0) {
    // A skinned mesh is posed in its character's space; its own transform does not apply.
    const auto& geoms = mesh_geoms(node.mesh, node.skin);
    auto payload = std::make_unique<GeomNode>();
    for (const auto& b : geoms) payload->add_geom(b.geom, b.state);
    // build() attached the skin's character before the walk began, so np is valid here.
    np = _skins[node.skin].np.attach_new_node(std::move(payload), name);
  } else if (node.mesh >= 0 && mesh_targets(_m.meshes[node.mesh]) > 0) {
    // The entry exists because build() made one for each node that passes this same test. The
    // character takes the node's place and transform, and the geoms hang below it, since a
    // Character poses the geoms under it.
    CharacterBuild& c = _morph_chars.at(n);
    auto character = std::make_unique<Character>(c.bundle, build_clips(c));
    np = parent.attach_new_node(std::move(character), name);
    np.set_transform(local);
    auto payload = std::make_unique<GeomNode>();
    for (const auto& b : mesh_geoms(node.mesh, -1)) payload->add_geom(b.geom, b.state);
    np.attach_new_node(std::move(payload), name);
  } else if (node.mesh >= 0) {
    auto payload = std::make_unique<GeomNode>();
    for (const auto& b : mesh_geoms(node.mesh, -1)) payload->add_geom(b.geom, b.state);
    np = parent.attach_new_node(std::move(payload), name);
    np.set_transform(local);
  } else {
    np = parent.attach_new_node(name);
    np.set_transform(local);
  }
  // Carrying ends here, because the children are placed relative to np.
  for (int c : node.children) build_node(c, np, glm::mat4(1.0f));
}

// The order of the stages matters: skins need the matrices and depth-first positions, clips need
// the durations, and the final walk needs the characters.
NodePath Builder::build() {
  const size_t count = _m.nodes.size();
  _local.resize(count);
  for (size_t i = 0; i < count; ++i) _local[i] = node_transform(_m.nodes[i]).matrix();
  _is_joint.assign(count, 0);
  for (const auto& s : _m.skins)
    for (int j : s.joints) _is_joint[j] = 1;
  // Depth-first order over the whole forest: scene roots first, then any other root.
  _order.assign(count, 0);
  int next = 0;
  std::vector<int> tops = _src.roots;
  // Joints may lie outside the scene's own trees and still need a position for sorting, so
  // leftover roots are numbered too.
  for (size_t i = 0; i < count; ++i)
    if (_src.parent[i] < 0 && std::find(tops.begin(), tops.end(), static_cast<int>(i)) == tops.end())
      tops.push_back(static_cast<int>(i));
  for (int r : tops) {
    std::vector<int> stack{r};
    while (!stack.empty()) {
      const int n = stack.back();
      stack.pop_back();
      _order[n] = next++;
      const auto& ch = _m.nodes[n].children;
      // Pushed in reverse so that the first child is popped first. Node 0 with children 1 and 2
      // pushes 2, then 1, and 1 gets the lower position, as in a recursive walk.
      for (auto it = ch.rbegin(); it != ch.rend(); ++it) stack.push_back(*it);
    }
  }
  for (const auto& a : _m.animations) {
    float d = 0.0f;
    for (const auto& ch : a.channels) {
      const auto& in = _m.accessors[a.samplers[ch.sampler].input];
      // The accessor's stated maximum saves reading the key times; without a finite one they are
      // scanned. The duration is the latest key over all channels and never below 0.
      if (!in.maxValues.empty() && std::isfinite(in.maxValues[0])) {
        d = std::max(d, static_cast<float>(in.maxValues[0]));
      } else {
        const auto times = accessor_floats(_src, a.samplers[ch.sampler].input);
        for (float t : times)
          if (std::isfinite(t)) d = std::max(d, t);
      }
    }
    _anim_durations.push_back(d);
  }

  _root = NodePath(std::make_shared<Node>(fs::path(_fullpath).filename().string()));
  _root.node()->set_payload(std::make_unique<ModelRoot>(_fullpath));
  for (size_t s = 0; s < _m.skins.size(); ++s) build_skin(static_cast<int>(s));
  // Runs after all the bundles are built, and stores np in place for build_node to attach skinned
  // meshes under.
  for (auto& c : _skins) {
    auto character = std::make_unique<Character>(c.bundle, build_clips(c));
    c.np = _root.attach_new_node(std::move(character), c.name);
  }
  for (size_t n = 0; n < count; ++n) {
    const auto& node = _m.nodes[n];
    // Must match the morph case of build_node, which looks its character up by node number. These
    // characters have no joints, so build_clips gives them weights channels only.
    if (node.mesh >= 0 && node.skin < 0 && !_is_joint[n] && mesh_targets(_m.meshes[node.mesh]) > 0) {
      CharacterBuild c;
      c.name = node_name(_m, static_cast<int>(n));
      c.bundle = std::make_shared<PartBundle>();
      c.bundle->name = c.name;
      add_sliders(c, static_cast<int>(n));
      _morph_chars.emplace(static_cast<int>(n), std::move(c));
    }
  }
  // Only the scene's roots become nodes; the other trees were walked for their order alone.
  for (int r : _src.roots) build_node(r, _root, glm::mat4(1.0f));
  return _root;
}

// --- the cache ---

// Where a model file lies and which version of it is there.
struct Located {
  fs::path full;
  // The resolved path as text, so different spellings of a path, or links to it, lead to one cache
  // entry.
  std::string key;
  int64_t stamp = 0;
  uintmax_t size = 0;
};

Located locate(const fs::path& path) {
  std::error_code ec;
  Located at;
  // canonical() fails for a path that does not exist, so a missing file is reported here.
  at.full = fs::canonical(fs::absolute(path, ec), ec);
  if (ec) throw LoadError(ec.message());
  if (!fs::is_regular_file(at.full, ec)) throw LoadError("not a file");
  std::string ext = at.full.extension().string();
  // tolower takes values in the unsigned char range; a plain char can be negative for bytes
  // outside ASCII.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext != ".gltf" && ext != ".glb") throw LoadError("not a .gltf or .glb file");
  const auto mtime = fs::last_write_time(at.full, ec).time_since_epoch();
  at.size = fs::file_size(at.full, ec);
  if (ec) throw LoadError(ec.message());
  // Time and size together identify a version of the file; if either differs, the cached model is
  // out of date.
  at.stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(mtime).count();
  at.key = at.full.string();
  return at;
}

// External files stay inside the assets root for a model inside it, else in its folder.
fs::path boundary_of(const fs::path& full, const fs::path& root) {
  // With root /assets, a model /assets/props/a.gltf may reach anything under /assets, while
  // /tmp/a.gltf is held to /tmp. The model's folder is also the answer when the root is empty or
  // cannot be resolved.
  fs::path boundary = full.parent_path();
  if (root.empty()) return boundary;
  std::error_code ec;
  const fs::path r = fs::weakly_canonical(fs::absolute(root, ec), ec);
  if (ec) return boundary;
  auto a = full.begin();
  for (auto b = r.begin(); b != r.end(); ++b, ++a)
    if (!b->empty() && (a == full.end() || *a != *b)) return boundary;
  return r;
}

// The master copy for one version of a file. load_model hands out results of copy_to, not this
// node.
struct CacheEntry {
  int64_t mtime = 0;
  uintmax_t size = 0;
  NodePath model;  // touched on the main thread only
};

// A file read ahead of its first load; empty when the read failed, which the load reports.
struct Ahead {
  int64_t mtime = 0;
  uintmax_t size = 0;
  // Shared, so load_model can take a copy under the lock, erase the entry and still use the
  // result.
  std::shared_future<std::shared_ptr<Source>> source;
};

struct Cache {
  std::mutex mutex;  // guards both maps; the built models themselves stay on the main thread
  std::unordered_map<std::string, CacheEntry> built;
  std::unordered_map<std::string, Ahead> ahead;
};

Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

void clear_model_cache() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.built.clear();
  // This does not stop a read in progress: its promise lives in the reading call, which finishes
  // and sets a value that nobody collects.
  c.ahead.clear();
}

// Parses a file and leaves the result for load_model; no nodes are made here. The entry is
// registered before reading starts, so a second call for the same version returns at once, and the
// slow part runs without the lock.
void read_model_ahead(const fs::path& path, const fs::path& root) {
  auto& c = cache();
  Located at;
  std::promise<std::shared_ptr<Source>> promise;
  try {
    at = locate(path);
    std::lock_guard lock(c.mutex);
    const auto b = c.built.find(at.key);
    if (b != c.built.end() && b->second.mtime == at.stamp && b->second.size == at.size) return;
    const auto a = c.ahead.find(at.key);
    if (a != c.ahead.end() && a->second.mtime == at.stamp && a->second.size == at.size) return;
    // The limit holds back new files only. An outdated entry for this same file is replaced even
    // when the map is full, because that does not make it grow.
    if (c.ahead.size() >= MODEL_READS_AHEAD && a == c.ahead.end()) return;
    c.ahead[at.key] = {at.stamp, at.size, promise.get_future().share()};
  } catch (const std::exception&) {
    return;  // the load says why
  }
  std::shared_ptr<Source> src;
  try {
    src = model_detail::read_source(at.full, boundary_of(at.full, root));
  } catch (const std::exception&) {
  }
  // Set even after a failed read, with null. A promise destroyed without a value would make get()
  // throw its own error, and load_model would report that instead of the real cause.
  promise.set_value(std::move(src));
}

// Serves a copy from the cache if the file's version matches, otherwise parses or picks up a read
// ahead, builds, caches and copies. Failures do not escape as exceptions: the result is an empty
// NodePath.
NodePath load_model(const fs::path& path, const fs::path& root, std::string* why) {
  const std::string shown = util::path_text(path);
  try {
    const Located at = locate(path);
    auto& c = cache();
    std::shared_future<std::shared_ptr<Source>> ahead;
    {
      std::lock_guard lock(c.mutex);
      if (auto it = c.built.find(at.key);
          it != c.built.end() && it->second.mtime == at.stamp && it->second.size == at.size)
        return it->second.model.copy_to(NodePath());
      if (auto it = c.ahead.find(at.key); it != c.ahead.end()) {
        // The entry goes in either case: a matching one is used up by this load, and an outdated
        // one is of no more use.
        if (it->second.mtime == at.stamp && it->second.size == at.size) ahead = it->second.source;
        c.ahead.erase(it);
      }
    }
    // A read still under way is not waited for: its thread may be kept off the processor by
    // busier ones, and reading here costs no more than a load without the read ahead.
    std::shared_ptr<Source> src;
    if (ahead.valid() && ahead.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
      src = ahead.get();
    // Reached without a read ahead, with one still running and after a failed one. In the last
    // case reading again brings up the error for the caller.
    if (!src) src = model_detail::read_source(at.full, boundary_of(at.full, root));
    Builder builder(*src, util::path_text(at.full));
    NodePath model = builder.build();
    if (builder.skipped_primitives > 0)
      util::say(fmt::format("[model] {}: skipped {} line or point primitive(s)", shown,
                            builder.skipped_primitives));
    {
      std::lock_guard lock(c.mutex);
      // The version was taken before the file was read, so a file changed during the read will not
      // match next time and is loaded again.
      c.built[at.key] = {at.stamp, at.size, model};
    }
    return model.copy_to(NodePath());
  } catch (const std::exception& e) {
    // With a string to fill, nothing is printed and the report is left to the caller.
    if (why != nullptr)
      *why = e.what();
    else
      util::say(fmt::format("[model] cannot load {}: {}", shown, e.what()));
    return {};
  }
}

}  // namespace engine
