/*
 * Creates and copies camera nodes and looks up their tag states.
 */
#include "engine/scene/camera.h"

namespace engine {

RenderState::Ptr Camera::get_tag_state(const std::string& value) const {
  const auto it = _tag_states.find(value);
  return it == _tag_states.end() ? nullptr : it->second;
}

// The lens is cloned because `lens()` gives mutable access, and a shared one would carry edits
// into both cameras.
std::unique_ptr<NodePayload> Camera::clone() const {
  auto copy = std::make_unique<Camera>(_lens->clone());
  copy->camera_mask = camera_mask;
  copy->active = active;
  copy->scene = scene;
  copy->tag_state_key = tag_state_key;
  copy->_initial = _initial;
  copy->_tag_states = _tag_states;
  return copy;
}

NodePath make_camera(const NodePath& parent, std::string name, std::unique_ptr<Lens> lens) {
  // A null lens takes the default constructor, since `lens()` dereferences `_lens` unchecked.
  auto cam = lens ? std::make_unique<Camera>(std::move(lens)) : std::make_unique<Camera>();
  return parent.attach_new_node(std::move(cam), std::move(name));
}

Camera* camera_of(const NodePath& np) { return np.is_empty() ? nullptr : np.node()->payload_as<Camera>(); }

}  // namespace engine
