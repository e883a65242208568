/*
 * Checks which handlers a Messenger runs, and in what order, when each is bound to an owner and an
 * event name. Handlers record into local variables, and the tests compare those records after each
 * send. Two tests change bindings from inside a handler: destroying an owner takes effect at once,
 * while a new binding waits for the next send.
 */
#include "engine/core/events.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using engine::EventArgs;
using engine::EventOwner;
using engine::Messenger;

TEST(Messenger, second_accept_replaces_and_ignore_unbinds_one_event) {
  Messenger m;
  EventOwner owner;
  std::vector<std::string> got;
  m.accept(owner, "f", [&] { got.push_back("first"); });
  m.accept(owner, "f", [&] { got.push_back("second"); });
  m.accept(owner, "g", [&] { got.push_back("g"); });
  m.send("f");
  EXPECT_EQ(got, (std::vector<std::string>{"second"}));

  m.ignore(owner, "f");
  m.send("f");
  m.send("g");
  EXPECT_EQ(got, (std::vector<std::string>{"second", "g"}));
  EXPECT_FALSE(m.is_accepting(owner, "f"));

  m.ignore_all(owner);
  m.send("g");
  EXPECT_EQ(got.size(), 2u);
}

TEST(Messenger, owners_are_separate_and_receive_arguments) {
  Messenger m;
  EventOwner a;
  EventOwner b;
  std::vector<std::string> got;
  m.accept(a, "menukey",
           [&](const EventArgs& args) { got.push_back("a" + std::get<std::string>(args.at(0))); });
  m.accept(b, "menukey",
           [&](const EventArgs& args) { got.push_back("b" + std::get<std::string>(args.at(0))); });
  // Ignoring an event this owner never bound must leave its menukey binding in place.
  m.ignore(a, "nothing-bound");
  m.send("menukey", {std::string("x")});
  EXPECT_EQ(got, (std::vector<std::string>{"ax", "bx"}));
}

TEST(Messenger, destroying_an_owner_unbinds_it_even_inside_a_handler) {
  Messenger m;
  auto first = std::make_unique<EventOwner>();
  auto second = std::make_unique<EventOwner>();
  int second_calls = 0;
  // Relies on handlers running in the order bound: this one must come first to destroy the second
  // owner before its turn.
  m.accept(*first, "e", [&] { second.reset(); });
  m.accept(*second, "e", [&] { ++second_calls; });
  m.send("e");
  EXPECT_EQ(second_calls, 0);

  // An owner destroyed in its own handler is safe, and gone for the next send.
  int self_calls = 0;
  m.accept(*first, "self", [&] {
    ++self_calls;
    first.reset();
  });
  m.send("self");
  m.send("self");
  EXPECT_EQ(self_calls, 1);
}

TEST(Messenger, binding_made_during_delivery_waits_for_the_next_send) {
  Messenger m;
  EventOwner a;
  EventOwner b;
  int late = 0;
  m.accept(a, "e", [&] {
    // The guard stops the second send from binding again, so late counts one call from the binding
    // made in the first.
    if (!m.is_accepting(b, "e")) m.accept(b, "e", [&] { ++late; });
  });
  m.send("e");
  EXPECT_EQ(late, 0);
  m.send("e");
  EXPECT_EQ(late, 1);
}

}  // namespace
