/*
 * Delivers named events to handlers and ties each binding to the lifetime of its owner. Bindings
 * live in the messenger's shared state, while the owner's link lists the states it has bound in,
 * so either side can be destroyed first. Every removal marks a binding dead before dropping it
 * from its list, because a send in progress works on its own copy of that list and has only the
 * mark to go by.
 */
#include "engine/core/events.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace engine {

// The address of this object is the key that bindings are compared by. The pointers are weak so
// that an owner does not keep a destroyed messenger's state alive.
struct EventOwner::Link {
  std::vector<std::weak_ptr<Messenger::State>> messengers;  // where this owner has bindings
};

struct Messenger::State {
  struct Binding {
    // Only compared, never dereferenced.
    const EventOwner::Link* owner;
    Handler handler;
    bool alive = true;
  };
  std::unordered_map<std::string, std::vector<std::shared_ptr<Binding>>> by_event;

  void unbind_all(const EventOwner::Link* owner) {
    for (auto it = by_event.begin(); it != by_event.end();) {
      auto& list = it->second;
      for (auto& b : list) {
        if (b->owner == owner) b->alive = false;
      }
      std::erase_if(list, [](const std::shared_ptr<Binding>& b) { return !b->alive; });
      // Empty lists are erased, so an event found in the map has at least one binding.
      it = list.empty() ? by_event.erase(it) : std::next(it);
    }
  }
};

EventOwner::EventOwner() : _link(std::make_shared<Link>()) {}

// The link still exists while this body runs, so its address still matches the bindings. A
// messenger that is already gone fails to lock and is skipped.
EventOwner::~EventOwner() {
  for (auto& weak : _link->messengers) {
    if (auto state = weak.lock()) state->unbind_all(_link.get());
  }
}

Messenger::Messenger() : _state(std::make_shared<State>()) {}

Messenger::~Messenger() = default;

void Messenger::accept(EventOwner& owner, const std::string& event, Handler handler) {
  auto& list = _state->by_event[event];
  auto binding = std::make_shared<State::Binding>(State::Binding{owner._link.get(), std::move(handler)});
  const auto same =
      std::find_if(list.begin(), list.end(), [&](const auto& b) { return b->owner == owner._link.get(); });
  if (same != list.end()) {
    // Replace in place: the old binding may be mid-delivery, so it is marked dead rather
    // than mutated.
    (*same)->alive = false;
    *same = std::move(binding);
  } else {
    list.push_back(std::move(binding));
  }
  auto& links = owner._link->messengers;
  // Compares control blocks, which also works for expired entries, so a messenger is listed once
  // however many events the owner binds there.
  const bool known = std::any_of(links.begin(), links.end(), [&](const auto& w) {
    return !w.owner_before(_state) && !_state.owner_before(w);
  });
  if (!known) links.push_back(_state);
}

void Messenger::accept(EventOwner& owner, const std::string& event, PlainHandler handler) {
  accept(owner, event, Handler([h = std::move(handler)](const EventArgs&) { h(); }));
}

void Messenger::ignore(EventOwner& owner, const std::string& event) {
  const auto it = _state->by_event.find(event);
  if (it == _state->by_event.end()) return;
  auto& list = it->second;
  for (auto& b : list) {
    if (b->owner == owner._link.get()) b->alive = false;
  }
  std::erase_if(list, [](const auto& b) { return !b->alive; });
  if (list.empty()) _state->by_event.erase(it);
}

void Messenger::ignore_all(EventOwner& owner) { _state->unbind_all(owner._link.get()); }

bool Messenger::is_accepting(const EventOwner& owner, const std::string& event) const {
  const auto it = _state->by_event.find(event);
  if (it == _state->by_event.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const auto& b) { return b->owner == owner._link.get(); });
}

void Messenger::send(const std::string& event, const EventArgs& args) {
  const auto it = _state->by_event.find(event);
  if (it == _state->by_event.end()) return;
  // A copy, because handlers may bind and unbind while the event is delivered; bindings
  // made during delivery wait for the next send.
  const auto snapshot = it->second;
  for (const auto& b : snapshot) {
    // The mark is read just before each call: if the first of three handlers unbinds the second,
    // the third is the next to run.
    if (b->alive) b->handler(args);
  }
}

}  // namespace engine
