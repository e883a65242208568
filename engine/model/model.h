#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/scene/node_path.h"

namespace engine {

// The node a loaded model hangs from; it remembers the absolute path of its file.
class ModelRoot : public NodePayload {
 public:
  static constexpr std::string_view KIND = "ModelRoot";
  explicit ModelRoot(std::string fullpath) : _fullpath(std::move(fullpath)) {}
  const std::string& fullpath() const { return _fullpath; }
  std::string_view kind() const override { return KIND; }
  std::unique_ptr<NodePayload> clone() const override { return std::make_unique<ModelRoot>(_fullpath); }

 private:
  std::string _fullpath;
};

// Loads a glTF 2.0 model (".gltf" or ".glb") as an unattached node tree under a ModelRoot:
// glTF nodes by name (an unnamed one is "node" + its index), a geom for each triangle
// primitive with its material, and a `Character` for each skin and each morph mesh without
// one, carrying the clips that move its joints and weights. The file's Y-up space becomes
// Z-up. External buffers and images must lie inside `root` (shipped models pass the assets
// folder) when the file does, and otherwise inside the file's own folder.
// A file that cannot be used prints one "[model] cannot load <path>: <reason>" line and
// gives an empty node path. Parsed files are cached by absolute path, modification time and
// size: another load is a copy sharing vertex data, textures and clips, with its own joints.
// With `why` given, a failure's reason goes there instead of the line, for callers that
// report it in their own words.
NodePath load_model(const std::filesystem::path& path, const std::filesystem::path& root = {},
                    std::string* why = nullptr);

// Reads, parses and checks a model file ahead of its first load, on any thread: the work that
// makes a first load costly, so that `load_model` on the main thread only builds the nodes. A
// load that finds the read still under way, or the file changed since, reads the file itself;
// a file that cannot be read is left for the load to report. Nothing is done for a file
// already loaded or read ahead.
void read_model_ahead(const std::filesystem::path& path, const std::filesystem::path& root = {});
// Files read ahead wait for a load that may never come, so at most this many are kept; once
// that many wait, further asks are left to their loads (callers ask for the most needed first).
inline constexpr size_t MODEL_READS_AHEAD = 32;

// Forgets every parsed model and every file read ahead.
void clear_model_cache();

}  // namespace engine
