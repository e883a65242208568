#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/gfx/skinning.h"
#include "engine/gfx/standard_inputs.h"
#include "engine/model/keyframes.h"
#include "engine/scene/geom.h"
#include "engine/scene/transform.h"

namespace engine {

class Clock;

// Vertex columns of animated vertex data. Skinned rows carry four joint numbers (palette
// rows) and their weights; each morph target adds a position and a normal delta column.
inline constexpr const char* TRANSFORM_INDEX_COLUMN = standard_inputs::TRANSFORM_INDEX;
inline constexpr const char* TRANSFORM_WEIGHT_COLUMN = standard_inputs::TRANSFORM_WEIGHT;
inline constexpr std::string_view MORPH_VERTEX_PREFIX = "vertex.morph.";
inline constexpr std::string_view MORPH_NORMAL_PREFIX = "normal.morph.";
// The slider table of vertex data: the sliders its "vertex.morph.<name>" columns name, in
// column order.
std::vector<std::string> morph_slider_names(const VertexData& data);

struct CharacterJoint {
  std::string name;
  int parent = -1;  // joint index in the bundle, -1 for a root joint
  // The fixed transform from the parent joint's space (the character's for a root joint) to
  // the space this joint's own transform is written in: nodes between that are not joints.
  glm::mat4 offset{1.0f};
  Transform rest;  // the local transform at rest
};

struct CharacterSlider {
  std::string name;
  float rest = 0.0f;
};

// A character's skeleton and sliders in depth-first part order (a part before its
// children). Palette row i is joint `palette_joints[i]`, moved by `inverse_binds[i]` from
// the bind pose. Shared by every copy of a loaded model.
struct PartBundle {
  std::string name;
  std::vector<CharacterJoint> joints;
  std::vector<CharacterSlider> sliders;
  std::vector<int> palette_joints;
  std::vector<glm::mat4> inverse_binds;

  int find_joint(std::string_view name) const;
  int find_slider(std::string_view name) const;
};

// One clip as it drives one character: tracks on its joints and on its sliders.
struct AnimClip {
  struct JointTracks {
    int joint = 0;
    anim::Track translation, rotation, scale;
  };
  // One glTF weights channel: a key holds a weight for each listed slider.
  struct SliderTracks {
    std::vector<int> sliders;
    anim::Track weights;
  };
  std::string name;
  int file_index = 0;  // the animation's number in its file
  float duration = 0.0f;
  std::vector<JointTracks> joints;
  std::vector<SliderTracks> sliders;
};

// Playback of one clip on one character.
struct AnimControl {
  std::shared_ptr<const AnimClip> clip;
  bool active = false;  // contributes a pose: played, looped or posed since the last clean-up
  bool playing = false;
  bool looping = false;
  float rate = 1.0f;
  float effect = 1.0f;      // weight when blending
  double start_time = 0.0;  // frame time of the (re)start
  float start_at = 0.0f;    // clip time at the (re)start
  float frozen_at = 0.0f;   // clip time while not playing
};

// The payload of an animated character: a skinned skeleton, a morph mesh, or both. The
// geoms below it are posed by it at most once a frame, when a camera draws them: on the
// hardware-skinning path through its palette, otherwise through its own posed copies of
// their vertex data (sliders applied first, then the joints).
class Character : public SkinnedPayload {
 public:
  Character(std::shared_ptr<const PartBundle> bundle, std::vector<std::shared_ptr<const AnimClip>> clips);
  ~Character() override;

  std::unique_ptr<NodePayload> clone() const override;
  void prepare_pose() override;
  const std::vector<glm::mat4>& palette() const override { return _palette; }
  Geom* cpu_posed(const Geom& geom) override;

  // Bundles of parts; a loaded character has one.
  std::vector<std::shared_ptr<const PartBundle>> bundles() const { return {_bundle}; }
  const PartBundle& bundle() const { return *_bundle; }
  // The joints of the largest bundle.
  int joint_count() const { return static_cast<int>(_bundle->joints.size()); }

  // Clip playback; times are the clock's frame time (0 without a clock).
  void set_clock(const Clock* clock) { _clock = clock; }
  double now() const;
  std::vector<AnimControl>& controls() { return _controls; }
  const std::vector<AnimControl>& controls() const { return _controls; }
  int find_control(std::string_view clip) const;
  // Call after changing a control, so the next draw poses again within the same frame.
  void controls_changed() { ++_generation; }
  // Blending on: every active control with a positive effect contributes, weighted by its
  // effect over the sum of effects. Off: the control last started or posed alone.
  void set_blend(bool on);
  bool blend() const { return _blend; }
  void set_current(int control) { _current = control; }
  int current() const { return _current; }
  // The clip time of a control at `now`; a clip played once that has run out stops at its end.
  float control_time(AnimControl& c, double now) const;

  // The pose as of the last `prepare_pose` (or `pose_now`).
  const std::vector<Transform>& joint_transforms() const { return _locals; }
  // Joint matrices in the character's space.
  const std::vector<glm::mat4>& joint_matrices() const { return _models; }
  const std::vector<float>& slider_values() const { return _sliders; }
  // Poses from the controls at the clock's current frame time now.
  void pose_now();
  // How many times a pose was computed (once a frame at most while drawn).
  int64_t pose_count() const { return _pose_count; }

 private:
  struct PosedGeom;
  void compute_pose(double now);
  void skin(PosedGeom& p);

  std::shared_ptr<const PartBundle> _bundle;
  std::vector<std::shared_ptr<const AnimClip>> _clips;
  std::vector<AnimControl> _controls;
  const Clock* _clock = nullptr;
  bool _blend = false;
  int _current = -1;
  uint64_t _generation = 1;
  int64_t _posed_frame = -1;
  uint64_t _posed_generation = 0;
  uint64_t _pose_serial = 0;  // raised by every computed pose
  int64_t _pose_count = 0;
  std::vector<Transform> _locals;
  std::vector<glm::mat4> _models;
  std::vector<glm::mat4> _palette;
  std::vector<float> _sliders;
  std::vector<std::unique_ptr<PosedGeom>> _posed;
  // Reused by every pose, so posing allocates nothing once warm.
  std::vector<Transform> _scratch_pose;
  std::vector<float> _scratch_sliders, _scratch_weights;
  std::vector<int> _scratch_sources;
};

}  // namespace engine
