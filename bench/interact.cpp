// The main-thread cost of one block edit, as the frame-stall log's "interact" figure counts it:
// the `Interact::update` of the frame that breaks a block under the held left button, which
// writes the world, tells the block lights and re-meshes the edited chunk at once (its
// neighbours are queued). A world streamed offscreen at view distance 3 around the origin;
// "plain" breaks surface blocks in open ground, "torch" breaks blocks beside a placed torch, so
// the block-light flood is redone too.

#include "game/player/interact.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/temp_saves.h"
#include "engine/app/app.h"
#include "engine/core/config_pages.h"
#include "engine/core/events.h"
#include "engine/gfx/scene_renderer.h"
#include "game/art/textures.h"
#include "game/player/player.h"
#include "game/stream/chunkman.h"
#include "game/stream/lights.h"
#include "game/world/blocks.h"
#include "game/world/world.h"
#include "util/alloc.h"

namespace {

// The game's own allocator settings, so the figures are the game's.
const bool allocator_tuned = (util::tune_allocator(), true);

using namespace qorvale;

constexpr double BREAK_FRAME = 100.0;  // seconds; longer than the hardest block takes

struct EditScene {
  TempSaves saves{"interact"};
  engine::App app;
  engine::SceneRenderer scene{app.win()};
  AtlasSet atlas;
  World world{"bench", 1234};
  LightManager lights{world, scene.render};
  ChunkManager chunks{world, atlas, scene.render, &lights};
  engine::Messenger buttons;
  std::unique_ptr<Player> player;
  std::unique_ptr<Interact> interact;
  glm::dvec3 eye{0.0}, forward{0.0, 0.0, -1.0};

  EditScene() {
    chunks.set_view_distance(3);
    const glm::dvec3 pos(8.0, 8.0, 160.0);
    // Settled: every chunk within two of the centre built and nothing in flight.
    for (int frame = 0; frame < 20000; ++frame) {
      chunks.update(pos);
      lights.update(1.0 / 60.0, chunks.root, scene.camera);
      app.step();
      bool near = true;
      for (int dx = -2; dx <= 2 && near; ++dx)
        for (int dy = -2; dy <= 2 && near; ++dy) near = chunks.loaded_near(dx * CHUNK, dy * CHUNK);
      if (near && chunks.stats.inflight == 0) break;
    }
    PlayerPeers peers;
    peers.selftest = true;
    peers.spawn_point = pos;
    player = std::make_unique<Player>(peers, world, pos);
    player->mouse_captured = true;  // a press mines instead of asking for the pointer
    InteractPeers ip;
    ip.messenger = &buttons;
    ip.scene_root = scene.render;
    ip.camera_ray = [this] { return std::pair{eye, forward}; };
    ip.crack_dir = saves.root / "cracks";
    ip.remesh = [this](const DirtySet& keys, std::optional<ChunkKey> immediate) {
      chunks.remesh(keys, immediate);
    };
    ip.block_placed = [this](int x, int y, int z, BlockId bid) { lights.block_placed(x, y, z, bid); };
    ip.block_broken = [this](int x, int y, int z) { lights.block_broken(x, y, z); };
    interact = std::make_unique<Interact>(std::move(ip), world, *player);
    buttons.send("mouse1");  // held for the whole run
  }
  ~EditScene() {
    interact->cleanup();
    chunks.cleanup();
    lights.cleanup();
  }
};

void report(benchmark::State& state, std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  state.counters["edit_ms_median"] = ms.empty() ? 0.0 : ms[ms.size() / 2];
  state.counters["edit_ms_p90"] = ms.empty() ? 0.0 : ms[ms.size() * 9 / 10];
  state.counters["edit_ms_worst"] = ms.empty() ? 0.0 : ms.back();
}

// Breaks the ground block of a column well inside the streamed area, `torch` placing a torch
// on the column beside it first (not timed).
void run(benchmark::State& state, bool torch) {
  engine::config_pages().load_page("bench", "window-type offscreen\nwin-size 320 180\nsync-video 0");
  {
    EditScene s;
    const BlockId torch_id = block_id("torch");
    std::vector<double> ms;
    int x = 2;
    for (auto _ : state) {
      const int y = 2 + (x % 11);
      const auto top = s.world.highest_solid(x, y);
      if (!top) {
        state.SkipWithError("no ground under the edit column");
        break;
      }
      if (torch) {
        const auto beside = s.world.highest_solid(x + 1, y);
        if (beside) {
          s.world.set_block(x + 1, y, *beside + 1, torch_id);
          s.lights.block_placed(x + 1, y, *beside + 1, torch_id);
        }
      }
      // The eye inside the ground block, so the ray meets it whatever grows on top; one frame
      // longer than any breakable block takes breaks it.
      s.eye = {x + 0.5, y + 0.5, *top + 0.9};
      const auto t0 = std::chrono::steady_clock::now();
      s.interact->update(BREAK_FRAME);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      if (s.world.block_at(x, y, *top) != AIR) {
        state.SkipWithError("the frame did not break the block");
        break;
      }
      // Let the queued neighbour re-meshes finish, as the following frames would.
      for (int i = 0; i < 4; ++i) {
        s.chunks.update({8.0, 8.0, 160.0});
        s.app.step();
      }
      x = x >= 28 ? 2 : x + 2;
    }
    report(state, ms);
  }
  engine::config_pages().remove_page("bench");
}

void BM_EditPlainBlock(benchmark::State& state) { run(state, false); }
void BM_EditBesideTorch(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_EditPlainBlock)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditBesideTorch)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
