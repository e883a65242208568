#pragma once

#include <map>
#include <memory>
#include <string>

#include "engine/scene/lens.h"
#include "engine/scene/node_path.h"

namespace engine {

// A camera node's payload. The camera draws `scene` (or, when that is empty, the top of its
// own graph) through its lens.
class Camera : public NodePayload {
 public:
  static constexpr std::string_view KIND = "camera";

  explicit Camera(std::unique_ptr<Lens> lens = std::make_unique<PerspectiveLens>())
      : _lens(std::move(lens)) {}

  Lens& lens() const { return *_lens; }
  void set_lens(std::unique_ptr<Lens> lens) {
    if (lens) _lens = std::move(lens);
  }
  template <class L>
  L* lens_as() const {
    return dynamic_cast<L*>(_lens.get());
  }

  uint32_t camera_mask = ALL_CAMERAS;
  bool active = true;
  NodePath scene;

  // The outermost parent of every state this camera draws.
  void set_initial_state(RenderState::Ptr state) {
    _initial = state ? std::move(state) : RenderState::empty();
  }
  const RenderState::Ptr& initial_state() const { return _initial; }

  // A node tagged with the key takes the state named by its tag value during this camera's
  // cull; an empty key turns the lookup off.
  std::string tag_state_key;
  void set_tag_state(const std::string& value, RenderState::Ptr state) {
    _tag_states[value] = std::move(state);
  }
  void clear_tag_state(const std::string& value) { _tag_states.erase(value); }
  bool has_tag_state(const std::string& value) const { return _tag_states.count(value) != 0; }
  RenderState::Ptr get_tag_state(const std::string& value) const;
  const std::map<std::string, RenderState::Ptr>& tag_states() const { return _tag_states; }

  std::string_view kind() const override { return KIND; }
  std::unique_ptr<NodePayload> clone() const override;

 private:
  std::unique_ptr<Lens> _lens;
  RenderState::Ptr _initial = RenderState::empty();
  std::map<std::string, RenderState::Ptr> _tag_states;
};

// A new camera node "name" under `parent` (unattached when parent is empty).
NodePath make_camera(const NodePath& parent, std::string name, std::unique_ptr<Lens> lens = nullptr);
// The camera payload of a node, or nullptr.
Camera* camera_of(const NodePath& np);

}  // namespace engine
