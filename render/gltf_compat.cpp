/*
 * Serves the bytes behind a parsed glTF's buffers, views and accessors, and rewrites view-less or
 * sparse accessors as plain dense ones. Reading runs in layers: a buffer is loaded once into the
 * reader's cache, a view is a bounds-checked slice of it, and an accessor is unpacked by the
 * engine from whole views plus a layout gathered here. The rewrite runs such a reader over the
 * accessor list, keeps the resulting bytes aside, and then appends one new buffer and one new view
 * for each. Malformed input found by the checks here leaves through one helper as
 * std::invalid_argument.
 */
#include "render/gltf_compat.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <system_error>

#include "engine/model/accessor.h"
#include "engine/model/external.h"
#include "util/base64.h"

namespace qorlume::gltf_compat {

namespace fs = std::filesystem;
using util::Json;

namespace {

[[noreturn]] void bad(const std::string& why) { throw std::invalid_argument(why); }

// Looks up one object in a top-level list. A missing key, a value that is no array and an index
// past the end all give the same "does not exist" message. The result refers into the JSON itself,
// so it must not be held across a change to that list.
const Json& member(const Json& array_holder, const char* key, size_t index, const char* what) {
  const auto it = array_holder.find(key);
  if (it == array_holder.end() || !it->is_array() || index >= it->size())
    bad(std::string(what) + " " + std::to_string(index) + " does not exist");
  const Json& item = (*it)[index];
  if (!item.is_object()) bad(std::string(what) + " " + std::to_string(index) + " is not an object");
  return item;
}

// A non-negative whole number under `key`, or `fallback` when absent.
size_t count_at(const Json& obj, const char* key, std::optional<size_t> fallback, const std::string& who) {
  const auto it = obj.find(key);
  if (it == obj.end()) {
    // A fallback of nullopt is how a caller marks the key as required.
    if (!fallback) bad(who + " has no \"" + key + "\"");
    return *fallback;
  }
  // The sign is tested before the conversion to size_t, where -1 would turn into a huge count. A
  // number written as 4.0 is stored as floating point and is refused too.
  if (!it->is_number_integer() || it->get<long long>() < 0)
    bad(who + " has a \"" + key + "\" that is not a whole number");
  return it->get<size_t>();
}

std::vector<std::byte> as_bytes(const std::vector<uint8_t>& v) {
  std::vector<std::byte> out(v.size());
  // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (!v.empty()) std::memcpy(out.data(), v.data(), v.size());
  return out;
}

// Reads just the first `length` bytes, so a file longer than its declared byteLength is accepted
// and its tail ignored. The size is compared before the vector is allocated, so an oversized
// byteLength fails without claiming that memory.
std::vector<std::byte> read_prefix(const fs::path& file, size_t length, const std::string& shown) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) bad("cannot read buffer file " + shown + ": " + ec.message());
  if (size < length)
    bad("buffer file " + shown + " holds " + std::to_string(size) + " bytes, fewer than its byteLength " +
        std::to_string(length));
  std::ifstream in(file, std::ios::binary);
  std::vector<std::byte> out(length);
  // With a length of 0 nothing is read, but the file must still open.
  if (!in ||
      (length > 0 && !in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(length))))
    bad("cannot read buffer file " + shown);
  return out;
}

}  // namespace

// The JSON is held by reference, so it must outlive the reader. The folder is made absolute here,
// so a later change of the current folder does not move where relative URIs resolve.
BufferReader::BufferReader(const Json& gltf, std::optional<fs::path> filedir) : _gltf(gltf) {
  std::error_code ec;
  const fs::path folder = filedir ? *filedir : fs::current_path(ec);
  _folder = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) _folder = folder;
}

// The returned span points into the cache. Map entries keep their place when others are added and
// none is erased, so spans stay valid for the reader's lifetime. A failed load throws before the
// emplace and leaves no entry behind.
std::span<const std::byte> BufferReader::buffer_bytes(size_t index) {
  if (auto it = _cache.find(index); it != _cache.end()) return it->second;
  const Json& buffer = member(_gltf, "buffers", index, "buffer");
  const std::string who = "buffer " + std::to_string(index);
  std::vector<std::byte> bytes;
  const auto uri_it = buffer.find("uri");
  // A buffer without a URI has no stored content and reads as zeros, byteLength of them, or none
  // if that is absent too. The limit is checked before the allocation.
  if (uri_it == buffer.end()) {
    const size_t length = count_at(buffer, "byteLength", 0, who);
    if (length > engine::gltf::MAX_ACCESSOR_ELEMENTS * 64) bad(who + " is too large");
    bytes.assign(length, std::byte{0});
  } else {
    if (!uri_it->is_string()) bad(who + " has a \"uri\" that is not text");
    const std::string uri = uri_it->get<std::string>();
    // The marker serves twice: as the URI's text and as the key of the binary value in the same
    // buffer object.
    if (uri == GLB_BIN) {
      const auto bin = buffer.find(GLB_BIN);
      if (bin == buffer.end() || !bin->is_binary()) bad(who + " has no binary chunk");
      bytes = as_bytes(bin->get_binary());
    } else if (uri.starts_with("data:")) {
      const size_t comma = uri.find(',');
      if (comma == std::string::npos) bad(who + " has a data URI without a comma");
      bytes = as_bytes(util::base64_decode(std::string_view(uri).substr(comma + 1)));
    } else {
      // Percent escapes are decoded before the path is resolved, so the folder rule applies to the
      // name that is really opened. Here byteLength is required, because it decides how much of
      // the file is read.
      std::string refusal;
      const auto file =
          engine::gltf::resolve_external(_folder, _folder, engine::gltf::percent_decode(uri), &refusal);
      if (!file) bad("buffer file " + uri + " cannot be read: " + refusal);
      bytes = read_prefix(*file, count_at(buffer, "byteLength", std::nullopt, who), uri);
    }
  }
  return _cache.emplace(index, std::move(bytes)).first->second;
}

std::span<const std::byte> BufferReader::view_slice(size_t view, size_t offset, size_t length) {
  const Json& v = member(_gltf, "bufferViews", view, "buffer view");
  const std::string who = "buffer view " + std::to_string(view);
  const auto bytes = buffer_bytes(count_at(v, "buffer", std::nullopt, who));
  const size_t start = count_at(v, "byteOffset", 0, who);
  // Each subtraction is covered by the test before it, so nothing wraps as a sum of large values
  // could. With 100 bytes, a start of 40 and an offset of 50, 10 bytes remain: length 10 passes
  // and 11 fails.
  if (start > bytes.size() || offset > bytes.size() - start || length > bytes.size() - start - offset)
    bad(who + " reaches past its buffer");
  return bytes.subspan(start + offset, length);
}

namespace {

// Collects what the accessor object itself states. The stride belongs to the buffer view, so the
// caller fills it in. A size or component count of 0 from the engine's lookups means the type is
// unknown.
engine::gltf::AccessorLayout layout_of(const Json& a, const std::string& who) {
  engine::gltf::AccessorLayout layout;
  const auto ct = a.find("componentType");
  if (ct == a.end() || !ct->is_number_integer() || engine::gltf::component_size(ct->get<int>()) == 0)
    bad(who + " has an unknown component type");
  layout.component_type = ct->get<int>();
  const auto type = a.find("type");
  if (type == a.end() || !type->is_string() || engine::gltf::type_components(type->get<std::string>()) == 0)
    bad(who + " has an unknown element type");
  layout.components = engine::gltf::type_components(type->get<std::string>());
  layout.count = count_at(a, "count", std::nullopt, who);
  layout.byte_offset = count_at(a, "byteOffset", 0, who);
  const auto norm = a.find("normalized");
  layout.normalized = norm != a.end() && norm->is_boolean() && norm->get<bool>();
  layout.has_view = a.contains("bufferView");
  return layout;
}

}  // namespace

namespace {

// The accessor through engine::gltf: its whole view with the view's stride, and the sparse
// block's views when asked.
std::vector<std::byte> dense_of(BufferReader& reader, const Json& gltf, const Json& a, bool with_sparse) {
  const std::string who = "accessor";
  engine::gltf::AccessorLayout layout = layout_of(a, who);
  std::span<const std::byte> view;
  if (layout.has_view) {
    const size_t v = count_at(a, "bufferView", std::nullopt, who);
    const Json& vj = member(gltf, "bufferViews", v, "buffer view");
    const std::string vwho = "buffer view " + std::to_string(v);
    layout.byte_stride = count_at(vj, "byteStride", 0, vwho);
    // The view is passed whole, because the accessor's own byteOffset travels in the layout and
    // would otherwise be applied twice.
    view = reader.view_slice(v, 0, count_at(vj, "byteLength", std::nullopt, vwho));
  }
  engine::gltf::SparseLayout sparse;
  const auto sp = a.find("sparse");
  // When sparse values are not asked for, the block is not even checked, so a malformed one does
  // not fail a base read.
  const bool has_sparse = with_sparse && sp != a.end();
  if (has_sparse) {
    if (!sp->is_object()) bad(who + " has a \"sparse\" that is not an object");
    sparse.count = count_at(*sp, "count", std::nullopt, who + " sparse");
    const auto idx = sp->find("indices");
    const auto val = sp->find("values");
    if (idx == sp->end() || !idx->is_object() || val == sp->end() || !val->is_object())
      bad(who + " has a sparse block without indices or values");
    const auto ict = idx->find("componentType");
    if (ict == idx->end() || !ict->is_number_integer()) bad(who + " has sparse indices without a type");
    sparse.index_component_type = ict->get<int>();
    // Indices and values may lie in different views; each is fetched whole, with its byteOffset
    // handed over separately.
    const auto view_all = [&](const Json& part) {
      const size_t v = count_at(part, "bufferView", std::nullopt, who + " sparse");
      const Json& vj = member(gltf, "bufferViews", v, "buffer view");
      return reader.view_slice(v, 0,
                               count_at(vj, "byteLength", std::nullopt, "buffer view " + std::to_string(v)));
    };
    sparse.index_view = view_all(*idx);
    sparse.index_offset = count_at(*idx, "byteOffset", 0, who + " sparse indices");
    sparse.value_view = view_all(*val);
    sparse.value_offset = count_at(*val, "byteOffset", 0, who + " sparse values");
  }
  std::string error;
  auto out = engine::gltf::dense_accessor_bytes(layout, view, has_sparse ? &sparse : nullptr, &error);
  if (!out) bad(who + ": " + error);
  return std::move(*out);
}

}  // namespace

std::vector<std::byte> BufferReader::dense_base(const Json& accessor) {
  if (!accessor.is_object()) bad("accessor is not an object");
  return dense_of(*this, _gltf, accessor, false);
}

std::vector<std::byte> BufferReader::dense_elements(const Json& accessor) {
  if (!accessor.is_object()) bad("accessor is not an object");
  return dense_of(*this, _gltf, accessor, true);
}

int densify_sparse_accessors(Json& gltf, std::optional<fs::path> filedir) {
  if (!gltf.is_object()) bad("the glTF data is not an object");
  const auto acc = gltf.find("accessors");
  if (acc == gltf.end()) return 0;
  if (!acc->is_array()) bad("\"accessors\" is not a list");
  // Every rewrite is computed before the JSON changes, so a failure leaves it as it was.
  std::vector<std::pair<size_t, std::vector<std::byte>>> rewrites;
  {
    // The reader refers to the JSON about to be edited, so its scope ends before the first change.
    // The collected bytes are copies of their own and outlast it.
    BufferReader reader(gltf, std::move(filedir));
    for (size_t i = 0; i < acc->size(); ++i) {
      const Json& a = (*acc)[i];
      if (!a.is_object()) bad("accessor " + std::to_string(i) + " is not an object");
      // An accessor with a view and no sparse block is already dense. Either condition failing is
      // enough for a rewrite.
      if (a.contains("bufferView") && !a.contains("sparse")) continue;
      try {
        rewrites.emplace_back(i, reader.dense_elements(a));
      } catch (const std::invalid_argument& e) {
        // The inner message names no index, so it is added here: "accessor 3: accessor has an
        // unknown component type".
        bad("accessor " + std::to_string(i) + ": " + e.what());
      }
    }
  }
  if (rewrites.empty()) return 0;
  // A file whose accessors all lack views may have neither list, so they are created before
  // anything is appended.
  if (!gltf.contains("buffers")) gltf["buffers"] = Json::array();
  if (!gltf.contains("bufferViews")) gltf["bufferViews"] = Json::array();
  if (!gltf["buffers"].is_array() || !gltf["bufferViews"].is_array()) bad("buffers or views are not lists");
  for (auto& [index, bytes] : rewrites) {
    const std::span<const uint8_t> raw(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // New entries go at the end, which keeps existing indices valid. With 2 buffers and 3 views
    // present, the first rewrite gets buffer 2 and view 3, the second buffer 3 and view 4.
    gltf["buffers"].push_back(
        Json{{"uri", "data:application/octet-stream;base64," + util::base64_encode(raw)},
             {"byteLength", bytes.size()}});
    gltf["bufferViews"].push_back(
        Json{{"buffer", gltf["buffers"].size() - 1}, {"byteOffset", 0}, {"byteLength", bytes.size()}});
    Json& a = gltf["accessors"][index];
    a["bufferView"] = gltf["bufferViews"].size() - 1;
    // The new view starts at the first element and already contains the sparse values, so the old
    // offset and block would be applied a second time. Without them a repeated pass skips this
    // accessor.
    a.erase("byteOffset");
    a.erase("sparse");
  }
  return static_cast<int>(rewrites.size());
}

// The exchange returns the previous value, so exactly one call gets true even when several threads
// race.
bool install() {
  static std::atomic<bool> installed{false};
  return !installed.exchange(true);
}

}  // namespace qorlume::gltf_compat
