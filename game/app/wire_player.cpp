// World start's rows for the player and what it holds and does: the gamepad, the HUD, the
// body, combat, the lift ride, the held-item view, block interaction, the picker, the
// weapons, block-break particles and destruction. Each system is handed its peers as
// callbacks that test them for absence.

#include <cmath>

#include "engine/scene/camera.h"
#include "game/app/app.h"
#include "game/app/weapon_animals.h"
#include "game/app/world_start.h"
#include "game/art/flora.h"
#include "game/env/audio.h"
#include "game/living/animals.h"
#include "game/living/interiors.h"
#include "game/living/liftride.h"
#include "game/living/sanctuary.h"
#include "game/player/combat.h"
#include "game/player/controller_manager.h"
#include "game/player/destruction.h"
#include "game/player/gamepad.h"
#include "game/player/interact.h"
#include "game/player/particles.h"
#include "game/player/player.h"
#include "game/player/player_window.h"
#include "game/player/viewmodel.h"
#include "game/player/weapons.h"
#include "game/stream/chunkman.h"
#include "game/stream/lights.h"
#include "game/ui/blockpicker.h"
#include "game/ui/hud.h"
#include "game/ui/perfmenu.h"
#include "game/world/config.h"
#include "game/world/world.h"
#include "render/pipeline.h"

namespace qorvale {

// The player and interaction system are passed as getters because the gamepad is built before the
// player, which takes its pointer. Either getter can return null, so the result must be tested on
// each use. The controller manager is likewise given as a function that creates it when called.
void Qorvale::wire_gamepad(WorldStart&) {
  GamepadPeers gp;
  gp.player = [this] { return player.get(); };
  gp.interact = [this] { return interact.get(); };
  gp.flash = [this](const std::string& text) { flash(text); };
  gp.toggle_help = [this] {
    if (hud) hud->toggle_help();
  };
  gp.toggle_debug = [this] {
    if (hud) hud->toggle_debug();
  };
  gamepad = std::make_unique<QorGamepad>(gp, [this] { return create_controller_manager(*this); });
}

// The icon folder comes from the atlas set, so that must be loaded first. The HUD takes everything
// through its constructor and calls back into no other system.
void Qorvale::wire_hud(WorldStart&) {
  hud = std::make_unique<Hud>(scene.aspect2d, scene.render2d, clock(), atlas_set->icons_dir,
                              ASSETS / "weapons" / "icons");
}

// The peers hold raw pointers to the window adapter and the gamepad. The adapter is therefore made
// first and kept in a member, and the gamepad must already be wired, or the player would be given
// a null pad that is not looked up again.
void Qorvale::wire_player(WorldStart& start) {
  player_window = std::make_unique<EngineWindow>(input(), &win(), scene.camera);
  PlayerPeers peers;
  peers.spawn_point = spawn_point;
  peers.selftest = selftest;
  peers.api_driven = api_driven;
  peers.window = player_window.get();
  peers.messenger = &messenger();
  peers.flash = [this](const std::string& text) { flash(text); };
  peers.pad = gamepad.get();
  peers.land_sound = [this](double fall_h, double damage) {
    if (audio) audio->land(fall_h, damage);
  };
  player = std::make_unique<Player>(peers, *world, start.arrival, start.heading);
  // The flag is only ever raised here. When the start is not exact, the player keeps the value its
  // constructor gave it.
  if (start.exact) player->arrive_exact = true;
  if (const auto& pose = start.saved_pose) {
    // A saved pose without a usable pitch gets -8 degrees. With no saved pose at all, this block
    // is skipped and the constructor's pitch and mode stand.
    player->pitch = json_number(*pose, "pitch", -8.0);
    const auto mode = pose->find("mode");
    // The type is checked before the read because get would throw on a value that is not a string.
    // A missing mode, or one stored as the number 3, becomes "walk"; any string is taken as it
    // stands.
    player->mode = mode != pose->end() && mode->is_string() ? mode->get<std::string>() : "walk";
  }
}

// Combat works on the player directly, so the player must exist. All the rest is looked up when a
// hit or a death happens, which lets the HUD, audio, weapons and animals be built in any order
// around it.
void Qorvale::wire_combat(WorldStart&) {
  CombatPeers cp;
  cp.hurt_flash = [this] {
    if (hud) hud->hurt_flash();
  };
  cp.death_show = [this](const std::string& msg, double alpha, const std::string& stats) {
    if (hud) hud->death_show(msg, static_cast<float>(alpha), stats);
  };
  cp.death_hide = [this] {
    if (hud) hud->death_hide();
  };
  cp.player_hurt = [this](double amount) {
    if (audio) audio->player_hurt(amount);
  };
  cp.player_die = [this] {
    if (audio) audio->player_die();
  };
  // The three tallies read 0 until the system that keeps them exists, so the death text can be put
  // together without special cases.
  cp.friendly_kills = [this] { return weapons ? weapons->kills["friendly"] : 0; };
  cp.saved_count = [this] { return animals ? animals->saved_count() : 0; };
  cp.lost = [this] { return animals ? animals->lost : 0; };
  combat = std::make_unique<PlayerCombat>(*player, std::move(cp));
}

void Qorvale::wire_liftride(WorldStart&) {
  LiftRidePeers lp;
  lp.render2d = scene.render2d;
  lp.dead = [this] { return combat && combat->dead; };
  lp.play = [this](const std::string& bank, double volume, std::array<double, 2> rate) {
    if (audio) audio->play(bank, volume, rate);
  };
  // The rooms at the destination are built while the fade runs.
  lp.prefetch = [this](const std::array<int, 3>& c) {
    // The cell's whole numbers are widened with no half added, so the point is the cell's corner
    // and not its centre: cell (12, -4, 30) becomes (12.0, -4.0, 30.0).
    if (interiors) interiors->prefetch({double(c[0]), double(c[1]), double(c[2])});
  };
  liftride = std::make_unique<LiftRide>(std::move(lp), *world, *player);
}

void Qorvale::wire_viewmodel(WorldStart&) {
  ViewModelPeers vp;
  vp.camera = scene.camera;
  // Registering hands back the function that undoes it. The view model must keep that function and
  // call it while the pipeline still exists, since it carries the pipeline's raw pointer and the
  // registration. Only the root, the near and far distances and the depth mode are the caller's
  // choice.
  vp.register_viewmodel_camera = [p = pipeline.get()](
                                     const engine::NodePath& root, double near, double far,
                                     const std::string& depth_mode) -> std::function<void()> {
    auto reg =
        p->register_viewmodel_camera(root, near, far, std::nullopt, 100, depth_mode, "viewmodel", "raise");
    return [p, reg] { p->unregister_viewmodel_camera(reg); };
  };
  vp.apply_alpha_masks = [p = pipeline.get()](const engine::NodePath& model) { p->apply_alpha_masks(model); };
  // The held block borrows the terrain's atlas textures and emission stage, so it matches the
  // blocks in the world. The atlas set and the chunk manager must therefore be built first.
  viewmodel = std::make_unique<ViewModel>(std::move(vp), *atlas_set, chunkman->atlas_tex, chunkman->emis_tex,
                                          chunkman->_states.emis_stage);
}

// The sounds a block edit makes, through the audio when there is one.
static void wire_interact_sounds(Qorvale& app, InteractPeers& ip) {
  ip.play = [&app](const std::string& bank, double volume, std::array<double, 2> rate) {
    if (app.audio) app.audio->play(bank, volume, rate);
  };
  ip.block_break_sound = [&app](BlockId bid, const Cell& pos) {
    if (app.audio) app.audio->block_break(bid, pos);
  };
  ip.block_place_sound = [&app](BlockId bid, const Cell& pos) {
    if (app.audio) app.audio->block_place(bid, pos);
  };
  ip.bell_strike = [&app] {
    if (app.audio) app.audio->bell_strike();
  };
  ip.clock_chime = [&app] {
    if (app.audio) app.audio->clock_chime();
  };
}

// The view model and gamepad are passed as plain pointers and must be wired before this. Systems
// that come later, such as the picker and the weapons, are reached through lambdas or attached to
// interact->app once they are built.
void Qorvale::wire_interact(WorldStart&) {
  InteractPeers ip;
  ip.selftest = selftest;
  ip.messenger = &messenger();
  ip.scene_root = scene.render;
  ip.crack_dir = GENERATED;
  ip.camera_ray = [this] {
    // Heading and pitch are in degrees. At 0 and 0 the ray points along +y, at heading 90 along
    // -x, and at pitch 90 straight up. The result has length 1, so distances along the ray are in
    // world units.
    const double h = glm::radians(player->heading), p = glm::radians(player->pitch);
    const glm::dvec3 forward(-std::sin(h) * std::cos(p), std::cos(h) * std::cos(p), std::sin(p));
    // The origin is the camera's position but the direction comes from the player's angles, so a
    // camera turned apart from the player does not change where the ray points.
    return std::make_pair(glm::dvec3(scene.camera.get_pos(scene.render)), forward);
  };
  // The optional key names one chunk among the edits for the chunk manager to treat as immediate.
  // Destruction's remesh callback has no such argument.
  ip.remesh = [this](const DirtySet& keys, std::optional<ChunkKey> immediate) {
    if (chunkman) chunkman->remesh(keys, immediate);
  };
  ip.block_placed = [this](int x, int y, int z, BlockId bid) {
    if (lightman) lightman->block_placed(x, y, z, bid);
  };
  ip.block_broken = [this](int x, int y, int z) {
    if (lightman) lightman->block_broken(x, y, z);
  };
  ip.flash = [this](const std::string& text) { flash(text); };
  // False also covers having no lift ride at all, so the caller must not take the trip as begun
  // unless this returns true.
  ip.lift_request = [this](const Cell& dest, std::optional<double> arrival_heading) {
    return liftride && liftride->request(dest, arrival_heading);
  };
  // The HUD takes plain ints, so the block ids are converted one by one into a new vector, in the
  // same order.
  ip.update_hotbar = [this](const std::vector<BlockId>& ids) {
    if (hud) hud->update_hotbar(std::vector<int>(ids.begin(), ids.end()));
  };
  ip.set_slot = [this](int i) {
    if (hud) hud->set_slot(i);
  };
  wire_interact_sounds(*this, ip);
  ip.viewmodel = viewmodel.get();
  ip.gamepad = gamepad.get();
  // Either overlay is enough to count as open. Both are tested for existence first, because this
  // may be asked before they are built.
  ip.overlay_open = [this] { return (picker && picker->visible) || (perfmenu && perfmenu->visible); };
  interact = std::make_unique<Interact>(std::move(ip), *world, *player);
}

// Interact and the view model are handed over as plain pointers, so both must be wired before the
// picker.
void Qorvale::wire_picker(WorldStart&) {
  PickerPeers pk;
  pk.gui = gui.get();
  pk.aspect2d = scene.aspect2d;
  pk.icons_dir = atlas_set->icons_dir;
  pk.interact = interact.get();
  pk.viewmodel = viewmodel.get();
  pk.update_hotbar = [this](const std::vector<BlockId>& ids) {
    if (hud) hud->update_hotbar(std::vector<int>(ids.begin(), ids.end()));
  };
  pk.flash = [this](const std::string& text) { flash(text); };
  pk.release_mouse = [this] {
    if (player) player->release_mouse();
  };
  pk.capture_mouse = [this] {
    if (player) player->capture_mouse();
  };
  // The performance overlay has the matching callback for the picker, which lets each close the
  // other so that the two need not be open together. The visible test leaves an overlay that is
  // already closed untouched.
  pk.close_perf_overlay = [this] {
    if (perfmenu && perfmenu->visible) perfmenu->toggle(false);
  };
  picker = std::make_unique<BlockPicker>(std::move(pk));
}

// The weapons' effects go through the pipeline: explosions, shadows, glass and skinning.
static void wire_weapon_effects(qorlume::Pipeline* p, WeaponPeers& wpn) {
  wpn.fx.exclude_from_shadows = [p](const engine::NodePath& np) { p->exclude_from_shadows(np); };
  // The atlas is a separate argument and the other five fields are copied into the pipeline's
  // options. Options not named here keep their defaults, so a new field on ExplosionEffect has no
  // effect until it is copied here too.
  wpn.fx.spawn_effect = [p](const ExplosionEffect& e) {
    qorlume::EffectOptions o;
    o.meta = e.meta;
    o.pos = glm::vec3(e.pos);
    o.size = e.size;
    o.emission_scale = e.emission_scale;
    o.fade_out = e.fade_out;
    p->spawn_effect(e.atlas, o);
  };
  wpn.set_glass = [p](const engine::NodePath& np, bool on) { p->set_glass(np, on); };
  wpn.refresh_skinning_budget = [p] { p->refresh_skinning_budget(); };
  wpn.set_srgb_inputs = [p](bool on) { p->set_srgb_inputs(on); };
}

// The view model's root is read and interact is written to without a test, so both must be wired
// first. Destruction may come later, since hits and craters look it up when they happen.
void Qorvale::wire_weapons(WorldStart&) {
  WeaponPeers wpn;
  wpn.camera = scene.camera;
  wpn.scene_root = scene.render;
  wpn.vm_root = viewmodel->root;
  wpn.clock = &clock();
  wpn.weapons_dir = ASSETS / "weapons";
  wpn.sounds_dir = ASSETS / "sounds";
  // A self-test run leaves the sound manager unset, so the weapon code must check it before
  // loading or playing anything.
  if (!selftest) wpn.sfx = &sfx_manager();
  wpn.fx.scene_root = scene.render;
  wpn.fx.camera = scene.camera;
  wpn.fx.effects_dir = ASSETS / "effects";
  wire_weapon_effects(pipeline.get(), wpn);
  wpn.set_weapon_mode = [this](bool on) {
    if (viewmodel) viewmodel->set_weapon_mode(on);
  };
  wpn.set_weapon = [this](const std::optional<std::string>& text) {
    if (hud) hud->set_weapon(text);
  };
  wpn.set_weapon_slot = [this](const std::string& key) {
    if (hud) hud->set_weapon_slot(key);
  };
  wpn.flash = [this](const std::string& text) { flash(text); };
  wpn.bullet_hit = [this](const Cell& cell, const Cell& face, const glm::dvec3& point,
                          const glm::dvec3& dir) {
    if (destruction) destruction->bullet_hit(cell, face, point, dir);
  };
  // The cell, face and radius are all optional, so a blast that struck no particular block can
  // still be reported by position alone.
  wpn.crater = [this](const glm::dvec3& pos, std::optional<Cell> cell, std::optional<Cell> face,
                      std::optional<double> radius) {
    if (destruction) destruction->crater(pos, cell, face, radius);
  };
  // The link asks for the animals on each use, so it can be built before them. The weapons get
  // only a raw pointer to it, which is why the link is kept in a member of its own.
  weapon_animals = std::make_unique<WeaponAnimalsLink>([this] { return animals.get(); });
  wpn.animals = weapon_animals.get();
  weapons = std::make_unique<WeaponSystem>(std::move(wpn), *world, *player);
  // Interact was built before the weapons and learns of them only through this assignment, which
  // has to follow the construction above.
  interact->app.weapons = weapons.get();
}

void Qorvale::wire_particles(WorldStart&) {
  ParticlePeers pp;
  pp.scene_root = scene.render;
  pp.exclude_from_shadows = [p = pipeline.get()](const engine::NodePath& np) { p->exclude_from_shadows(np); };
  particles = std::make_unique<Particles>(std::move(pp), *atlas_set, chunkman->atlas_tex);
  // The burst starts from the cell's corner, its whole numbers turned into doubles. No count is
  // passed, so the particle system's default applies, whereas destruction sends its own number.
  interact->app.burst = [this](const Cell& c, BlockId bid) {
    if (particles) particles->burst(glm::dvec3(c[0], c[1], c[2]), bid);
  };
}

void Qorvale::wire_destruction(WorldStart&) {
  DestructionPeers dp;
  dp.scene_root = scene.render;
  dp.crack_dir = GENERATED;
  dp.flora = shipped_flora();
  dp.exclude_from_shadows = [p = pipeline.get()](const engine::NodePath& np) { p->exclude_from_shadows(np); };
  dp.camera_pos = [this] { return glm::dvec3(scene.camera.get_pos(scene.render)); };
  // The three haze values are read from the pipeline on every call, so debris follows an
  // atmosphere that changes during play.
  dp.haze = [p = pipeline.get()] {
    return HazeFields{p->atmo_density, p->atmo_scale_height, p->atmo_base_height};
  };
  dp.remesh = [this](const DirtySet& keys) {
    if (chunkman) chunkman->remesh(keys);
  };
  dp.block_broken = [this](int x, int y, int z) {
    if (lightman) lightman->block_broken(x, y, z);
  };
  dp.burst = [this](const glm::dvec3& corner, BlockId bid, int n) {
    if (particles) particles->burst(corner, bid, n);
  };
  dp.play_at = [this](const std::string& bank, const glm::dvec3& pos, double volume,
                      std::array<double, 2> rate) {
    if (audio) audio->play_at(bank, pos, volume, rate);
  };
  dp.block_break_sound = [this](BlockId bid, const Cell& pos) {
    if (audio) audio->block_break(bid, pos);
  };
  // Destruction draws with the terrain's own material, stages and textures so that its pieces
  // match the blocks they came from. They are read from the chunk manager here, which must
  // therefore be ready.
  destruction = std::make_unique<Destruction>(
      std::move(dp), *world, *atlas_set, chunkman->atlas_tex, chunkman->_states.terrain_mat,
      chunkman->_states.orm_stage, chunkman->orm_tex, chunkman->_states.emis_stage, chunkman->emis_tex);
  interact->app.destruction = destruction.get();
}

// This must run after the HUD, interact and view model are wired, as it uses all three without a
// test. The selected slot and the held block are both set to entry 0 so that they agree, which
// needs a hotbar with at least one block.
void Qorvale::wire_hotbar(WorldStart&) {
  hud->update_hotbar(std::vector<int>(interact->hotbar.begin(), interact->hotbar.end()));
  hud->set_slot(0);
  viewmodel->set_block(interact->hotbar[0]);
}

}  // namespace qorvale
