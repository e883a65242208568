// Reading a glTF file as outside input: the container, the file callbacks that keep external
// files inside their folder, images through one checked decoder, and the index and size
// checks that make the rest of the loader safe to trust its data.

#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <system_error>

#include "engine/gfx/texture.h"
#include "engine/model/accessor.h"
#include "engine/model/external.h"
#include "engine/model/loader_internal.h"

namespace engine::model_detail {

namespace fs = std::filesystem;

namespace {

// Reads a whole file into memory, or throws LoadError. The size is compared with MAX_FILE_BYTES
// before the vector is allocated, so an oversized file costs no memory. Both the model file and
// its external files come through here, which is why later casts of a length to `unsigned` fit.
std::vector<unsigned char> read_bytes(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) throw LoadError("cannot read " + path.string() + ": " + ec.message());
  if (size > MAX_FILE_BYTES) throw LoadError(path.filename().string() + " is too large");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw LoadError("cannot open " + path.string());
  std::vector<unsigned char> out(static_cast<size_t>(size));
  // An empty file skips the read and yields an empty vector. A file that shrinks after its size
  // was taken fails here, because read() then delivers fewer bytes than asked for.
  if (size > 0 && !in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size)))
    throw LoadError("cannot read " + path.string());
  return out;
}

// Assembles the value byte by byte, so the result does not depend on the host's byte order or on
// alignment: 02 00 00 00 gives 2. Each byte is widened to uint32_t first, since shifting a
// promoted int left by 24 could reach its sign bit. The caller guarantees four readable bytes.
uint32_t le32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The GLB container checked in full before the parser sees it; returns the length to parse.
size_t check_glb(const std::vector<unsigned char>& b) {
  // Twenty bytes cover the 12-byte file header and the 8-byte header of the first chunk, so the
  // fixed reads up to b[19] stay inside the vector. read_source has already matched the first four
  // bytes.
  if (b.size() < 20) throw LoadError("truncated GLB header");
  if (le32(&b[4]) != 2) throw LoadError("GLB version " + std::to_string(le32(&b[4])) + " is not 2");
  // Lengths are held in 64 bits so that sums such as 20 + json cannot wrap. The declared length
  // may be smaller than the file; bytes after it are left out of what the parser gets.
  const uint64_t length = le32(&b[8]);
  if (length > b.size()) throw LoadError("truncated GLB: header says " + std::to_string(length) + " bytes");
  const uint64_t json = le32(&b[12]);
  if (le32(&b[16]) != 0x4E4F534Au) throw LoadError("GLB does not start with a JSON chunk");
  if (json == 0 || 20 + json > length) throw LoadError("truncated GLB JSON chunk");
  const uint64_t bin_at = 20 + json;
  // Ending right after the JSON is allowed. With json = 100, bin_at is 120: a length of 120 has no
  // second chunk, while 124 is refused because the chunk header would need 128. Nothing beyond the
  // second chunk is examined here.
  if (bin_at < length) {
    if (bin_at + 8 > length) throw LoadError("truncated GLB chunk header");
    const uint64_t bin = le32(&b[bin_at]);
    if (le32(&b[bin_at + 4]) != 0x004E4942u) throw LoadError("second GLB chunk is not BIN");
    if (bin_at + 8 + bin > length) throw LoadError("truncated GLB BIN chunk");
  }
  return static_cast<size_t>(length);
}

// --- external files ---

struct FsContext {
  fs::path folder;    // the model file's folder, links resolved
  fs::path boundary;  // what every external file must resolve into
  std::string refusal;
};

// The file a (percent-decoded) URI names, or nothing when it may not be read.
std::optional<fs::path> resolve(FsContext& ctx, const std::string& uri) {
  // The refusal text is stored in the context as well as being signalled by the empty result, so
  // read_source can still find it after the parser has returned.
  return gltf::resolve_external(ctx.folder, ctx.boundary, uri, &ctx.refusal);
}

// Uses the error_code overload, so a file system failure reads as "does not exist" instead of
// throwing through the parser.
bool fs_exists(const std::string& path, void* user) {
  const auto p = resolve(*static_cast<FsContext*>(user), path);
  std::error_code ec;
  return p && fs::is_regular_file(*p, ec);
}

// Hands the path back unchanged: no home folder or environment variable is expanded, and resolve()
// sees the name as the parser passed it.
std::string fs_expand(const std::string& path, void*) { return path; }

// Resolves the path again instead of relying on an earlier fs_exists call. Failures become a false
// return and a message, so no LoadError crosses the parser's frames.
bool fs_read(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
  const auto p = resolve(*static_cast<FsContext*>(user), path);
  if (!p) {
    // The short text suffices because read_source throws the stored refusal ahead of the parser's
    // own errors.
    if (err) *err = "refused";
    return false;
  }
  try {
    *out = read_bytes(*p);
  } catch (const LoadError& e) {
    if (err) *err = e.what();
    return false;
  }
  return true;
}

bool fs_write(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
  if (err) *err = "models are never written";
  return false;
}

// --- images ---

struct ImageContext {
  Source* src = nullptr;
  // Kept apart from the parser's error string so that read_source can report the image problem by
  // itself.
  std::string error;
};

// Turns encoded bytes into an RGBA texture with the bottom row first, or throws LoadError. Both
// image paths end here: load_image for images the parser delivers, check_model for those in buffer
// views.
std::shared_ptr<Texture> decode_image(const unsigned char* bytes, size_t size, const std::string& name) {
  static constexpr unsigned char PNG[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The leading bytes decide the format, not a file extension or declared MIME type. stb_image can
  // recognise further formats; this test keeps them from reaching it. The size comparisons come
  // first so that short input is not read past its end.
  const bool png = size >= 8 && std::memcmp(bytes, PNG, 8) == 0;
  const bool jpeg = size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
  if (!png && !jpeg) throw LoadError("image " + name + " is neither PNG nor JPEG");
  // stb_image takes the length as an int, so anything larger must be turned away before the cast.
  if (size > 0x7fffffff) throw LoadError("image " + name + " is too large");
  const int len = static_cast<int>(size);
  int w = 0, h = 0, n = 0;
  // The header first, so that an absurd declared size is refused before decoding.
  if (!stbi_info_from_memory(bytes, len, &w, &h, &n) || w <= 0 || h <= 0)
    throw LoadError("image " + name + " cannot be read");
  // Bounds the decoded size too: 8192 x 8192 pixels at four bytes each is 268,435,456 bytes.
  if (w > MAX_IMAGE_SIDE || h > MAX_IMAGE_SIDE)
    throw LoadError("image " + name + " is " + std::to_string(w) + "x" + std::to_string(h) + ", over 8192");
  // The final 4 forces four channels whatever the file stores, which is what the rgba8 format and
  // the row size below depend on; n still reports the file's own count.
  unsigned char* px = stbi_load_from_memory(bytes, len, &w, &h, &n, 4);
  if (!px) throw LoadError("image " + name + " cannot be decoded");
  std::vector<uint8_t> ram(static_cast<size_t>(w) * h * 4);
  // With h = 3, source row 0 lands in row 2, row 1 stays, and row 2 lands in row 0.
  const size_t row = static_cast<size_t>(w) * 4;
  // Files store the top row first; textures keep the bottom row first.
  for (int y = 0; y < h; ++y) std::memcpy(ram.data() + (h - 1 - y) * row, px + y * row, row);
  stbi_image_free(px);
  auto tex = Texture::make_2d(name, w, h, Texture::Format::rgba8);
  tex->set_ram_image(std::move(ram));
  return tex;
}

// Picks a label for messages and the texture: the image's name, then its URI, then its index, as
// in "image3". A data URI is passed over because it carries the encoded content itself.
std::string image_name(const tinygltf::Image& img, int index) {
  if (!img.name.empty()) return img.name;
  if (!img.uri.empty() && img.uri.rfind("data:", 0) != 0) return img.uri;
  return "image" + std::to_string(index);
}

bool load_image(tinygltf::Image* image, const int index, std::string* err, std::string*, int, int,
                const unsigned char* bytes, int size, void* user) {
  auto& ctx = *static_cast<ImageContext*>(user);
  // Images inside buffer views are decoded after the views are checked.
  if (image->bufferView >= 0) return true;
  try {
    ctx.src->images[index] = decode_image(bytes, static_cast<size_t>(size), image_name(*image, index));
  } catch (const LoadError& e) {
    // The message goes into the context, and false tells the parser that the image failed; the
    // exception itself stops here.
    ctx.error = e.what();
    if (err) *err += ctx.error;
    return false;
  }
  return true;
}

// --- checks ---

std::string item(const char* what, size_t i) { return std::string(what) + " " + std::to_string(i); }

void check_index(int index, size_t size, const std::string& who, const char* what) {
  // The sign is tested before the cast, since -1 as size_t would be a huge number. Callers with an
  // optional reference skip this call when the index is negative; required ones pass it straight
  // in, so an absent index is refused.
  if (index < 0 || static_cast<size_t>(index) >= size)
    throw LoadError(who + " names " + what + " " + std::to_string(index) + ", which does not exist");
}

// Finite as the single-precision values the engine keeps.
bool finite(const std::vector<double>& v) {
  return std::all_of(v.begin(), v.end(), [](double d) { return std::isfinite(static_cast<float>(d)); });
}

// Checks an accessor's types and view references. Whether its elements fit the view is settled
// later, when accessor_bytes passes the layout to gltf::dense_accessor_bytes.
void check_accessor(const tinygltf::Model& m, size_t i) {
  const auto& a = m.accessors[i];
  const std::string who = item("accessor", i);
  if (gltf::component_size(a.componentType) == 0) throw LoadError(who + " has an unknown component type");
  if (tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type)) <= 0)
    throw LoadError(who + " has an unknown element type");
  // An accessor without a view is accepted; accessor_bytes then sets has_view to false and passes
  // an empty span.
  if (a.bufferView >= 0) check_index(a.bufferView, m.bufferViews.size(), who, "buffer view");
  if (a.sparse.isSparse) {
    // The count and offsets are cast to size_t in accessor_bytes, where a negative value would
    // turn into an enormous one.
    if (a.sparse.count < 0) throw LoadError(who + " has a negative sparse count");
    check_index(a.sparse.indices.bufferView, m.bufferViews.size(), who, "buffer view");
    check_index(a.sparse.values.bufferView, m.bufferViews.size(), who, "buffer view");
    if (a.sparse.indices.byteOffset < 0 || a.sparse.values.byteOffset < 0)
      throw LoadError(who + " has a negative sparse offset");
  }
}

// Throws at the first problem found. The order matters: buffer views are checked before the images
// that are decoded out of them, and parent links are complete before roots are chosen.
void check_model(Source& src) {
  const tinygltf::Model& m = src.gltf;
  // Any entry at all ends the load, with the first one named. Extensions listed only as used are
  // not looked at.
  for (const std::string& ext : m.extensionsRequired)
    throw LoadError("required extension " + ext + " is not supported");
  for (size_t i = 0; i < m.bufferViews.size(); ++i) {
    const auto& v = m.bufferViews[i];
    const std::string who = item("buffer view", i);
    check_index(v.buffer, m.buffers.size(), who, "buffer");
    const size_t size = m.buffers[v.buffer].data.size();
    // Written as a subtraction so that offset plus length cannot wrap. For a 100-byte buffer and
    // offset 40, a length of 70 is refused because only 60 bytes remain. view_bytes relies on this
    // for its subspan.
    if (v.byteOffset > size || v.byteLength > size - v.byteOffset)
      throw LoadError(who + " reaches past its buffer");
    // Zero means that no stride was given.
    if (v.byteStride != 0 && (v.byteStride < 4 || v.byteStride > 252))
      throw LoadError(who + " has a byte stride of " + std::to_string(v.byteStride));
  }
  for (size_t i = 0; i < m.accessors.size(); ++i) check_accessor(m, i);
  for (size_t i = 0; i < m.images.size(); ++i) {
    const auto& img = m.images[i];
    if (img.bufferView >= 0) {
      check_index(img.bufferView, m.bufferViews.size(), item("image", i), "buffer view");
      const auto bytes = view_bytes(src, img.bufferView);
      src.images[static_cast<int>(i)] = decode_image(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                     bytes.size(), image_name(img, static_cast<int>(i)));
    }
  }
  for (size_t i = 0; i < m.textures.size(); ++i) {
    const auto& t = m.textures[i];
    if (t.source >= 0) check_index(t.source, m.images.size(), item("texture", i), "image");
    if (t.sampler >= 0) check_index(t.sampler, m.samplers.size(), item("texture", i), "sampler");
  }
  for (size_t i = 0; i < m.materials.size(); ++i) {
    const auto& mat = m.materials[i];
    const std::string who = item("material", i);
    for (int t : {mat.pbrMetallicRoughness.baseColorTexture.index,
                  mat.pbrMetallicRoughness.metallicRoughnessTexture.index, mat.normalTexture.index,
                  mat.occlusionTexture.index, mat.emissiveTexture.index})
      if (t >= 0) check_index(t, m.textures.size(), who, "texture");
  }
  for (size_t i = 0; i < m.meshes.size(); ++i) {
    const std::string who = item("mesh", i);
    for (const auto& p : m.meshes[i].primitives) {
      // Attributes and morph targets must name an accessor, so their indices are checked without
      // the negative test used for the optional indices and material.
      for (const auto& [name, a] : p.attributes) check_index(a, m.accessors.size(), who, "accessor");
      if (p.indices >= 0) check_index(p.indices, m.accessors.size(), who, "accessor");
      if (p.material >= 0) check_index(p.material, m.materials.size(), who, "material");
      for (const auto& target : p.targets)
        for (const auto& [name, a] : target) check_index(a, m.accessors.size(), who, "accessor");
    }
  }
  for (size_t i = 0; i < m.skins.size(); ++i) {
    const auto& s = m.skins[i];
    const std::string who = item("skin", i);
    for (int j : s.joints) check_index(j, m.nodes.size(), who, "node");
    if (s.inverseBindMatrices >= 0) check_index(s.inverseBindMatrices, m.accessors.size(), who, "accessor");
  }
  // The hierarchy: every child exists and has one parent, so the tree has no cycle.
  src.parent.assign(m.nodes.size(), -1);
  for (size_t i = 0; i < m.nodes.size(); ++i) {
    const auto& n = m.nodes[i];
    const std::string who = item("node", i);
    if (n.mesh >= 0) check_index(n.mesh, m.meshes.size(), who, "mesh");
    if (n.skin >= 0) check_index(n.skin, m.skins.size(), who, "skin");
    // The test is on the value narrowed to float: 1e39 is finite as a double but becomes infinity
    // here and is refused. Empty vectors pass.
    if (!finite(n.translation) || !finite(n.rotation) || !finite(n.scale) || !finite(n.matrix))
      throw LoadError(who + " has a transform that is not finite");
    if ((!n.translation.empty() && n.translation.size() != 3) ||
        (!n.rotation.empty() && n.rotation.size() != 4) || (!n.scale.empty() && n.scale.size() != 3) ||
        (!n.matrix.empty() && n.matrix.size() != 16))
      throw LoadError(who + " has a malformed transform");
    for (int c : n.children) {
      check_index(c, m.nodes.size(), who, "node");
      // A parent already set means a second parent, or the same child listed twice. The self test
      // is separate because a node naming itself may still have no parent recorded.
      if (src.parent[c] != -1 || c == static_cast<int>(i))
        throw LoadError(item("node", c) + " is reached twice");
      src.parent[c] = static_cast<int>(i);
    }
  }
  std::vector<char> seen(m.nodes.size(), 0);
  // Marks everything below a root, using an explicit stack so that a very deep chain cannot
  // exhaust the call stack. Meeting a marked node throws: a scene listing root 3 twice passes the
  // parent test both times and is caught here.
  const auto walk = [&](int root) {
    std::vector<int> stack{root};
    while (!stack.empty()) {
      const int n = stack.back();
      stack.pop_back();
      if (seen[n]) throw LoadError(item("node", n) + " is reached twice");
      seen[n] = 1;
      for (int c : m.nodes[n].children) stack.push_back(c);
    }
  };
  if (!m.scenes.empty()) {
    // Without a default scene, the first one is used.
    const int scene = m.defaultScene >= 0 ? m.defaultScene : 0;
    check_index(scene, m.scenes.size(), "the file", "scene");
    for (int r : m.scenes[scene].nodes) {
      check_index(r, m.nodes.size(), item("scene", scene), "node");
      // A scene root that is also some node's child would otherwise be reached both directly and
      // through its parent.
      if (src.parent[r] != -1) throw LoadError(item("node", r) + " is reached twice");
      walk(r);
      src.roots.push_back(r);
    }
  } else {
    // With no scenes, every parentless node becomes a root, in index order.
    for (size_t i = 0; i < m.nodes.size(); ++i)
      if (src.parent[i] == -1) {
        walk(static_cast<int>(i));
        src.roots.push_back(static_cast<int>(i));
      }
  }
  // A ring of nodes with no root is never walked from a scene; find it all the same.
  for (size_t i = 0; i < m.nodes.size(); ++i)
    if (!seen[i] && src.parent[i] == -1) walk(static_cast<int>(i));
  // All parentless nodes have been walked by now, so an unmarked node lies in a ring or below one.
  // If node 0 lists 1 and node 1 lists 0, both have a parent, neither is walked, and node 0 is
  // reported.
  for (size_t i = 0; i < m.nodes.size(); ++i)
    if (!seen[i]) throw LoadError(item("node", i) + " is its own ancestor");
  for (size_t i = 0; i < m.animations.size(); ++i) {
    const auto& a = m.animations[i];
    const std::string who = item("animation", i);
    for (const auto& s : a.samplers) {
      check_index(s.input, m.accessors.size(), who, "accessor");
      check_index(s.output, m.accessors.size(), who, "accessor");
    }
    for (const auto& c : a.channels) {
      // A channel's sampler index counts within its own animation, not across the file. A channel
      // with no target node is allowed.
      check_index(c.sampler, a.samplers.size(), who, "sampler");
      if (c.target_node >= 0) check_index(c.target_node, m.nodes.size(), who, "node");
    }
  }
}

}  // namespace

// The span points into the buffer held by `src`, so it is valid only while that Source lives and
// its buffer data is left alone.
std::span<const std::byte> view_bytes(const Source& src, int view) {
  const auto& v = src.gltf.bufferViews.at(view);
  const auto& data = src.gltf.buffers.at(v.buffer).data;
  return std::as_bytes(std::span<const unsigned char>(data)).subspan(v.byteOffset, v.byteLength);
}

// Translates the accessor into the plain layout structs that gltf::dense_accessor_bytes works on,
// then turns its failure into a LoadError naming the accessor. Unlike view_bytes, the result is an
// owned vector.
std::vector<std::byte> accessor_bytes(const Source& src, int index) {
  const auto& a = src.gltf.accessors.at(index);
  gltf::AccessorLayout layout;
  layout.component_type = a.componentType;
  layout.components = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type));
  layout.count = a.count;
  layout.byte_offset = a.byteOffset;
  layout.normalized = a.normalized;
  layout.has_view = a.bufferView >= 0;
  std::span<const std::byte> view;
  if (layout.has_view) {
    layout.byte_stride = static_cast<size_t>(src.gltf.bufferViews[a.bufferView].byteStride);
    view = view_bytes(src, a.bufferView);
  }
  gltf::SparseLayout sparse;
  if (a.sparse.isSparse) {
    sparse.count = static_cast<size_t>(a.sparse.count);
    sparse.index_component_type = a.sparse.indices.componentType;
    sparse.index_view = view_bytes(src, a.sparse.indices.bufferView);
    sparse.index_offset = static_cast<size_t>(a.sparse.indices.byteOffset);
    sparse.value_view = view_bytes(src, a.sparse.values.bufferView);
    sparse.value_offset = static_cast<size_t>(a.sparse.values.byteOffset);
  }
  std::string error;
  auto out = gltf::dense_accessor_bytes(layout, view, a.sparse.isSparse ? &sparse : nullptr, &error);
  if (!out) throw LoadError(item("accessor", static_cast<size_t>(index)) + ": " + error);
  return std::move(*out);
}

std::vector<float> accessor_floats(const Source& src, int index) {
  const auto& a = src.gltf.accessors.at(index);
  // The normalized flag goes along because it decides whether integer components are scaled to
  // fractions or converted as they are.
  return gltf::decode_floats(accessor_bytes(src, index), a.componentType, a.normalized);
}

std::vector<uint32_t> accessor_uints(const Source& src, int index) {
  return gltf::decode_uints(accessor_bytes(src, index), src.gltf.accessors.at(index).componentType);
}

int accessor_components(const Source& src, int index) {
  return tinygltf::GetNumComponentsInType(static_cast<uint32_t>(src.gltf.accessors.at(index).type));
}

// Parsing runs first, with callbacks guarding files and images, and check_model runs last, so a
// caller only receives a Source that passed every check. The parser holds raw pointers to both
// contexts, which are declared before it and so outlive it.
std::unique_ptr<Source> read_source(const fs::path& file, const fs::path& boundary) {
  auto src = std::make_unique<Source>();
  std::vector<unsigned char> bytes = read_bytes(file);
  FsContext fctx{file.parent_path(), boundary, {}};
  ImageContext ictx{src.get(), {}};
  tinygltf::TinyGLTF parser;
  parser.SetFsCallbacks({&fs_exists, &fs_expand, &fs_read, &fs_write, &fctx});
  parser.SetImageLoader(&load_image, &ictx);
  std::string err, warn;
  bool ok = false;
  // The content selects binary or text, not the file extension. The base folder passed to either
  // parse call is empty, because external names are resolved against fctx.folder in the callbacks.
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "glTF", 4) == 0) {
    const size_t length = check_glb(bytes);
    ok =
        parser.LoadBinaryFromMemory(&src->gltf, &err, &warn, bytes.data(), static_cast<unsigned>(length), "");
  } else {
    if (bytes.size() > 0xffffffffu) throw LoadError("file is too large");
    ok = parser.LoadASCIIFromString(&src->gltf, &err, &warn, reinterpret_cast<const char*>(bytes.data()),
                                    static_cast<unsigned>(bytes.size()), "");
  }
  // A refused URI fails the load even where the parser would carry on without the file.
  if (!fctx.refusal.empty()) throw LoadError(fctx.refusal);
  // Comes before the general failure so that the specific image message wins over the parser's
  // combined text.
  if (!ictx.error.empty()) throw LoadError(ictx.error);
  if (!ok) {
    while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
    // Only the first line of the parser's errors is kept. Without a newline, find gives npos and
    // substr returns the whole text.
    const size_t nl = err.find('\n');
    throw LoadError(err.empty() ? "not a glTF file" : err.substr(0, nl));
  }
  check_model(*src);
  return src;
}

}  // namespace engine::model_detail
