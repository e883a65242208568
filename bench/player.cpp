// Player hot path: one update with collision while walking through a dense cave, and one
// in flight at the top speed, where a frame takes the most sub-steps.

#include "game/player/player.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "bench/temp_saves.h"
#include "game/world/config.h"
#include "game/world/world.h"

namespace fs = std::filesystem;
using namespace qorvale;

namespace {

class HeldKeys : public PlayerWindow {
 public:
  explicit HeldKeys(std::set<std::string, std::less<>> keys) : held(std::move(keys)) {}
  bool is_button_down(std::string_view name) const override { return held.contains(name); }
  bool is_real_window() const override { return false; }
  bool has_mouse() const override { return false; }
  bool foreground() const override { return false; }
  std::array<int, 2> size() const override { return {0, 0}; }
  std::array<int, 2> pointer() const override { return {0, 0}; }
  bool move_pointer(int, int) override { return false; }
  void set_cursor_hidden(bool) override {}
  void place_camera(const glm::dvec3&, const glm::dvec3&) override {}
  std::set<std::string, std::less<>> held;
};

constexpr int CAVE_FLOOR = 100;

// Stone up to z = 200 riddled with small holes, and an east-west tunnel three cells wide
// and high along y = 7..9 with knee-high bumps on its floor.
void carve_cave_world(World& world) {
  const BlockId stone = block_id("stone");
  const BlockId slab = block_id("oak_slab");
  for (int cx = -1; cx <= 1; ++cx) {
    for (int cy = -1; cy <= 1; ++cy) {
      world.edit_chunk(cx, cy, [&](ChunkCells& cells) {
        for (int lx = 0; lx < CHUNK; ++lx) {
          for (int ly = 0; ly < CHUNK; ++ly) {
            const int wx = cx * CHUNK + lx, wy = cy * CHUNK + ly;
            for (int z = 0; z < WORLD_H; ++z) {
              const unsigned h =
                  unsigned(wx) * 73856093u ^ unsigned(wy) * 19349663u ^ unsigned(z) * 83492791u;
              const bool hole = h % 5 == 0;
              cells.at(lx, ly, z) = z <= 200 && !hole ? stone : AIR;
            }
            if (cy == 0 && ly >= 7 && ly <= 9) {
              cells.at(lx, ly, CAVE_FLOOR) = stone;
              for (int z = CAVE_FLOOR + 1; z <= CAVE_FLOOR + 3; ++z) cells.at(lx, ly, z) = AIR;
              if (wx % 4 == 0) cells.at(lx, ly, CAVE_FLOOR + 1) = slab;
            }
          }
        }
      });
    }
  }
}

void BM_walk_update_in_cave(benchmark::State& state) {
  TempSaves saves("player");
  World world("bench", 1);
  carve_cave_world(world);
  HeldKeys keys({"d", "lshift"});  // heading 0 faces north, so "d" strafes east
  PlayerPeers peers;
  peers.window = &keys;
  peers.api_driven = true;
  const glm::dvec3 start{-14.5, 8.5, CAVE_FLOOR + 1.0};
  Player player(peers, world, start);
  player.frozen = false;
  for (auto _ : state) {
    if (player.pos.x > 28.0) player.pos = start;
    player.update(1.0 / 60.0);
    benchmark::DoNotOptimize(player.pos);
  }
  // Shows the body really walked the tunnel rather than standing against a wall.
  state.counters["walked_m"] = player.walked_distance;
}
BENCHMARK(BM_walk_update_in_cave)->Unit(benchmark::kMicrosecond);

void BM_fly_update_at_top_speed(benchmark::State& state) {
  TempSaves saves("player");
  World world("bench", 1);
  carve_cave_world(world);
  HeldKeys keys({"w", "lshift", "space"});
  PlayerPeers peers;
  peers.window = &keys;
  peers.api_driven = true;
  const glm::dvec3 start{8.5, -14.5, 250.0};
  Player player(peers, world, start);
  player.frozen = false;
  player.mode = "fly";
  player.fly_speed = 80.0;
  for (auto _ : state) {
    player.pos = start;
    player.update(0.05);
    benchmark::DoNotOptimize(player.pos);
  }
}
BENCHMARK(BM_fly_update_at_top_speed)->Unit(benchmark::kMicrosecond);

}  // namespace
