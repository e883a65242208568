// Teardown: the open world ends in one fixed order, as one table. The frame task and the
// frame-stall log go first, the film systems stop and the world is saved; then each system is
// cleaned up; their memory goes once all are clean, and the save lock is released last.

#include "game/app/app.h"
#include "game/app/systems.h"

namespace qorvale {

std::span<const TeardownStep> Qorvale::teardown_steps() {
  using A = Qorvale&;
  // Every row tests its system for absence: a world whose start failed part-way is torn down
  // with the same table.
  static const TeardownStep steps[] = {
      {"task", [](A a, bool) { a.task_mgr().remove("qorvale_update"); }},
      {"framelog",
       [](A a, bool) {
         if (!a.framelog) return;
         a.framelog->summary();
         a.task_mgr().remove("qorvale_framelog");
         if (a.chunkman) a.chunkman->step_sink = nullptr;
         a.framelog.reset();
       }},
      {"cinecam",
       [](A a, bool) {
         if (a.cinecam) a.cinecam->cleanup();
       }},
      {"videorec",
       [](A a, bool) {
         if (a.videorec) a.videorec->shutdown();
       }},
      // The selftest never writes its world.
      {"save",
       [](A a, bool save) {
         if (save) a.save_world();
       }},
      // Not a system: the global keys go before the systems they call.
      {"keys", [](A a, bool) { a.messenger().ignore_all(a._world_keys); }},
      {"weather",
       [](A a, bool) {
         if (a.weather) a.weather->cleanup();
       }},
      {"animals",
       [](A a, bool) {
         if (a.animals) a.animals->cleanup();
       }},
      {"traffic",
       [](A a, bool) {
         if (a.traffic) a.traffic->cleanup();
       }},
      {"weapons",
       [](A a, bool) {
         if (a.weapons) a.weapons->cleanup();
       }},
      {"destruction",
       [](A a, bool) {
         if (a.destruction) a.destruction->cleanup();
       }},
      {"lensflare",
       [](A a, bool) {
         if (a.lensflare) a.lensflare->cleanup();
       }},
      {"ocean",
       [](A a, bool) {
         if (a.ocean) a.ocean->cleanup();
         a.ocean.reset();
       }},
      {"farfield",
       [](A a, bool) {
         if (a.farfield) a.farfield->cleanup();
       }},
      {"sky",
       [](A a, bool) {
         if (a.sky) a.sky->cleanup();
       }},
      {"audio",
       [](A a, bool) {
         if (a.audio) a.audio->cleanup();
       }},
      {"screencap",
       [](A a, bool) {
         if (a.screencap) a.screencap->destroy();
         a.screencap.reset();
       }},
      {"picker",
       [](A a, bool) {
         if (a.picker) a.picker->destroy();
       }},
      {"perfmenu",
       [](A a, bool) {
         if (a.perfmenu) a.perfmenu->destroy();
       }},
      {"credits",
       [](A a, bool) {
         if (a.credits) a.credits->destroy();
       }},
      {"doormarkers",
       [](A a, bool) {
         if (a.doormarkers) a.doormarkers->destroy();
       }},
      {"interiors",
       [](A a, bool) {
         if (a.interiors) a.interiors->destroy();
       }},
      {"minimap",
       [](A a, bool) {
         if (a.minimap) a.minimap->destroy();
       }},
      {"viewmodel",
       [](A a, bool) {
         if (a.viewmodel) a.viewmodel->cleanup();
       }},
      {"interact",
       [](A a, bool) {
         if (a.interact) a.interact->cleanup();
       }},
      {"liftride",
       [](A a, bool) {
         if (a.liftride) a.liftride->cleanup();
       }},
      {"particles",
       [](A a, bool) {
         if (a.particles) a.particles->cleanup();
       }},
      {"hud",
       [](A a, bool) {
         if (a.hud) a.hud->destroy();
       }},
      {"lightman",
       [](A a, bool) {
         if (a.lightman) a.lightman->cleanup();
       }},
      {"chunkman",
       [](A a, bool) {
         if (a.chunkman) a.chunkman->cleanup();
       }},
      {"gamepad",
       [](A a, bool) {
         if (a.gamepad) a.gamepad->cleanup();
         a.gamepad.reset();
       }},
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
