#pragma once
// A temporary world whose chunks around the origin are flat ground saved to disk (stone up
// to level 9, grass at GROUND_TOP), so every cell a build test reads is known.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "game/buildapi/buildapi.h"
#include "game/world/world.h"
#include "game/world/world_test_fixture.h"

namespace qorvale::testing {

inline constexpr int GROUND_TOP = 10;

class BuildTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    auto cells = std::make_shared<ChunkCells>();
    cells->ids.fill(AIR);
    for (int x = 0; x < CHUNK; ++x) {
      for (int y = 0; y < CHUNK; ++y) {
        for (int z = 0; z < GROUND_TOP; ++z) cells->at(x, y, z) = block_id("stone");
        cells->at(x, y, GROUND_TOP) = block_id("grass");
      }
    }
    for (int cx = -2; cx <= 2; ++cx)
      for (int cy = -2; cy <= 2; ++cy) put_chunk(cx, cy, *cells);
    world = std::make_unique<World>("w", 1);
    api = std::make_unique<BuildAPI>(*world);
  }
  void TearDown() override {
    api.reset();
    world.reset();
    WorldTest::TearDown();
  }

  static PlanJson plan(const char* anchor, const char* ops) {
    PlanJson p = PlanJson::object();
    p["name"] = "test";
    p["anchor"] = PlanJson::parse(anchor);
    p["ops"] = PlanJson::parse(ops);
    return p;
  }
  // A plan at the world origin.
  static PlanJson plan(const char* ops) { return plan("[0, 0, 0]", ops); }

  BlockId at(int x, int y, int z) const { return static_cast<BlockId>(world->block_at(x, y, z)); }

  std::unique_ptr<World> world;
  std::unique_ptr<BuildAPI> api;
};

}  // namespace qorvale::testing
