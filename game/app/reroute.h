#pragma once
// The key reroute: a modal owner (the pause menu, the cinematic camera, the screenshot
// dialog) puts an event prefix on every button thrower so that the plain global bindings fall
// silent, and takes the typed characters under a keystroke event of its own. Offscreen there
// are no throwers and all of this does nothing.

#include <span>
#include <string>
#include <vector>

namespace engine {
class ButtonThrower;
}

namespace qorvale {

// The empty prefix gives the plain event names back.
void set_thrower_prefix(std::span<engine::ButtonThrower* const> throwers, const std::string& prefix);
// Sets `event` as every thrower's keystroke event and returns the events they had, in thrower
// order, for `give_back_keystrokes`.
std::vector<std::string> reroute_keystrokes(std::span<engine::ButtonThrower* const> throwers,
                                            const std::string& event);
// Each thrower gets its remembered event back; one with none remembered gets the empty event.
void give_back_keystrokes(std::span<engine::ButtonThrower* const> throwers,
                          const std::vector<std::string>& remembered);

}  // namespace qorvale
