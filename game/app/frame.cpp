// The per-frame update as one table of named steps, each timed under its name by the
// frame-stall log when it is on; the loading gate and the debug text it feeds the HUD.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "game/app/app.h"
#include "game/app/systems.h"
#include "game/world/config.h"
#include "util/console.h"
#include "util/step_timer.h"

namespace qorvale {

// Each row takes the system it steps through `observed`, so that what a label times can be
// told from outside.
std::span<const FrameStep> Qorvale::frame_steps() {
  using A = const Qorvale&;
  // Rows with this predicate run with no null test, so the systems they step, such as the player,
  // combat, chunkman and hud, must exist before the first frame.
  const auto always = [](A) { return true; };
  // Row order is execution order within a frame. Combat steps before hud_health reads its hp, the
  // player moves before chunkman, traffic and ocean read its position, and the hud row comes last
  // so that its debug text reflects what the other rows left behind.
  static const FrameStep steps[] = {
      {"gamepad", [](A a) { return a.gamepad != nullptr; },
       [](Qorvale& a, double dt) { a.observed(a.gamepad).update(dt); }},
      {"player", always, [](Qorvale& a, double dt) { a.observed(a.player).update(dt); }},
      {"cinecam", [](A a) { return a.cinecam != nullptr; },
       [](Qorvale& a, double dt) { a.observed(a.cinecam).update(dt); }},
      {"combat", always, [](Qorvale& a, double dt) { a.observed(a.combat).update(dt); }},
      {"liftride", always, [](Qorvale& a, double dt) { a.observed(a.liftride).update(dt); }},
      {"hud_health", always,
       [](Qorvale& a, double) { a.observed(a.hud).set_health(a.combat->hp, a.combat->max_hp); }},
      {"camera_position", always,
       [](Qorvale& a, double) {
         // Read after the gamepad, player and cinecam rows, so a camera moved by any of them
         // reaches the shader in the same frame.
         a.scene.render.set_shader_input("camera_world_position", a.scene.camera.get_pos(a.scene.render));
       }},
      {"interact", [](A a) { return !a.player->frozen; },
       [](Qorvale& a, double dt) { a.observed(a.interact).update(dt); }},
      {"weapons", always, [](Qorvale& a, double dt) { a.observed(a.weapons).update(dt, *a.player); }},
      {"chunkman", always, [](Qorvale& a, double) { a.observed(a.chunkman).update(a.player->pos); }},
      {"lights", always,
       [](Qorvale& a, double dt) { a.observed(a.lightman).update(dt, a.chunkman->root, a.scene.camera); }},
      {"animals", [](A a) { return a.animals != nullptr; },
       [](Qorvale& a, double dt) {
         const Player& p = *a.player;
         a.observed(a.animals).update(
             dt, PlayerPose{p.pos, p.mode == "fly", p.is_running, p.is_crouched, p.is_moving, p.frozen});
       }},
      {"traffic", [](A a) { return a.traffic != nullptr; },
       [](Qorvale& a, double dt) { a.observed(a.traffic).update(dt, a.player->pos); }},
      {"weather", [](A a) { return a.weather != nullptr; },
       [](Qorvale& a, double dt) { a.observed(a.weather).update(dt); }},
      {"waterflow", always, [](Qorvale& a, double dt) { a.observed(a.waterflow).step(dt); }},
      {"lavaflow", always, [](Qorvale& a, double dt) { a.observed(a.lavaflow).step(dt); }},
      // The environment's conductor: what reads this frame's sun and haze runs after it.
      {"daynight", always, [](Qorvale& a, double dt) { a.observed(a.daynight).update(dt); }},
      {"ocean", [](A a) { return a.ocean != nullptr; },
       [](Qorvale& a, double) { a.observed(a.ocean).update(a.player->pos); }},
      {"audio", [](A a) { return a.audio != nullptr; },
       [](Qorvale& a, double dt) { a.observed(a.audio).update(dt, *a.player, *a.lightman); }},
      {"particles", always, [](Qorvale& a, double dt) { a.observed(a.particles).update(dt); }},
      {"destruction", always, [](Qorvale& a, double dt) { a.observed(a.destruction).update(dt); }},
      {"viewmodel", always, [](Qorvale& a, double dt) { a.observed(a.viewmodel).update(dt, *a.player); }},
      {"doormarkers", always, [](Qorvale& a, double dt) { a.observed(a.doormarkers).update(dt); }},
      {"interiors", [](A a) { return a.interiors != nullptr; },
       [](Qorvale& a, double dt) { a.observed(a.interiors).update(dt); }},
      {"minimap", [](A a) { return a.minimap != nullptr; },
       [](Qorvale& a, double dt) { a.observed(a.minimap).update(dt); }},
      {"perfmenu", [](A a) { return a.perfmenu != nullptr; },
       [](Qorvale& a, double dt) { a.observed(a.perfmenu).update(dt); }},
      {"credits", [](A a) { return a.credits != nullptr; },
       [](Qorvale& a, double dt) { a.observed(a.credits).update(dt); }},
      {"videorec", [](A a) { return a.videorec != nullptr; },
       [](Qorvale& a, double) { a.observed(a.videorec).update(); }},
      {"apiserver", [](A a) { return a.apiserver != nullptr; },
       [](Qorvale& a, double) { a.observed(a.apiserver).pump(); }},
      {"loading_gate", [](A a) { return a.player->frozen; }, [](Qorvale& a, double) { a.loading_gate(); }},
      {"fluid_tint", always,
       [](Qorvale& a, double) {
         // Lava is tested first and so wins when both head flags are set.
         a.observed(a.hud).set_fluid_tint(a.player->head_in_lava    ? "lava"
                                          : a.player->head_in_water ? "water"
                                                                    : "");
       }},
      {"score", [](A a) { return a.animals != nullptr; },
       [](Qorvale& a, double) { a.observed(a.hud).set_score(a.animals->saved_count(), a.animals->lost); }},
      {"hud", always,
       [](Qorvale& a, double dt) {
         // The covered state and the minimap's box go in before the update that lays the frame
         // out. The debug text is handed over as a callable, so its string is built only if the
         // hud asks for it.
         Hud& hud = a.observed(a.hud);
         hud.set_covered(a._overlay_open());
         hud.keep_clear_of(a.minimap ? a.minimap->screen_box(a.scene.aspect2d) : std::nullopt);
         hud.update(dt, *a.daynight, [&a] { return a._debug_stats(); });
       }},
  };
  return steps;
}

// A long stall is cut to a dt of 0.1, so after a frame of 0.5 the systems fall behind the clock
// instead of taking one huge step. Each row's predicate is tested just before its turn, not up
// front, so an earlier row can switch a later one on or off within the same frame.
void Qorvale::_update() {
  const double dt = std::min(clock().dt(), 0.1);
  ++frame;
  for (const FrameStep& step : frame_steps()) {
    if (!step.present(*this)) continue;
    // Scoped to the loop body, so it ends right after this step; skipped rows never start one.
    util::StepTimer timer(step_sink, step.label);
    step.run(*this, dt);
  }
}

// Runs each frame while the player is frozen and returns early until the chunks around them are
// loaded. Only then can the ground height be trusted to place the player, after which it unfreezes
// them, and that stops its own row from running again.
void Qorvale::loading_gate() {
  const auto [cx, cy] = chunk_of(player->pos);
  hud->set_loading(fmt::format("Brindlefray\ngenerating world...\n{} chunks built", chunkman->stats.built));
  if (!chunkman->loaded_near(static_cast<int>(cx), static_cast<int>(cy), 1)) return;
  // The player's column by floor, so a negative coordinate finds its own column.
  const auto wx = static_cast<int>(std::floor(player->pos.x));
  const auto wy = static_cast<int>(std::floor(player->pos.y));
  // A column without any solid block gives no height, and the pose then goes to unstick as it is.
  if (const auto top = world->highest_solid(wx, wy)) {
    if (player->pos.z < 0.0 || player->pos.z >= WORLD_H) {
      util::say(fmt::format("[spawn] saved pose was outside the world (z={:.1f}); returned to the surface",
                            player->pos.z));
      // Assigned outright, since a maximum would keep a z that is too high. With the top block at
      // 40 the feet land at 41.02, just clear of its upper face at 41. This case applies even to
      // an exact arrival.
      player->pos.z = *top + 1.02;
    } else if (!player->arrive_exact) {
      // Only ever raises: with the top block at 40, z = 30 becomes 41.02 while z = 60 stays. An
      // exact arrival skips this, or a pose saved in a cave would be pulled up to the surface.
      player->pos.z = std::max(player->pos.z, *top + 1.02);
    }
  }
  // Comes after the height is settled and covers exact arrivals too, which the lift above leaves
  // alone.
  if (player->unstick())
    util::say(fmt::format("[spawn] arrival was inside solid blocks; lifted to z={:.1f}", player->pos.z));
  // Good for one arrival only; the next pass through the gate lifts to the surface again unless it
  // is set anew.
  player->arrive_exact = false;
  // The interact row sits earlier in the table, so it resumes on the next frame.
  player->frozen = false;
  hud->loading_done();
  // The exchange empties the note as it is shown, so it appears once.
  if (!arrival_note.empty()) flash(std::exchange(arrival_note, {}));
}

// Each system is tested before use, so the text can be built while some are absent; without a
// player the position reads as the origin.
std::string Qorvale::_debug_stats() const {
  const glm::dvec3 p = player ? player->pos : glm::dvec3(0.0);
  const auto [cx, cy] = chunk_of(p);
  std::string s = fmt::format("fps {:5.1f}\n", const_cast<Qorvale*>(this)->clock().average_frame_rate());
  s += fmt::format("pos {:7.1f} {:7.1f} {:6.1f}\n", p.x, p.y, p.z);
  // Floored before the cast, which alone would truncate toward zero: x = -0.5 lies in block -1,
  // not 0.
  s += fmt::format("block {} {} {}\n", static_cast<long long>(std::floor(p.x)),
                   static_cast<long long>(std::floor(p.y)), static_cast<long long>(std::floor(p.z)));
  s += fmt::format("chunk {} {}\n", cx, cy);
  // Days are counted from zero inside, so day 0 is shown as day 1.
  if (daynight) s += fmt::format("hour {:5.2f}  day {}\n", dial_hour(daynight->hour), daynight->day + 1);
  if (chunkman) {
    s += fmt::format("chunks {} resident, {} inflight\n", chunkman->stats.resident, chunkman->stats.inflight);
    s += fmt::format("last mesh {:.1f} ms\n", chunkman->stats.meshed_ms);
  }
  if (animals)
    s += fmt::format("animals {} active, {} animated\n", animals->stats.at("active"),
                     animals->stats.at("animated"));
  if (traffic) s += fmt::format("cars {}\n", traffic->stats.at("cars"));
  if (combat) s += fmt::format("hp {:.0f}/{}  deaths {}\n", combat->hp, combat->max_hp, combat->deaths);
  if (audio) s += audio->mixer.debug_line() + "\n";
  if (world) s += fmt::format("seed {}\n", world->seed());
  if (player) {
    s += fmt::format("height {:.0f} cm  eye {:.0f} cm\n", player->height * 100.0, player->eye_height * 100.0);
    s += fmt::format("mode {}  ground {}", player->mode, player->on_ground ? "True" : "False");
  }
  return s;
}

}  // namespace qorvale
