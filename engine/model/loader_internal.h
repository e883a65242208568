#pragma once

// Shared by the two halves of the model loader: reading and checking a file, and turning
// the checked glTF into nodes. Only engine/model's .cpp files include this.

#include <tiny_gltf.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine {

class Texture;

namespace model_detail {

// Why a file cannot be loaded; caught once at the loader's entry.
struct LoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A parsed, checked glTF file: every index in it names something that exists, every view
// lies inside its buffer, and no node is reached twice.
struct Source {
  tinygltf::Model gltf;
  std::map<int, std::shared_ptr<Texture>> images;  // decoded images by index
  std::vector<int> parent;                         // node -> parent node, -1 for a root
  std::vector<int> roots;                          // the scene's root nodes, in order
};

// Largest model file and external file read.
inline constexpr size_t MAX_FILE_BYTES = size_t{1} << 30;
// Largest image side.
inline constexpr int MAX_IMAGE_SIDE = 8192;

// Reads, parses and checks a file; throws LoadError. `boundary` is the folder that external
// files must resolve into (after links are followed).
std::unique_ptr<Source> read_source(const std::filesystem::path& file, const std::filesystem::path& boundary);

// Bytes of a checked buffer view.
std::span<const std::byte> view_bytes(const Source& src, int view);
// The packed elements of an accessor (see engine/model/accessor.h); throws LoadError.
std::vector<std::byte> accessor_bytes(const Source& src, int accessor);
std::vector<float> accessor_floats(const Source& src, int accessor);
std::vector<uint32_t> accessor_uints(const Source& src, int accessor);
int accessor_components(const Source& src, int accessor);

}  // namespace model_detail
}  // namespace engine
