// World start's rows for the interface: the minimap, the credits, the performance and
// settings overlay with the knobs it drives, and the global key bindings.

#include "game/app/app.h"
#include "game/app/world_start.h"
#include "game/env/audio.h"
#include "game/env/daynight.h"
#include "game/env/farfield.h"
#include "game/env/lensflare.h"
#include "game/env/ocean.h"
#include "game/env/weather.h"
#include "game/film/cinecam.h"
#include "game/film/recorder.h"
#include "game/film/screencap.h"
#include "game/living/animals.h"
#include "game/living/doormarkers.h"
#include "game/living/interiors.h"
#include "game/living/traffic.h"
#include "game/player/combat.h"
#include "game/player/player.h"
#include "game/player/player_window.h"
#include "game/player/weapons.h"
#include "game/stream/bindthread.h"
#include "game/stream/chunkman.h"
#include "game/stream/lights.h"
#include "game/ui/blockpicker.h"
#include "game/ui/credits.h"
#include "game/ui/hud.h"
#include "game/ui/minimap.h"
#include "game/ui/perfmenu.h"
#include "game/world/config.h"
#include "game/world/config_flora.h"
#include "game/world/world.h"
#include "render/pipeline.h"

namespace qorvale {

// The maps are looked for in a folder named after the world, so a world called "north" reads from
// maps/north under the assets. The world is also passed by reference and must be loaded first.
void Qorvale::wire_minimap(WorldStart&) {
  MinimapPeers mmp;
  mmp.anchor = scene.anchor("a2dBottomLeft");
  mmp.map_folder = ASSETS / "maps" / world->name;
  mmp.player_pos = [this] { return player ? player->pos : glm::dvec3(0.0); };
  mmp.player_heading = [this] { return player ? player->heading : 0.0; };
  mmp.flash = [this](const std::string& text) { flash(text); };
  // The minimap changes its settings through the performance menu and not directly, which keeps
  // the menu's stored values in step with the map. With no menu the change is dropped.
  mmp.set_value = [this](const std::string& knob, const KnobValue& value) {
    if (perfmenu) perfmenu->set_value(knob, value);
  };
  // This binds whichever thread calls it, so the minimap has to call it from the worker itself and
  // not from the thread that starts the worker.
  mmp.bind_thread = [] { bind_current("qor_minimap-0"); };
  mmp.cine_active = [this] { return cinecam && cinecam->active; };
  minimap = std::make_unique<Minimap>(std::move(mmp), *world);
}

void Qorvale::wire_credits(WorldStart&) {
  CreditsPeers crp;
  crp.gui = gui.get();
  crp.aspect2d = scene.aspect2d;
  // The player and picker are fetched anew on each call and may come back null, so the credits
  // must test them and should not hold on to the pointers.
  crp.player = [this] { return player.get(); };
  crp.picker = [this] { return picker.get(); };
  crp.recorder_state = [this] { return videorec ? videorec->state : std::string("idle"); };
  crp.cine_playing = [this] { return cinecam && cinecam->playing; };
  crp.close_perf_overlay = [this] {
    if (perfmenu && perfmenu->visible) perfmenu->toggle(false);
  };
  credits = std::make_unique<Credits>(std::move(crp));
}

void Qorvale::wire_perfmenu(WorldStart&) {
  PerfPeers pp;
  pp.gui = gui.get();
  pp.aspect2d = scene.aspect2d;
  // The knob callbacks are assembled now, but most of them look up their system only when a knob
  // moves. The menu can thus be built before the things it controls, as long as the pipeline
  // exists.
  pp.knobs = knob_systems();
  pp.flash = [this](const std::string& text) { flash(text); };
  pp.release_mouse = [this] {
    if (player) player->release_mouse();
  };
  pp.capture_mouse = [this] {
    if (player) player->capture_mouse();
  };
  // This is the other half of the picker's close_perf_overlay: opening one overlay can close the
  // other.
  pp.close_picker = [this] {
    if (picker && picker->visible) picker->toggle(false);
  };
  pp.average_frame_rate = [this] { return clock().average_frame_rate(); };
  pp.recorder_state = [this] { return videorec ? videorec->state : std::string("idle"); };
  pp.cine_playing = [this] { return cinecam && cinecam->playing; };
  // The settings writer is used without a test and must exist before the first save. The callback
  // always reports true once save() returns.
  pp.save = [this] {
    settings_writer->save();
    return true;
  };
  perfmenu = std::make_unique<PerfMenu>(std::move(pp));
}

// Setters for systems that may be absent silently do nothing, so turning a knob early is harmless
// but also has no effect on a system built afterwards. The bundle is returned by value and can be
// moved into the menu's peers.
KnobSystems Qorvale::knob_systems() {
  KnobSystems k;
  // Before there is a chunk manager the menu shows the configured distance, where the camera's
  // version of this callback gives 0.
  k.view_distance = [this] { return chunkman ? chunkman->view_distance() : VIEW_DISTANCE.load(); };
  k.set_view_distance = [this](int r) {
    if (chunkman) chunkman->set_view_distance(r);
  };
  k.set_flora_style = [this](FloraStyle style) {
    if (chunkman) chunkman->set_flora_style(style);
  };
  // The pipeline is fetched once and its raw pointer copied into four setters, which make no null
  // test. It must be built before this call and outlive the menu.
  qorlume::Pipeline* p = pipeline.get();
  k.set_shadows = [p](bool on) { p->set_enable_shadows(on); };
  k.set_shadow_filter_size = [p](int size) { p->set_shadow_filter_size(size); };
  k.set_bloom = [p](bool on) { p->set_enable_bloom(on); };
  k.set_ssao = [p](bool on) { p->set_enable_ssao(on); };
  k.set_block_lights = [this](bool on) {
    if (lightman) lightman->set_enabled(on);
  };
  k.set_horizon_ring = [this](bool on) {
    if (farfield) farfield->set_visible(on);
  };
  k.set_lens_flare = [this](bool on) {
    if (lensflare) lensflare->set_enabled(on);
  };
  k.set_weather_fx = [this](bool on) {
    if (weather) weather->fx_enabled = on;
  };
  k.set_ocean_visible = [this](bool on) {
    // The ocean may exist with an empty root, and then there is no node to show or hide.
    if (!ocean || ocean->root.is_empty()) return;
    if (on) {
      ocean->root.show();
    } else {
      ocean->root.hide();
    }
  };
  k.set_animals = [this](bool on) {
    if (animals) animals->set_enabled(on);
  };
  k.set_traffic_budget = [this](int n) {
    if (traffic) traffic->set_budget(n);
  };
  k.set_door_markers = [this](bool on) {
    if (doormarkers) doormarkers->set_enabled(on);
  };
  k.set_interiors = [this](bool on) {
    if (interiors) interiors->set_enabled(on);
  };
  k.set_minimap = [this](bool on) {
    if (minimap) minimap->set_enabled(on);
  };
  k.set_minimap_size = [this](const std::string& mode) {
    if (minimap) minimap->set_size(mode);
  };
  k.set_minimap_layer = [this](const std::string& layer, bool on) {
    if (minimap) minimap->set_layer(layer, on);
  };
  k.player_dead = [this] { return combat && combat->dead; };
  k.teleport_to_spawn = [this] {
    // The callback has to return the player's result and there is no neutral value to give in its
    // place, so it throws. A caller must be ready to catch this.
    if (!player) throw std::runtime_error("no player");
    return player->teleport_to_spawn();
  };
  return k;
}

// All the bindings share the owner _world_keys, so they can be told apart from those of other
// listeners. Many of them use their system without a test, so this must come after those systems
// are wired.
void Qorvale::wire_keys(WorldStart&) {
  auto& m = messenger();
  m.accept(_world_keys, "f2", [this] { screenshot(); });
  m.accept(_world_keys, "f6", [this] { save_world(); });
  m.accept(_world_keys, "control-c", [this] { quick_screencap(); });
  // "c" and "control-c" are registered as separate events: this one opens the named capture
  // through the dialog tool, the other calls quick_screencap.
  m.accept(_world_keys, "c", [this] {
    if (screencap) screencap->capture();
  });
  // Each press asks for one step more or less, and the limits are left to adjust_view_distance.
  m.accept(_world_keys, "page_up", [this] { adjust_view_distance(+1); });
  m.accept(_world_keys, "page_down", [this] { adjust_view_distance(-1); });
  m.accept(_world_keys, "control-v", [this] { toggle_flora_style(); });
  m.accept(_world_keys, "h", [this] { hud->toggle_help(); });
  m.accept(_world_keys, "f3", [this] { hud->toggle_debug(); });
  m.accept(_world_keys, "alt-f", [this] { hud->toggle_fps(); });
  m.accept(_world_keys, "t", [this] { daynight->skip(1.0); });
  m.accept(_world_keys, "shift-t", [this] { daynight->skip(-1.0); });
  m.accept(_world_keys, "control-t", [this] { daynight->adjust_scale(2.0); });
  m.accept(_world_keys, "alt-t", [this] { daynight->adjust_scale(0.5); });
  m.accept(_world_keys, "p", [this] { daynight->toggle_pause(); });
  m.accept(_world_keys, "l", [this] { lensflare->toggle(); });
  m.accept(_world_keys, "m", [this] {
    if (audio) audio->toggle_music();
  });
  // Called with no argument, toggle flips the picker. The callbacks that close an overlay pass
  // false, so they can never open it.
  m.accept(_world_keys, "b", [this] { picker->toggle(); });
  m.accept(_world_keys, "shift-f1", [this] { credits->toggle(); });
  m.accept(_world_keys, "v", [this] { perfmenu->toggle(); });
  m.accept(_world_keys, "f1", [this] { _on_menu_key(); });
  m.accept(_world_keys, "f7", [this] { weather->cycle_override(); });
  m.accept(_world_keys, "f9", [this] { videorec->toggle(); });
  m.accept(_world_keys, "r", [this] { weapons->reload(); });
  m.accept(_world_keys, "control-n", [this] { weapons->cycle_nuke_level(); });
  m.accept(_world_keys, "n", [this] { minimap->toggle_user(); });
  m.accept(_world_keys, "shift-n", [this] { minimap->cycle_zoom(); });
  m.accept(_world_keys, "alt-n", [this] { minimap->toggle_size(); });
  // The player's own bindings are added under the same owner, so one owner covers both sets. The
  // player is dereferenced here and must already exist.
  bind_player_keys(m, _world_keys, *player);
}

}  // namespace qorvale
