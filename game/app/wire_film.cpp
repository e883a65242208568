// World start's rows for film and capture: the recorder, the cinematic camera and the
// named-screenshot dialog, each handed its neighbours as callbacks that test them for absence.

#include "engine/gfx/graphics.h"
#include "engine/gfx/screenshot.h"
#include "engine/scene/camera.h"
#include "engine/scene/lens.h"
#include "game/app/app.h"
#include "game/app/world_start.h"
#include "game/env/audio.h"
#include "game/env/daynight.h"
#include "game/film/cinecam.h"
#include "game/film/recorder.h"
#include "game/film/screencap.h"
#include "game/living/interiors.h"
#include "game/player/combat.h"
#include "game/player/highlight.h"
#include "game/player/interact.h"
#include "game/player/player.h"
#include "game/player/viewmodel.h"
#include "game/player/weapons.h"
#include "game/stream/chunkman.h"
#include "game/ui/blockpicker.h"
#include "game/ui/hud.h"
#include "game/world/config.h"
#include "game/world/world.h"

namespace qorvale {

// The window, capture output and sound manager are passed as addresses taken once, here, so all
// three must stay in place while the recorder uses them. Only the flash runs through a callback.
// Filling videorec is what turns the fallback answers given elsewhere, such as the state "idle",
// into real ones.
void Qorvale::wire_videorec(WorldStart&) {
  RecorderPeers rec;
  rec.output = &win();
  rec.window = &scene.graphics().window();
  rec.sounds = &sfx_manager();
  rec.flash = [this](const std::string& text) { flash(text); };
  videorec = std::make_unique<Recorder>(std::move(rec));
}

// The camera films through the recorder and lets the interiors come alive in its shots; the
// interiors are built after it, so every hook looks them up when it is called.
static void wire_cinecam_film(Qorvale& app, CineCamPeers& c) {
  // With no recorder the camera reads "idle", a state it can compare like any other, so it needs
  // no separate test. The lambda returns a string by value, so the caller holds nothing that
  // points into the recorder.
  c.recorder.state = [&app] { return app.videorec ? app.videorec->state : std::string("idle"); };
  c.recorder.start = [&app](const std::optional<std::string>& label,
                            const std::optional<std::string>& subdir) {
    if (app.videorec) app.videorec->start(label, subdir);
  };
  c.recorder.stop = [&app] {
    if (app.videorec) app.videorec->stop();
  };
  c.recorder.toggle = [&app] {
    if (app.videorec) app.videorec->toggle();
  };
  // Three conditions must hold together: the manager exists, it is switched on, and its registry
  // lists at least one building. An enabled manager over a world with zero buildings therefore
  // still answers false.
  c.interiors.usable = [&app] {
    return app.interiors && app.interiors->enabled && !app.interiors->registry.buildings().empty();
  };
  // An absent manager gives the same empty optional as a lookup that yields no name, so the camera
  // handles both in one branch.
  c.interiors.building_at = [&app](double x, double y, double z) -> std::optional<std::string> {
    return app.interiors ? app.interiors->registry.building_at(x, y, z) : std::nullopt;
  };
  // The camera supplies only the building and the hold time. The optional argument between them is
  // always sent empty from here.
  c.interiors.force_live = [&app](const std::string& building, double hold_s) {
    if (app.interiors) app.interiors->force_live(building, std::nullopt, hold_s);
  };
}

// Names, folders and the lens are copied into the peers once, while the lambdas look their systems
// up on every call. The world and the player are dereferenced during wiring, so both must be built
// before this runs.
void Qorvale::wire_cinecam(WorldStart&) {
  CineCamPeers c;
  c.selftest = selftest;
  c.messenger = &messenger();
  c.save_dir = world->dir;
  c.shots_dir = SHOTS;
  c.world_name = world->name;
  c.pixel2d = scene.pixel2d;
  // The lens is set only when the camera node really carries an engine::Camera. Otherwise c.lens
  // keeps the value it had when the peers were created, so the camera code must allow for that.
  if (auto* camera = scene.camera.node()->payload_as<engine::Camera>())
    c.lens = camera->lens_as<engine::PerspectiveLens>();
  // The position is asked for relative to scene.render and widened to double. place_camera narrows
  // back to float, so a round trip keeps only float precision: near 4096 units neighbouring floats
  // are 1/2048 apart.
  c.camera_pos = [this] { return glm::dvec3(scene.camera.get_pos(scene.render)); };
  c.place_camera = [this](const glm::dvec3& pos, const glm::dvec3& hpr) {
    scene.camera.set_pos(glm::vec3(pos));
    scene.camera.set_hpr(glm::vec3(hpr));
  };
  c.set_key_prefix = [this](const std::string& prefix) { set_key_prefix(prefix); };
  // Both button handlers are told false, whichever was down, so a press begun before the camera
  // took over does not stay held in the interaction code.
  c.release_buttons = [this] {
    if (!interact) return;
    interact->_on_lmb(false);
    interact->_on_rmb(false);
  };
  // There are two separate absences to survive here: no interaction system at all, and an
  // interaction system without a highlight.
  c.stash_highlight = [this](bool stashed) {
    if (!interact || !interact->highlight) return;
    if (stashed)
      interact->highlight->stash();
    else
      interact->highlight->unstash();
  };
  // An empty root has no node to act on, so it is left alone. Passing false shows the model
  // outright; it does not restore whatever visibility it had before.
  c.hide_viewmodel = [this](bool hidden) {
    if (!viewmodel || viewmodel->root.is_empty()) return;
    if (hidden)
      viewmodel->root.hide();
    else
      viewmodel->root.show();
  };
  c.hide_hud = [this](bool hidden) {
    if (hud) hud->set_hidden(hidden);
  };
  c.flash = [this](const std::string& text) { flash(text); };
  c.weapon_drawn = [this] { return weapons && weapons->active(); };
  c.holster = [this] {
    if (weapons) weapons->select("blocks");
  };
  c.suppress_music = [this](bool on) {
    if (audio) audio->suppress_music(on);
  };
  c.dead = [this] { return combat && combat->dead; };
  // Without a day clock this returns a default ClockState and write_clock ignores what it is
  // given. A caller that saves the clock and later restores it therefore works either way.
  c.read_clock = [this] {
    return daynight ? ClockState{daynight->hour, daynight->day, daynight->paused} : ClockState{};
  };
  c.write_clock = [this](const ClockState& s) {
    if (!daynight) return;
    daynight->hour = s.hour;
    daynight->day = s.day;
    daynight->paused = s.paused;
  };
  // With no chunk manager the distance reads 0, but the setter below hands back the request
  // unchanged: asking for 12 returns 12 while this still says 0.
  c.view_distance = [this] { return chunkman ? chunkman->view_distance() : 0; };
  // The manager's own answer is returned, so a caller should go by that number and not assume it
  // got the distance it asked for.
  c.set_view_distance = [this](int r) { return chunkman ? chunkman->set_view_distance(r) : r; };
  c.inflight = [this] { return chunkman ? chunkman->stats.inflight : 0; };
  // The film hooks must be added before the next line, because the peers are moved into the camera
  // there and anything set on c afterwards would be lost.
  wire_cinecam_film(*this, c);
  cinecam = std::make_unique<CineCam>(std::move(c), *player);
}

void Qorvale::wire_screencap(WorldStart&) {
  ScreencapPeers s;
  s.gui = gui.get();
  s.tasks = &task_mgr();
  s.aspect2d = scene.aspect2d;
  s.messenger = &messenger();
  s.folder = SCREENCAPS;
  s.grab = [this] { return engine::screenshot(win()); };
  s.set_key_prefix = [this](const std::string& prefix) { set_key_prefix(prefix); };
  // These two form a pair. The dialog has to keep the old list of strings while it takes typed
  // text, because give_back_keystrokes needs that list to undo the rerouting.
  s.reroute_keystrokes = [this](const std::string& event) { return reroute_keystrokes(event); };
  s.give_back_keystrokes = [this](const std::vector<std::string>& old) { give_back_keystrokes(old); };
  // The picker is toggled only while visible, so a picker that is already closed is not touched.
  s.close_picker = [this] {
    if (picker && picker->visible) picker->toggle(false);
  };
  s.flash = [this](const std::string& text) { flash(text); };
  s.release_buttons = [this] {
    if (!interact) return;
    interact->_on_lmb(false);
    interact->_on_rmb(false);
  };
  // This only sets a flag on the player, which holds until the dialog calls again with false.
  // Every way out of the dialog must therefore reach that second call.
  s.lock_input = [this](bool locked) {
    if (player) player->input_locked = locked;
  };
  s.release_mouse = [this] {
    if (player) player->release_mouse();
  };
  s.capture_mouse = [this] {
    if (player) player->capture_mouse();
  };
  screencap = std::make_unique<ScreencapTool>(std::move(s));
}

}  // namespace qorvale
