#pragma once

#include <array>
#include <memory>
#include <vector>

#include "engine/scene/render_attribs.h"

namespace engine {

struct AttribEntry {
  AttribPtr attrib;
  int override = 0;
};

// An immutable set of attributes, at most one per kind, each with an override. States are
// interned: two equal states are the same object, so identity comparison is value comparison
// and composition results can be cached per pair.
class RenderState : public std::enable_shared_from_this<RenderState> {
 public:
  using Ptr = std::shared_ptr<const RenderState>;

  static const Ptr& empty();
  static Ptr make(const AttribPtr& attrib, int override = 0);

  const AttribEntry* get(AttribKind kind) const;
  template <class A>
  const A* get_attrib() const {
    const AttribEntry* e = get(A::KIND);
    return e ? static_cast<const A*>(e->attrib.get()) : nullptr;
  }
  int get_override(AttribKind kind) const;
  bool has(AttribKind kind) const { return get(kind) != nullptr; }
  bool is_empty() const { return _count == 0; }

  Ptr with(const AttribPtr& attrib, int override = 0) const;
  Ptr without(AttribKind kind) const;

  // The state below a node with this net state whose own state is `child`: the child's
  // attribute replaces the parent's of the same kind unless the parent's override is higher.
  Ptr compose(const Ptr& child) const;

  // Value equality (identity, since states are interned).
  bool operator==(const RenderState& other) const { return this == &other; }

  RenderState() = default;

 private:
  static Ptr intern(std::array<AttribEntry, ATTRIB_KIND_COUNT> slots);
  bool same_slots(const std::array<AttribEntry, ATTRIB_KIND_COUNT>& slots) const;

  std::array<AttribEntry, ATTRIB_KIND_COUNT> _slots{};
  int _count = 0;
  size_t _hash = 0;

  struct CacheEntry {
    const RenderState* child = nullptr;
    std::weak_ptr<const RenderState> child_alive;
    Ptr result;
  };
  mutable std::vector<CacheEntry> _compose_cache;
};

}  // namespace engine
