// Teardown: the open world ends in one fixed order, as one table. The frame task and the
// frame-stall log go first, the film systems stop and the world is saved; then each system is
// cleaned up; their memory goes once all are clean, and the save lock is released last.

#include "game/app/app.h"
#include "game/app/systems.h"

namespace qorvale {

namespace {

// The rows of a system with a clean-up of its own; each tests the system for absence, so a
// world whose start failed part-way is torn down with the same table.
template <auto System>
void cleanup_of(Qorvale& app, bool) {
  if (auto& system = app.*System) app.observed(system).cleanup();
}
template <auto System>
void destroy_of(Qorvale& app, bool) {
  if (auto& system = app.*System) app.observed(system).destroy();
}
template <auto System>
void shutdown_of(Qorvale& app, bool) {
  if (auto& system = app.*System) app.observed(system).shutdown();
}
// The optional systems, whose field is cleared with them.
template <auto System>
void cleanup_and_clear(Qorvale& app, bool save) {
  cleanup_of<System>(app, save);
  (app.*System).reset();
}
template <auto System>
void destroy_and_clear(Qorvale& app, bool save) {
  destroy_of<System>(app, save);
  (app.*System).reset();
}

}  // namespace

std::span<const TeardownStep> Qorvale::teardown_steps() {
  using A = Qorvale&;
  static const TeardownStep steps[] = {
      {"task", [](A a, bool) { a.task_mgr().remove("qorvale_update"); }},
      {"framelog",
       [](A a, bool) {
         a.step_sink = nullptr;
         if (!a.framelog) return;
         a.observed(a.framelog).summary();
         a.task_mgr().remove("qorvale_framelog");
         if (a.chunkman) a.chunkman->step_sink = nullptr;
         a.framelog.reset();
       }},
      {"cinecam", cleanup_of<&Qorvale::cinecam>},
      {"videorec", shutdown_of<&Qorvale::videorec>},
      // The selftest never writes its world.
      {"save",
       [](A a, bool save) {
         if (save) a.save_world();
       }},
      // Not a system: the global keys go before the systems they call.
      {"keys", [](A a, bool) { a.messenger().ignore_all(a._world_keys); }},
      {"weather", cleanup_of<&Qorvale::weather>},
      {"animals", cleanup_of<&Qorvale::animals>},
      {"traffic", cleanup_of<&Qorvale::traffic>},
      {"weapons", cleanup_of<&Qorvale::weapons>},
      {"destruction", cleanup_of<&Qorvale::destruction>},
      {"lensflare", cleanup_of<&Qorvale::lensflare>},
      {"ocean", cleanup_and_clear<&Qorvale::ocean>},
      {"farfield", cleanup_of<&Qorvale::farfield>},
      {"sky", cleanup_of<&Qorvale::sky>},
      {"audio", cleanup_of<&Qorvale::audio>},
      {"screencap", destroy_and_clear<&Qorvale::screencap>},
      {"picker", destroy_of<&Qorvale::picker>},
      {"perfmenu", destroy_of<&Qorvale::perfmenu>},
      {"credits", destroy_of<&Qorvale::credits>},
      {"doormarkers", destroy_of<&Qorvale::doormarkers>},
      {"interiors", destroy_of<&Qorvale::interiors>},
      {"minimap", destroy_of<&Qorvale::minimap>},
      {"viewmodel", cleanup_of<&Qorvale::viewmodel>},
      {"interact", cleanup_of<&Qorvale::interact>},
      {"liftride", cleanup_of<&Qorvale::liftride>},
      {"particles", cleanup_of<&Qorvale::particles>},
      {"hud", destroy_of<&Qorvale::hud>},
      {"lightman", cleanup_of<&Qorvale::lightman>},
      {"chunkman", cleanup_of<&Qorvale::chunkman>},
      {"gamepad", cleanup_and_clear<&Qorvale::gamepad>},
      {"memory", [](A a, bool) { a.release_systems(); }},
      {"savelock",
       [](A a, bool) {
         if (a.savelock) a.savelock->release();
         a.savelock.reset();
       }},
      {"world", [](A a, bool) { a.world.reset(); }},
  };
  return steps;
}

void Qorvale::_teardown_world(bool save) {
  for (const TeardownStep& step : teardown_steps()) {
    if (step_observer) step_observer(step.name);
    step.run(*this, save);
  }
}

// The last built goes first: a system may hold a peer built before it, never one after.
void Qorvale::release_systems() {
  screencap.reset();
  perfmenu.reset();
  credits.reset();
  minimap.reset();
  interiors.reset();
  doormarkers.reset();
  cinecam.reset();
  videorec.reset();
  daynight.reset();
  audio.reset();
  weather.reset();
  lensflare.reset();
  lavaflow.reset();
  waterflow.reset();
  ocean.reset();
  farfield.reset();
  sky.reset();
  sanctuary.reset();
  traffic.reset();
  animals.reset();
  destruction.reset();
  particles.reset();
  weapons.reset();
  weapon_animals.reset();
  picker.reset();
  interact.reset();
  viewmodel.reset();
  liftride.reset();
  combat.reset();
  player.reset();
  player_window.reset();
  hud.reset();
  gamepad.reset();
  chunkman.reset();
  lightman.reset();
}

}  // namespace qorvale
