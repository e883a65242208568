#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/scene/bounds.h"
#include "engine/scene/render_state.h"
#include "engine/scene/transform.h"

namespace engine {

inline constexpr uint32_t ALL_CAMERAS = 0xffffffffu;

// What a node carries besides its transform and state: geometry, a light, a camera, text...
class NodePayload {
 public:
  virtual ~NodePayload() = default;
  virtual std::string_view kind() const = 0;
  // A copy for `copy_to`; vertex data and textures stay shared.
  virtual std::unique_ptr<NodePayload> clone() const = 0;
  // Bounds in the node's own space, when the payload has any extent.
  virtual std::optional<BoundingSphere> bounds() const { return std::nullopt; }
  // The subtree's bounds from those of the payload and children together: a payload that
  // repeats its children (instancing) widens them.
  virtual std::optional<BoundingSphere> subtree_bounds(std::optional<BoundingSphere> joined) const {
    return joined;
  }
  // A payload drawn pixel for pixel (text) is told, each time an orthographic camera culls it
  // for a picture of known size, how many pixels one unit of its own z axis covers there,
  // before its geoms are taken; its origin is then put on a pixel corner.
  bool drawn_in_pixels() const { return _drawn_in_pixels; }
  virtual void fit_to_pixels(float /*pixels_per_unit*/) {}

 protected:
  // Call when the extent changes, so cached bounds up the tree are recomputed.
  void bounds_changed() const;
  bool _drawn_in_pixels = false;

 private:
  friend class Node;
  Node* _owner = nullptr;
};

// A scene-graph node. Reached through NodePath; owned by its parent and by every handle.
class Node : public std::enable_shared_from_this<Node> {
 public:
  explicit Node(std::string name) : _name(std::move(name)) {}
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const std::string& name() const { return _name; }
  void set_name(std::string name) { _name = std::move(name); }
  Node* parent() const { return _parent; }
  const std::vector<std::shared_ptr<Node>>& children() const { return _children; }
  bool is_removed() const { return _removed; }

  const Transform& transform() const { return _transform; }
  void set_transform(const Transform& t);
  const RenderState::Ptr& state() const { return _state; }
  void set_state(RenderState::Ptr state) { _state = state ? std::move(state) : RenderState::empty(); }

  NodePayload* payload() const { return _payload.get(); }
  void set_payload(std::unique_ptr<NodePayload> payload);
  template <class P>
  P* payload_as() const {
    return dynamic_cast<P*>(_payload.get());
  }

  // Draw masks: bits this node hides from, bits it shows through an ancestor's hide, and a
  // plain hide from every camera.
  uint32_t hide_mask = 0;
  uint32_t show_through_mask = 0;
  bool hidden = false;
  bool stashed = false;
  // A final node is culled as a whole by its own bounds; its children are not tested again.
  bool final = false;
  bool infinite_bounds = false;
  std::map<std::string, std::string, std::less<>> tags;

  // Bounds of this subtree in this node's space (cached; nullopt when it holds nothing).
  std::optional<BoundingSphere> subtree_bounds() const;
  void mark_bounds_stale();

 private:
  friend class NodePath;
  void detach_from_parent();
  void mark_removed();

  std::string _name;
  Node* _parent = nullptr;
  std::vector<std::shared_ptr<Node>> _children;
  bool _removed = false;
  Transform _transform;
  RenderState::Ptr _state = RenderState::empty();
  std::unique_ptr<NodePayload> _payload;
  mutable bool _bounds_stale = true;
  mutable std::optional<BoundingSphere> _bounds;
};

}  // namespace engine
