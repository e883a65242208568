// World start's row for the live Build API server (with --api-port), its peers, and the
// screenshots it takes through the render pipeline.

#include "game/app/app.h"
#include "game/app/args.h"
#include "game/app/world_start.h"
#include "game/art/textures.h"
#include "game/buildapi/apiserver.h"
#include "game/env/daynight.h"
#include "game/env/sky.h"
#include "game/living/interiors.h"
#include "game/living/sanctuary.h"
#include "game/player/highlight.h"
#include "game/player/interact.h"
#include "game/player/player.h"
#include "game/stream/bindthread.h"
#include "game/stream/chunkman.h"
#include "game/stream/lights.h"
#include "game/world/config.h"
#include "game/world/world.h"
#include "render/pipeline.h"
#include "render/snapshot.h"
#include "util/console.h"
#include "util/pymath.h"

namespace qorvale {

void Qorvale::wire_apiserver(WorldStart&) {
  if (ARGS.api_port && !apiserver) start_api_server(*ARGS.api_port);
}

// The callbacks look up the app's systems when called and use player, daynight, chunkman and
// lightman untested, so those must exist by then. The world pointer and the tile source are taken
// once, here.
void Qorvale::start_api_server(int port) {
  ApiPeers peers;
  peers.world = world.get();
  peers.bind_thread = [](const std::string& name) { bind_current(name); };
  peers.live_state = [this] {
    // Stays JSON null when the world has no home stored.
    nlohmann::ordered_json home = nullptr;
    if (auto h = world->meta_value("home")) home = std::move(*h);
    // The hour is wrapped into one day, so a clock standing at 24.0 reports 0.0; the day count is
    // passed on unchanged.
    return nlohmann::ordered_json{{"player",
                                   {{"pos", {player->pos.x, player->pos.y, player->pos.z}},
                                    {"heading", player->heading},
                                    {"mode", player->mode}}},
                                  {"spawn", {spawn_point.x, spawn_point.y, spawn_point.z}},
                                  {"home", std::move(home)},
                                  {"hour", util::fmod_py(daynight->hour, 24.0)},
                                  {"day", daynight->day}};
  };
  peers.chunk_stats = [this] {
    const ChunkStats& s = chunkman->stats;
    return nlohmann::ordered_json{
        {"built", s.built}, {"meshed_ms", s.meshed_ms}, {"resident", s.resident}, {"inflight", s.inflight}};
  };
  peers.remesh = [this](const std::set<ChunkKey>& keys) { chunkman->remesh(keys); };
  peers.light_chunk_keys = [this] { return lightman->chunk_keys(); };
  peers.unregister_lights = [this](const ChunkKey& k) { lightman->unregister_chunk(k.cx, k.cy); };
  peers.register_lights = [this](const ChunkKey& k) { lightman->register_chunk(k.cx, k.cy); };
  peers.render_snapshot = [this](const SnapshotShot& shot) { render_api_snapshot(shot); };
  peers.replay_banner = [this](const BannerOp& op) {
    // Without a sanctuary the operation is dropped, and banner_meta answers with an empty array.
    if (!sanctuary) return;
    if (op.add)
      sanctuary->add(op.cell);
    else
      sanctuary->remove(op.cell);
  };
  peers.banner_meta = [this] { return sanctuary ? sanctuary->meta() : nlohmann::ordered_json::array(); };
  peers.tiles = atlas_tile_source(*atlas_set);
  peers.screencaps = SCREENCAPS;
  try {
    apiserver = std::make_unique<ApiServer>(std::move(peers), port);
  } catch (const std::runtime_error& e) {
    // A photo tour waiting for this port must fail fast, and nothing was played to save.
    util::say(e.what());
    // Skips just the save; the other steps still run, so the save lock is released before the
    // exception leaves.
    _teardown_world(/*save=*/false);
    throw WorldRefused{1};
  }
}

void Qorvale::render_api_snapshot(const SnapshotShot& shot) {
  // Rooms wake from the player's eye, which may be anywhere: a picture taken inside a
  // furnished building shows its rooms as the player inside would see them.
  if (interiors) {
    // A shot outside any building wakes nothing. Rooms woken here are not put back by restore
    // below.
    if (const auto building = interiors->registry.building_at(shot.pos[0], shot.pos[1], shot.pos[2]))
      interiors->wake(*building);
  }
  qorlume::SnapshotRequest request;
  request.pos = glm::vec3(shot.pos[0], shot.pos[1], shot.pos[2]);
  request.hpr = glm::vec3(shot.hpr[0], shot.hpr[1], shot.hpr[2]);
  request.size = {shot.size[0], shot.size[1]};
  // Centres the shadows on the shot, which may be far from the player.
  request.shadow_center = request.pos;
  request.filename = shot.file;
  // A sky without a region of its own hangs under the live camera, so it has to be moved to
  // surround the shot's position instead.
  const bool move_sky = sky && !sky->own_region && !sky->root.is_empty();
  if (move_sky) {
    sky->root.reparent_to(scene.render);
    sky->root.set_pos(request.pos);
  }
  // True just when the highlight is showing now, so that restore does not reveal one that was
  // already hidden.
  const bool stash = interact && interact->highlight && !interact->highlight->is_stashed();
  if (stash) interact->highlight->stash();
  // Undoes what was changed above, as recorded in the two flags. Position zero under the camera
  // centres the sky on the live view again.
  auto restore = [&] {
    if (stash && interact && interact->highlight) interact->highlight->unstash();
    if (move_sky && sky) {
      sky->root.reparent_to(scene.camera);
      sky->root.set_pos(glm::vec3(0.0f));
    }
  };
  // A failed render must restore the scene too, or the live view would keep a misplaced sky and a
  // hidden highlight; the error then goes on to the caller.
  try {
    pipeline->render_snapshot(request);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

}  // namespace qorvale
