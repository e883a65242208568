/*
 * Builds immutable render states and hands out one shared object per distinct set of slots.
 * `with`, `without` and `compose` edit a copy of the slot array and pass it to `intern`, which
 * looks for a live equal in a process-wide table before it creates a state. The table holds weak
 * pointers under a mutex, so it keeps no state alive. `compose` also stores results in the parent,
 * which saves merging and interning for repeated pairs.
 */
#include "engine/scene/render_state.h"

#include <mutex>
#include <unordered_map>

namespace engine {

namespace {

// Composition results kept per parent state; the cull asks the same few pairs every frame.
constexpr size_t COMPOSE_CACHE_SIZE = 32;

struct InternTable {
  std::mutex lock;
  std::unordered_multimap<size_t, std::weak_ptr<const RenderState>> states;
  size_t inserts_since_sweep = 0;
};

InternTable& intern_table() {
  static InternTable* table = new InternTable();  // outlives every static state
  return *table;
}

// Has to agree with same_slots: attributes that compare equal must return equal hashes, or
// `intern` would miss the match and create a second object. The factor k + 1 makes the slot
// position count.
size_t slots_hash(const std::array<AttribEntry, ATTRIB_KIND_COUNT>& slots) {
  size_t h = 0x51ed27;
  for (int k = 0; k < ATTRIB_KIND_COUNT; ++k) {
    if (!slots[k].attrib) continue;
    h ^= (slots[k].attrib->hash() + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2)) * (k + 1);
    h ^= static_cast<size_t>(slots[k].override) * 0x100000001b3ull;
  }
  return h;
}

}  // namespace

const RenderState::Ptr& RenderState::empty() {
  static const Ptr state = intern({});
  return state;
}

RenderState::Ptr RenderState::make(const AttribPtr& attrib, int override) {
  return empty()->with(attrib, override);
}

bool RenderState::same_slots(const std::array<AttribEntry, ATTRIB_KIND_COUNT>& slots) const {
  for (int k = 0; k < ATTRIB_KIND_COUNT; ++k) {
    const AttribEntry& a = _slots[k];
    const AttribEntry& b = slots[k];
    if (!a.attrib != !b.attrib) return false;
    if (!a.attrib) continue;
    if (a.override != b.override) return false;
    if (a.attrib != b.attrib && !a.attrib->equals(*b.attrib)) return false;
  }
  return true;
}

RenderState::Ptr RenderState::intern(std::array<AttribEntry, ATTRIB_KIND_COUNT> slots) {
  const size_t h = slots_hash(slots);
  InternTable& table = intern_table();
  std::lock_guard guard(table.lock);
  // Expired entries of this hash go as they are met: a state made and dropped over and over
  // (a widget grid rebuilt, a colour toggled) would otherwise lengthen its own search.
  auto [it, hi] = table.states.equal_range(h);
  // Erasing leaves `hi` valid, as an unordered container invalidates only the erased element's
  // iterators.
  while (it != hi) {
    if (auto s = it->second.lock()) {
      if (s->same_slots(slots)) return s;
      ++it;
    } else {
      it = table.states.erase(it);
    }
  }
  auto state = std::make_shared<RenderState>();
  state->_slots = std::move(slots);
  state->_hash = h;
  for (const AttribEntry& e : state->_slots) state->_count += e.attrib ? 1 : 0;
  table.states.emplace(h, state);
  // The search above drops only expired entries of its own hash; the rest wait for this walk of
  // the whole table, made on every 4097th insert.
  if (++table.inserts_since_sweep > 4096) {
    table.inserts_since_sweep = 0;
    for (auto entry = table.states.begin(); entry != table.states.end();) {
      entry = entry->second.expired() ? table.states.erase(entry) : std::next(entry);
    }
  }
  return state;
}

const AttribEntry* RenderState::get(AttribKind kind) const {
  const AttribEntry& e = _slots[static_cast<int>(kind)];
  return e.attrib ? &e : nullptr;
}

int RenderState::get_override(AttribKind kind) const {
  const AttribEntry* e = get(kind);
  return e ? e->override : 0;
}

RenderState::Ptr RenderState::with(const AttribPtr& attrib, int override) const {
  auto slots = _slots;
  slots[static_cast<int>(attrib->kind())] = {attrib, override};
  return intern(std::move(slots));
}

RenderState::Ptr RenderState::without(AttribKind kind) const {
  if (!get(kind)) return shared_from_this();
  auto slots = _slots;
  slots[static_cast<int>(kind)] = {};
  return intern(std::move(slots));
}

RenderState::Ptr RenderState::compose(const Ptr& child) const {
  if (!child || child->is_empty()) return shared_from_this();
  if (is_empty()) return child;
  // The weak pointer lets a cached child die, and a dead child's entry no longer matches.
  for (const CacheEntry& c : _compose_cache) {
    if (c.child == child.get() && !c.child_alive.expired()) return c.result;
  }
  auto slots = _slots;
  for (int k = 0; k < ATTRIB_KIND_COUNT; ++k) {
    const AttribEntry& mine = _slots[k];
    const AttribEntry& theirs = child->_slots[k];
    if (!theirs.attrib) continue;
    if (!mine.attrib) {
      slots[k] = theirs;
    } else if (mine.override > theirs.override) {
      // The winner goes first. A parent at override 1 beats a child at 0 and the slot keeps 1; at
      // 1 against 1 the branch below lets the child win.
      slots[k] = {compose_attribs(mine.attrib, theirs.attrib, false), mine.override};
    } else {
      slots[k] = {compose_attribs(theirs.attrib, mine.attrib, true), theirs.override};
    }
  }
  Ptr result = intern(std::move(slots));
  // Clearing at 32 entries also releases the results, which the entries hold strongly.
  if (_compose_cache.size() >= COMPOSE_CACHE_SIZE) _compose_cache.clear();
  // A result that is this state itself would keep itself alive; those are cheap to redo.
  if (result.get() != this) _compose_cache.push_back({child.get(), child, result});
  return result;
}

}  // namespace engine
