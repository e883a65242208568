/*
 * Keeps the links of the node tree and its cached bounds. A change marks the node or its parent
 * stale, and the mark climbs to the root; the next subtree_bounds call recomputes from the
 * children up and stores the result. Children are owned by their parent but point back with a raw
 * pointer, so code that parts the two must clear it.
 */
#include "engine/scene/node.h"

#include <algorithm>

namespace engine {

void NodePayload::bounds_changed() const {
  if (_owner) _owner->mark_bounds_stale();
}

Node::~Node() {
  for (auto& child : _children) child->_parent = nullptr;
}

void Node::set_transform(const Transform& t) {
  _transform = t;
  // The node's own cache is in its own space and stays valid; only the ancestors see it move.
  if (_parent) _parent->mark_bounds_stale();
}

void Node::set_payload(std::unique_ptr<NodePayload> payload) {
  _payload = std::move(payload);
  if (_payload) _payload->_owner = this;
  mark_bounds_stale();
}

void Node::mark_bounds_stale() {
  // A stale node's ancestors are already stale: computing a parent computes its children.
  for (Node* n = this; n && !n->_bounds_stale; n = n->_parent) n->_bounds_stale = true;
}

std::optional<BoundingSphere> Node::subtree_bounds() const {
  if (!_bounds_stale) return _bounds;
  std::optional<BoundingSphere> b;
  if (infinite_bounds) {
    b = BoundingSphere::make_infinite();
  } else {
    if (_payload) b = _payload->bounds();
    for (const auto& child : _children) {
      if (child->stashed) continue;
      auto cb = child->subtree_bounds();
      if (!cb) continue;
      const BoundingSphere moved = cb->transformed(child->_transform.matrix());
      b = b ? b->united(moved) : moved;
    }
    if (_payload) b = _payload->subtree_bounds(b);
  }
  _bounds = b;
  _bounds_stale = false;
  return _bounds;
}

void Node::detach_from_parent() {
  if (!_parent) return;
  Node* parent = _parent;
  auto& siblings = parent->_children;
  const auto it =
      std::find_if(siblings.begin(), siblings.end(), [&](const auto& c) { return c.get() == this; });
  _parent = nullptr;
  parent->mark_bounds_stale();
  if (it != siblings.end()) siblings.erase(it);  // may drop the last owner of *this
}

void Node::mark_removed() {
  _removed = true;
  // Takes the subtree apart, so a descendant still held by a handle ends up removed, parentless
  // and childless.
  for (auto& child : _children) {
    child->mark_removed();
    child->_parent = nullptr;
  }
  _children.clear();
}

}  // namespace engine
