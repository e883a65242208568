#pragma once

// The glTF pre-pass and accessor reading of the render package: view-less and sparse
// accessors rewritten as plain dense ones, and the buffer, view and accessor bytes the
// rigid-clip reader needs. Every failure is a std::invalid_argument naming what is wrong;
// the JSON is then left as it was.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "util/json.h"

namespace qorlume::gltf_compat {

// The buffer key and URI under which a GLB's binary chunk travels with its JSON.
inline constexpr const char* GLB_BIN = "_glb_bin";

// Reads the bytes of one parsed glTF's buffers, each at most once per reader. Relative URIs
// resolve in `filedir` (the current folder without one) and must stay inside it.
class BufferReader {
 public:
  BufferReader(const util::Json& gltf, std::optional<std::filesystem::path> filedir);

  std::span<const std::byte> buffer_bytes(size_t index);
  // `length` bytes from `offset` within buffer view `view`.
  std::span<const std::byte> view_slice(size_t view, size_t offset, size_t length);
  // The accessor's elements tightly packed, zeros without a view; sparse values not applied.
  std::vector<std::byte> dense_base(const util::Json& accessor);
  // The same with any sparse values written over.
  std::vector<std::byte> dense_elements(const util::Json& accessor);

 private:
  const util::Json& _gltf;
  std::filesystem::path _folder;
  std::map<size_t, std::vector<std::byte>> _cache;
};

// Rewrites every accessor without a "bufferView" or with a "sparse" block of `gltf` as a
// dense accessor over a new data-URI buffer; returns how many it rewrote.
int densify_sparse_accessors(util::Json& gltf, std::optional<std::filesystem::path> filedir = std::nullopt);

// Marks the engine's model loader as fixed: it reads view-less and sparse accessors, holds a
// channel's last key and clamps its linear factor already. True for the call that set it.
bool install();

}  // namespace qorlume::gltf_compat
