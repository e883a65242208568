// The application object's three orders against the design's own lists: world start's
// construction order, the per-frame order and the teardown order. The lists below are written
// from the design, not from the code's tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/app/app.h"

namespace qorvale {
namespace {

template <class Step, class Name>
std::vector<std::string> names_of(std::span<const Step> steps, Name name) {
  std::vector<std::string> out;
  for (const Step& s : steps) out.emplace_back(name(s));
  return out;
}

TEST(AppOrders, world_start_builds_the_systems_in_the_design_order) {
  // The lock and the atlases first, then the world and its systems; the hotbar is filled once
  // the clock exists, before the film systems; the frame task comes last.
  const std::vector<std::string> design = {
      "savelock", "atlas_set", "world",       "lightman",  "chunkman",    "spawn_point", "gamepad",
      "hud",      "player",    "combat",      "liftride",  "viewmodel",   "interact",    "picker",
      "weapons",  "particles", "destruction", "animals",   "traffic",     "sanctuary",   "sky",
      "farfield", "ocean",     "waterflow",   "lavaflow",  "lensflare",   "weather",     "audio",
      "daynight", "hotbar",    "videorec",    "cinecam",   "doormarkers", "interiors",   "minimap",
      "credits",  "perfmenu",  "framelog",    "screencap", "keys",        "exit_hook",   "apiserver",
      "task"};
  EXPECT_EQ(names_of(Qorvale::world_start_steps(), [](const StartStep& s) { return s.name; }), design);

  // A selftest run builds no gamepad, audio, screenshot dialog or key bindings, and installs
  // no exit hook.
  std::vector<std::string> skipped;
  for (const StartStep& s : Qorvale::world_start_steps())
    if (!s.in_selftest) skipped.emplace_back(s.name);
  EXPECT_EQ(skipped, (std::vector<std::string>{"gamepad", "audio", "screencap", "keys", "exit_hook"}));
}

TEST(AppOrders, the_frame_runs_its_steps_in_the_design_order_under_the_frame_log_labels) {
  const std::vector<std::string> design = {
      "gamepad",   "player",       "cinecam",    "combat",  "liftride", "hud_health", "camera_position",
      "interact",  "weapons",      "chunkman",   "lights",  "animals",  "traffic",    "weather",
      "waterflow", "lavaflow",     "daynight",   "ocean",   "audio",    "particles",  "destruction",
      "viewmodel", "doormarkers",  "interiors",  "minimap", "perfmenu", "credits",    "videorec",
      "apiserver", "loading_gate", "fluid_tint", "score",   "hud"};
  EXPECT_EQ(names_of(Qorvale::frame_steps(), [](const FrameStep& s) { return s.label; }), design);
}

TEST(AppOrders, teardown_cleans_up_in_the_design_order_and_releases_the_lock_last) {
  const std::vector<std::string> design = {
      "task",      "framelog", "cinecam",   "videorec",    "save",      "keys",      "weather",
      "animals",   "traffic",  "weapons",   "destruction", "lensflare", "ocean",     "farfield",
      "sky",       "audio",    "screencap", "picker",      "perfmenu",  "credits",   "doormarkers",
      "interiors", "minimap",  "viewmodel", "interact",    "liftride",  "particles", "hud",
      "lightman",  "chunkman", "gamepad",   "memory",      "savelock",  "world"};
  EXPECT_EQ(names_of(Qorvale::teardown_steps(), [](const TeardownStep& s) { return s.name; }), design);
}

}  // namespace
}  // namespace qorvale
