// World start's rows for the living world: the animals, the traffic, the sanctuary banners,
// the door markers and the furnished interiors. Each is handed its peers as callbacks that
// test them for absence.

#include <span>
#include <variant>

#include "engine/audio/sound.h"
#include "game/app/app.h"
#include "game/app/world_start.h"
#include "game/env/audio.h"
#include "game/env/daynight.h"
#include "game/film/cinecam.h"
#include "game/living/animals.h"
#include "game/living/doormarkers.h"
#include "game/living/interiors.h"
#include "game/living/sanctuary.h"
#include "game/living/traffic.h"
#include "game/player/combat.h"
#include "game/player/destruction.h"
#include "game/player/interact.h"
#include "game/player/player.h"
#include "game/world/config.h"
#include "game/world/config_render.h"
#include "game/world/world.h"
#include "render/pipeline.h"

namespace qorvale {

// What the animals ask of the render pipeline: shadows, baked light, skinning and colour space.
static void wire_animal_rendering(qorlume::Pipeline* p, AnimalPeers& anp) {
  // The shadow callback is set only when the mask setting holds a BitMask. With the other kind of
  // setting it keeps its initial state, so the animals must check it before calling. The choice is
  // made once, here, and later changes to the setting do not revisit it.
  if (std::holds_alternative<qorlume::BitMask>(p->settings().shadow_caster_mask)) {
    anp.set_shadow_casting = [p](const engine::NodePath& np, bool casts) {
      if (casts)
        p->include_in_shadows(np);
      else
        p->exclude_from_shadows(np);
    };
  }
  // As with the shadow callback, this one is set only when baking is on at wiring time. The
  // animals must treat its absence as meaning there is no irradiance to push.
  if (BLOCKLIGHT_BAKE) {
    anp.push_irradiance = [p](const engine::NodePath& np, const glm::vec3& rgb) {
      p->set_node_irradiance(np, rgb);
    };
  }
  anp.refresh_skinning_budget = [p] { p->refresh_skinning_budget(); };
  // This switch takes no node, so it acts on the pipeline as a whole, unlike the per-node
  // apply_srgb_inputs that the interiors are given.
  anp.set_srgb_inputs = [p](bool on) { p->set_srgb_inputs(on); };
}

// The player's tools reach the animals: interaction tames and disturbs, destruction disturbs.
static void link_animals_to_tools(Qorvale& app) {
  // interact and destruction are dereferenced right away to hang the hooks on them, so both must
  // exist before the animals are wired. The animals themselves are looked up on each call.
  app.interact->app.disturb = [&app](double x, double y) {
    if (app.animals) app.animals->disturb({x, y});
  };
  app.interact->app.nearest_on_ray = [&app](const glm::dvec3& origin, const glm::dvec3& dir,
                                            double t_max) -> std::optional<AnimalOnRay> {
    // No manager and no animal on the ray within t_max both come back as an empty optional.
    if (!app.animals) return std::nullopt;
    const auto a = app.animals->nearest_on_ray(origin, dir, t_max).first;
    if (!a) return std::nullopt;
    // The result copies the animal's details as they were when the ray was cast, but refers to the
    // animal only weakly. Holding the result thus does not keep a removed animal alive, and taming
    // it then does nothing because the lock fails.
    return AnimalOnRay{a->species, a->cls, a->tamed, [&app, weak = std::weak_ptr<Animal>(a)] {
                         if (const auto hit = weak.lock(); hit && app.animals) app.animals->tame(*hit);
                       }};
  };
  // Destruction passes its own radius, while the interaction hook above gives only a point and
  // leaves the reach to the animal manager.
  app.destruction->app.disturb = [&app](double x, double y, double radius) {
    if (app.animals) app.animals->disturb({x, y}, radius);
  };
}

// The pipeline, the world, interact and destruction are used directly while this runs and must
// already be built. Audio, day clock, combat and sanctuary are looked up on each call, so they may
// appear later.
void Qorvale::wire_animals(WorldStart&) {
  AnimalPeers anp;
  anp.scene_root = scene.render;
  anp.clock = &clock();
  anp.assets = ASSETS;
  anp.sounds = SOUNDS;
  anp.camera_pos = [this] { return glm::dvec3(scene.camera.get_pos(scene.render)); };
  // An empty optional says there is no clock. A plain 0.0 could not, since it would read as a real
  // hour.
  anp.hour = [this] { return daynight ? std::optional<double>(daynight->hour) : std::nullopt; };
  wire_animal_rendering(pipeline.get(), anp);
  anp.has_audio = [this] { return audio != nullptr; };
  // Loading goes through the sound manager and does not depend on the audio system, so has_audio
  // has to be asked separately before the animals count on being heard.
  anp.load_sfx = [this](const std::filesystem::path& path) { return sfx_manager().load_sfx(path); };
  anp.play = [this](const std::string& bank, double volume) {
    if (audio) audio->play(bank, volume);
  };
  anp.player_dead = [this] { return combat && combat->dead; };
  anp.hurt_player = [this](double amount, const std::array<double, 3>& source, const std::string& killer) {
    if (combat) combat->hurt(amount, source, killer);
  };
  anp.claim_at = [this](double x, double y) { return sanctuary ? sanctuary->claim_at(x, y) : std::nullopt; };
  anp.flash = [this](const std::string& text) { flash(text); };
  animals = std::make_unique<AnimalManager>(std::move(anp), *world);
  link_animals_to_tools(*this);
}

// Built before the clock and the audio, so both are read at use.
void Qorvale::wire_traffic(WorldStart&) {
  TrafficPeers tp;
  tp.world_name = world->name;
  tp.root = ROOT;
  // An installed build may not write its program folder.
  tp.report_dir = (FROZEN ? USER_DIR : ROOT) / "docs";
  tp.sounds = SOUNDS;
  tp.scene_root = scene.render;
  // The pipeline pointer is copied into the lambda at wiring, so the traffic must not call this
  // once the pipeline is gone. A scale set on a node is taken off again with clear_emission.
  tp.set_emission_scale = [p = pipeline.get()](const engine::NodePath& np, double k) {
    p->set_emission_scale(np, k);
  };
  tp.clear_emission = [p = pipeline.get()](const engine::NodePath& np) { p->clear_emission(np); };
  tp.hour = [this] { return daynight ? std::optional<double>(daynight->hour) : std::nullopt; };
  tp.has_audio = [this] { return audio != nullptr; };
  // Traffic chooses the bank, place, volume, audible value and match list. The rate pair, 6
  // percent either side of 1, and the 7.0 are fixed here for all traffic sounds. The bank and
  // match are views that own nothing, so their strings must live through the call.
  tp.play_at = [this](std::string_view bank, const glm::dvec3& pos, double volume, double audible,
                      std::span<const std::string> match) {
    if (audio) audio->play_at(bank, pos, volume, {0.94, 1.06}, 7.0, audible, match);
  };
  tp.load_sfx = [this](const std::filesystem::path& path) { return sfx_manager().load_sfx(path); };
  // The world's address is captured directly, so these two lookups skip the null test that the
  // other callbacks make. They stay bound to this one world even if the member is later given
  // another.
  tp.sky_light = [w = world.get()](int x, int y, int z) { return w->sky_light(x, y, z); };
  tp.block_at = [w = world.get()](int x, int y, int z) { return w->block_at(x, y, z); };
  traffic = std::make_unique<TrafficManager>(std::move(tp));
}

// The banners saved with the world are handed over at construction. After that the sanctuary is
// kept current by the three hooks set on interact and destruction, which must both exist by now.
void Qorvale::wire_sanctuary(WorldStart&) {
  SanctuaryPeers snp;
  snp.flash = [this](const std::string& text) { flash(text); };
  snp.tamed_animals = [this] {
    return animals ? animals->tamed_animals() : std::vector<std::shared_ptr<Animal>>{};
  };
  sanctuary = std::make_unique<Sanctuary>(std::move(snp), world->meta_value("banners"));
  interact->app.sanctuary_add = [this](const Cell& c) {
    if (sanctuary) sanctuary->add(c);
  };
  interact->app.sanctuary_remove = [this](const Cell& c) {
    if (sanctuary) sanctuary->remove(c);
  };
  // Destruction gets a removal hook but no adding one, because banners are added only through
  // interaction. Without this, a banner blown up would keep its place in the sanctuary.
  destruction->app.sanctuary_remove = [this](const Cell& c) {
    if (sanctuary) sanctuary->remove(c);
  };
}

void Qorvale::wire_doormarkers(WorldStart&) {
  DoorMarkersPeers dmp;
  dmp.render = scene.render;
  // With no player the position falls back to the world origin, which is an ordinary place and not
  // a sign of absence.
  dmp.player_pos = [this] { return player ? player->pos : glm::dvec3(0.0); };
  dmp.cine_active = [this] { return cinecam && cinecam->active; };
  doormarkers = std::make_unique<DoorMarkers>(std::move(dmp), *world);
}

void Qorvale::wire_interiors(WorldStart&) {
  InteriorPeers inp;
  inp.render = scene.render;
  inp.assets_root = ASSETS;
  // The eye is the player's position raised by eye_height on z: a player at z 30 with an eye
  // height of 1.6 looks from 31.6. The fallback is the bare origin, with no height added.
  inp.player_eye = [this] {
    return player ? player->pos + glm::dvec3(0.0, 0.0, player->eye_height) : glm::dvec3(0.0);
  };
  // This is set unconditionally, unlike the animals' irradiance callback, which depends on
  // BLOCKLIGHT_BAKE.
  inp.set_node_irradiance = [p = pipeline.get()](const engine::NodePath& np, const glm::vec3& rgb) {
    p->set_node_irradiance(np, rgb);
  };
  inp.apply_srgb_inputs = [p = pipeline.get()](const engine::NodePath& np) { p->apply_srgb_inputs(np); };
  interiors = std::make_unique<InteriorManager>(std::move(inp), *world);
}

}  // namespace qorvale
