#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace engine {

using EventParam = std::variant<bool, long long, double, std::string>;
using EventArgs = std::vector<EventParam>;

class Messenger;

// The identity under which handlers are bound. Destroying it unbinds
// every handler it holds on every messenger, so no handler outlives its owner. Systems
// keep one as a member and bind through it.
class EventOwner {
 public:
  EventOwner();
  ~EventOwner();
  EventOwner(const EventOwner&) = delete;
  EventOwner& operator=(const EventOwner&) = delete;

 private:
  friend class Messenger;
  struct Link;
  std::shared_ptr<Link> _link;
};

// Named events sent synchronously to the handlers bound to them.
class Messenger {
 public:
  using Handler = std::function<void(const EventArgs&)>;
  using PlainHandler = std::function<void()>;

  Messenger();
  ~Messenger();
  Messenger(const Messenger&) = delete;
  Messenger& operator=(const Messenger&) = delete;

  // A second accept of the same event by the same owner replaces the first.
  void accept(EventOwner& owner, const std::string& event, Handler handler);
  void accept(EventOwner& owner, const std::string& event, PlainHandler handler);
  void ignore(EventOwner& owner, const std::string& event);
  void ignore_all(EventOwner& owner);
  bool is_accepting(const EventOwner& owner, const std::string& event) const;

  // Calls every handler of the event in the order they were bound. A handler unbound
  // while the event is being delivered (its owner destroyed, or ignore) is not called.
  void send(const std::string& event, const EventArgs& args = {});

 private:
  friend class EventOwner;
  struct State;
  std::shared_ptr<State> _state;
};

}  // namespace engine
