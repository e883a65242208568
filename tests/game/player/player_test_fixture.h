#pragma once

// Small hand-made worlds for the player: 3 x 3 chunks of air over a stone floor at z = 0
// (chunks -1..1, so x and y run from -16 to 31), a window whose keys and pointer the test
// sets, and a body standing at (8.5, 8.5, 1) facing north.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "game/player/player.h"
#include "game/world/blocks.h"
#include "tests/game/world/world_test_fixture.h"

namespace qorvale::testing {

class FakeWindow : public PlayerWindow {
 public:
  bool is_button_down(std::string_view name) const override { return held.contains(std::string(name)); }
  bool is_real_window() const override { return real; }
  bool has_mouse() const override { return inside; }
  bool foreground() const override { return front; }
  std::array<int, 2> size() const override { return {800, 600}; }
  std::array<int, 2> pointer() const override { return pointer_at; }
  bool move_pointer(int x, int y) override {
    if (!can_move) return false;
    pointer_at = {x, y};
    return true;
  }
  void set_cursor_hidden(bool hidden) override { cursor_hidden = hidden; }
  void place_camera(const glm::dvec3& p, const glm::dvec3& hpr) override {
    camera_pos = p;
    camera_hpr = hpr;
    ++camera_places;
  }

  std::set<std::string> held;
  bool real = true, inside = true, front = true, can_move = true, cursor_hidden = false;
  std::array<int, 2> pointer_at{400, 300};
  glm::dvec3 camera_pos{0.0}, camera_hpr{0.0};
  int camera_places = 0;
};

class PlayerWorldTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    put_floor(0, 0, 1);
    world = std::make_unique<World>("w", 7);
    obtain_square(*world, 0, 0, 1);
  }

  PlayerPeers peers() {
    PlayerPeers p;
    p.window = &window;
    p.spawn_point = {4.5, 4.5, 1.0};
    p.api_driven = true;  // no first capture unless a test asks
    p.flash = [this](const std::string& text) { flashes.push_back(text); };
    p.land_sound = [this](double h, double damage) { landings.push_back({h, damage}); };
    return p;
  }
  // A body ready to move (the loading gate already open).
  std::unique_ptr<Player> make_player(glm::dvec3 at = {8.5, 8.5, 1.0}, double heading = 0.0) {
    auto player = std::make_unique<Player>(peers(), *world, at, heading);
    player->frozen = false;
    return player;
  }

  void put(int x, int y, int z, const std::string& name) {
    world->set_block(x, y, z, name == "air" ? AIR : block_id(name));
  }
  void fill(int x0, int y0, int z0, int x1, int y1, int z1, const std::string& name) {
    for (int x = x0; x <= x1; ++x)
      for (int y = y0; y <= y1; ++y)
        for (int z = z0; z <= z1; ++z) put(x, y, z, name);
  }
  static void run(Player& player, double seconds, double dt = 1.0 / 60.0) {
    for (double t = 0.0; t < seconds - 1e-9; t += dt) player.update(dt);
  }

  std::unique_ptr<World> world;
  FakeWindow window;
  std::vector<std::string> flashes;
  struct Landing {
    double height, damage;
  };
  std::vector<Landing> landings;
};

}  // namespace qorvale::testing
