// The real game opened offscreen at 320x180 on a new world: resident memory (VmRSS) while
// the chunk under the player is edited and re-meshed again and again, as a player's mining
// and placing does (the chunk meshed at once), as a build's re-mesh does (its chunks queued
// for the workers and their block lights registered anew), and through the live Build API
// itself: a small plan posted to `/build` on the game's own server, applied, saved and
// pumped back into the frame ("api", one build at a time, each drawn before the next), and a
// live client's session ("live": a 6x6x6 box of stone on the chunk corner by the player built
// and undone as fast as the server answers, the frames stepping meanwhile, so that changes
// come faster than the chunks attach). Every re-attach replaces the chunk's nodes, so what
// the scene, the pipeline's registries, the attach queue, the deferred GL deletions or the
// driver keep of the old ones shows as growth per edit. The figure is taken between two
// readings after the heaps' free memory has been handed back, past a warm-up that fills
// every cache once; "held" is the growth over the second half of the edits while they still
// come, before the ring settles, so that what waits to attach counts too.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "bench/live_builds.h"
#include "bench/log_to_stderr.h"
#include "bench/offscreen_game.h"
#include "bench/resident.h"
#include "engine/core/config_pages.h"
#include "game/app/app.h"
#include "game/app/args.h"
#include "game/buildapi/apiserver.h"
#include "game/player/player.h"
#include "game/stream/chunkman.h"
#include "game/stream/lights.h"
#include "game/world/blocks.h"
#include "game/world/config.h"
#include "game/world/world.h"
#include "tests/game/app/app_folders.h"
#include "tests/support/loopback_http.h"
#include "util/alloc.h"

namespace {

namespace fs = std::filesystem;

const bool allocator_tuned = (util::tune_allocator(), true);

enum class EditPath { player = 0, build = 1, api = 2, live = 3 };

void BM_ResidentOverEditsNearThePlayer(benchmark::State& state) {
  using namespace qorvale;
  const auto path = EditPath(state.range(0));
  const int edits = int(state.range(1)), warmup = edits / 5, side = int(state.range(2));
  const fs::path dir = fs::temp_directory_path() / ("qorvale_bench_edits_" + std::to_string(::getpid()));
  for (auto _ : state) {
    prepare_offscreen_game(dir, 7, 320, 180, "gl-version 3 2\n");
    ARGS.view_distance = 4;
    if (path == EditPath::api || path == EditPath::live) ARGS.api_port = 0;
    auto app = std::make_unique<Qorvale>();
    settle(*app);
    const glm::dvec3 at = app->player->pos;
    const int x = int(at.x) + 3, y = int(at.y) + 3;
    const int z = std::min(int(at.z) + 4, WORLD_H - 3);
    const ChunkKey key = chunk_of_cell(x, y);
    const BlockId blocks[2] = {block_id("stone"), block_id("glowstone")};
    auto edit = [&](int i) {
      const long long built = app->chunkman->stats.built;
      if (path == EditPath::api) {
        const std::string plan = fmt::format(
            R"({{"name": "m{}", "anchor": [{}, {}, {}], "ops": [{{"op": "fill", "pos": [0, 0, 0], "size": [{}, {}, 2], "block": "{}"}}]}})",
            i, x, y, z, side, side, i % 2 ? "glowstone" : "stone");
        auto answer = std::async(std::launch::async, [&app, &plan] {
          return qorvale::testing::http_request(app->apiserver->port(), "POST", "/build", plan);
        });
        while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) app->step();
        if (answer.get().code != 200) throw std::runtime_error("the build was refused");
        app->step();  // the pump takes the build's re-mesh
      } else {
        DirtySet dirty = app->world->set_block(x, y, z, blocks[i % 2]);
        if (path == EditPath::player) {
          if (i % 2)
            app->lightman->block_placed(x, y, z, blocks[1]);
          else
            app->lightman->block_broken(x, y, z);
          app->chunkman->remesh(dirty, key);
        } else {
          app->chunkman->remesh(dirty);
          for (const ChunkKey& k : dirty) {
            app->lightman->unregister_chunk(k.cx, k.cy);
            app->lightman->register_chunk(k.cx, k.cy);
          }
        }
      }
      // Until the new mesh is attached and drawn, as a player would see it.
      for (int f = 0;
           f < 200 && (app->chunkman->stats.built == built || !app->chunkman->pending_remesh.empty() ||
                       !app->chunkman->mesh_results().empty());
           ++f)
        app->step();
      app->step();
    };
    const auto box = box_by_the_player(*app, side);
    auto run = [&](int first, int count) {
      if (path == EditPath::live)
        live_builds(*app, box, side, count);
      else
        for (int i = 0; i < count; ++i) edit(first + i);
    };
    run(0, warmup);
    settle(*app);
    const double kept_before = resident_mb();
    util::release_free_memory();
    const double before = resident_mb();
    run(warmup, edits / 2);
    const double midway = resident_mb();
    run(warmup + edits / 2, edits - edits / 2);
    const double held_after = resident_mb();
    settle(*app);
    const double kept_after = resident_mb();
    util::release_free_memory();
    const double after = resident_mb();
    state.counters["resident_mb"] = after;
    // As the game itself leaves it, and with every free page of the heaps handed back.
    // Over the second half of the edits, before the ring settles: what waits to attach, or
    // anything else kept while edits keep coming, grows here; the heaps' working set, filled
    // in the first half, does not.
    state.counters["held_kb_per_edit"] = (held_after - midway) * 1024.0 / (edits - edits / 2);
    state.counters["kept_kb_per_edit"] = (kept_after - kept_before) * 1024.0 / edits;
    state.counters["growth_kb_per_edit"] = (after - before) * 1024.0 / edits;
    state.counters["growth_kb_per_edit_goal"] = 0.0;
    state.counters["edits"] = edits;
    app.reset();
    engine::config_pages().remove_page("bench");
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_ResidentOverEditsNearThePlayer)
    ->Args({int(EditPath::player), 300, 1})
    ->Args({int(EditPath::build), 300, 1})
    // Each build is saved at once, so fewer; a small one and one over two chunks.
    ->Args({int(EditPath::api), 60, 2})
    ->Args({int(EditPath::api), 40, 24})
    // Builds and undos, each a change of four chunks.
    ->Args({int(EditPath::live), 600, 6})
    ->ArgNames({"path", "edits", "side"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
