#pragma once

// Rigid node animation read straight from glTF files: the translation, rotation and scale
// channels that move plain nodes (a door leaf, a drawer), which the model loader keeps as
// ordinary nodes. A store of named clips per file, a cached reader, a lookup through a
// loaded model's ModelRoot, relative clips from a delta pose and a player that writes local
// transforms for a given time. Value errors are std::invalid_argument.

#include <filesystem>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/model/keyframes.h"
#include "engine/scene/node_path.h"
#include "util/json.h"

namespace qorlume {

// One animated property of one node. `values` holds one entry a key in engine space:
// positions and scales as 3 floats, rotations as (w, x, y, z); for "CUBICSPLINE" each entry is
// in-tangent, value and out-tangent one after another. Paths other than "translation",
// "rotation" and "scale" are kept and ignored by the player.
class RigidChannel {
 public:
  // Throws std::invalid_argument when keys and values differ in number or width.
  RigidChannel(std::string path, std::vector<float> times, std::vector<std::vector<float>> values,
               std::string interpolation = "LINEAR");

  const std::string& path() const { return _path; }
  const std::vector<float>& times() const { return _track.times; }
  const std::vector<std::vector<float>>& values() const { return _values; }
  const std::string& interpolation() const { return _interpolation; }
  float end_time() const { return _track.end_time(); }
  // The value at `t`, held at both ends; nothing without keys.
  std::optional<std::vector<float>> value_at(float t) const;

 private:
  std::string _path;
  std::vector<std::vector<float>> _values;
  std::string _interpolation;
  engine::anim::Track _track;
};

// A pose delta for a relative clip; every part is optional.
struct RigidDelta {
  std::optional<glm::vec3> pos = std::nullopt;
  std::optional<glm::vec3> hpr = std::nullopt;   // degrees; used when `quat` is absent
  std::optional<glm::quat> quat = std::nullopt;  // (w, x, y, z)
  std::optional<glm::vec3> scale_end = std::nullopt;
};

class RigidClip {
 public:
  explicit RigidClip(std::string name, bool relative = false);

  const std::string& name() const { return _name; }
  bool relative() const { return _relative; }
  // Targets in the order their first channel was added, each with its channels by path.
  const std::vector<std::pair<std::string, std::map<std::string, RigidChannel>>>& channels() const {
    return _channels;
  }
  const RigidChannel* channel(const std::string& node_name, const std::string& path) const;
  float duration() const;
  std::vector<std::string> target_names() const;

  // Adds or replaces the channel for that node and path (engine-space values).
  RigidChannel& add_channel(const std::string& node_name, const std::string& path, std::vector<float> times,
                            std::vector<std::vector<float>> values,
                            const std::string& interpolation = "LINEAR");
  // A relative clip from the rest pose to the delta over `duration` seconds.
  static RigidClip from_delta(std::string name, const std::string& node_name, float duration,
                              const RigidDelta& delta);
  // Throws std::invalid_argument for a clip that is not relative.
  RigidClip& add_delta(const std::string& node_name, float duration, const RigidDelta& delta);

 private:
  std::string _name;
  bool _relative;
  std::vector<std::pair<std::string, std::map<std::string, RigidChannel>>> _channels;
};

using RigidClips = std::map<std::string, RigidClip>;

// The clips of parsed glTF JSON (rewritten in place by the sparse-accessor pre-pass). An
// animation's channels on skin joints, morph weights or other paths are left out; a clip
// without channels is not returned.
RigidClips parse_rigid_clips(util::Json& gltf_data,
                             std::optional<std::filesystem::path> filedir = std::nullopt,
                             bool axis_conversion = true);
// The clips of a .gltf or .glb file, parsed once while its modification time and size stay.
std::shared_ptr<const RigidClips> load_rigid_clips(const std::filesystem::path& path,
                                                   bool axis_conversion = true);
// The clips of a loaded model: of `path`, or else of the file its ModelRoot recorded (the model
// node, its ancestors nearest first, then the first ModelRoot below it).
std::shared_ptr<const RigidClips> get_model_clips(const engine::NodePath& model_np,
                                                  std::optional<std::filesystem::path> path = std::nullopt,
                                                  bool axis_conversion = true);

// Writes a clip's local transforms onto the nodes of a model that bear its target names.
class RigidClipPlayer {
 public:
  RigidClipPlayer(RigidClip clip, const engine::NodePath& model_np);

  const RigidClip& clip() const { return _clip; }
  const std::map<std::string, engine::NodePath>& targets() const { return _targets; }
  const std::vector<std::string>& missing() const { return _missing; }
  const std::vector<std::string>& duplicates() const { return _duplicates; }
  float duration() const { return _clip.duration(); }
  // u in 0..1 of the duration; stateless, so a falling u plays backwards.
  void seek(float u);
  void apply(float t);
  void reset();

 private:
  struct Rest {
    engine::NodePath np;
    engine::Transform transform;
  };
  RigidClip _clip;
  engine::NodePath _model;
  std::map<std::string, engine::NodePath> _targets;
  std::vector<std::string> _missing;
  std::vector<std::string> _duplicates;
  std::vector<std::pair<std::string, Rest>> _rest;  // in the clip's order
};

}  // namespace qorlume
