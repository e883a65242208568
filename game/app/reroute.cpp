/*
 * Sets the event prefix and the keystroke event on a list of button throwers. Remembered events
 * match throwers by position alone, so taking and giving back need the same order.
 */
#include "game/app/reroute.h"

#include "engine/input/input.h"

namespace qorvale {

void set_thrower_prefix(std::span<engine::ButtonThrower* const> throwers, const std::string& prefix) {
  for (engine::ButtonThrower* t : throwers) t->set_prefix(prefix);
}

std::vector<std::string> reroute_keystrokes(std::span<engine::ButtonThrower* const> throwers,
                                            const std::string& event) {
  std::vector<std::string> remembered;
  remembered.reserve(throwers.size());
  for (engine::ButtonThrower* t : throwers) {
    // Read before the overwrite, or the old event is lost.
    remembered.push_back(t->keystroke_event());
    t->set_keystroke_event(event);
  }
  return remembered;
}

void give_back_keystrokes(std::span<engine::ButtonThrower* const> throwers,
                          const std::vector<std::string>& remembered) {
  // Counts over the throwers, so surplus remembered events are ignored.
  for (std::size_t i = 0; i < throwers.size(); ++i)
    throwers[i]->set_keystroke_event(i < remembered.size() ? remembered[i] : std::string());
}

}  // namespace qorvale
