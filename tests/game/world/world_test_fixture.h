#pragma once

// A temporary saves folder and chunk files written straight to disk, so world tests control
// every cell without depending on the terrain generator.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "game/world/config.h"
#include "game/world/world.h"
#include "game/world/world_files.h"
#include "util/fs.h"

namespace qorvale::testing {

class WorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_saves = SAVES;
    root = std::filesystem::temp_directory_path() /
           ("qorvale_world_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    SAVES = root;
  }
  void TearDown() override {
    SAVES = saved_saves;
    std::filesystem::remove_all(root);
  }

  std::filesystem::path world_dir(const std::string& name = "w") const { return root / name; }

  // A chunk of air with a stone floor at z = 0, as its saved file.
  static std::shared_ptr<ChunkCells> floor_chunk() {
    auto cells = std::make_shared<ChunkCells>();
    cells->ids.fill(AIR);
    for (int x = 0; x < CHUNK; ++x)
      for (int y = 0; y < CHUNK; ++y) cells->at(x, y, 0) = block_id("stone");
    return cells;
  }
  void put_chunk(int cx, int cy, const ChunkCells& cells, const std::string& name = "w") const {
    std::filesystem::create_directories(world_dir(name) / "chunks");
    util::atomic_write(world_dir(name) / "chunks" / chunk_file_name(cx, cy), chunk_file_bytes(cells));
  }
  // Saved floor chunks for the square of chunks around (cx, cy) with the given radius.
  void put_floor(int cx, int cy, int radius, const std::string& name = "w") const {
    const auto cells = floor_chunk();
    for (int dx = -radius; dx <= radius; ++dx)
      for (int dy = -radius; dy <= radius; ++dy) put_chunk(cx + dx, cy + dy, *cells, name);
  }
  void obtain_square(World& world, int cx, int cy, int radius) const {
    for (int dx = -radius; dx <= radius; ++dx)
      for (int dy = -radius; dy <= radius; ++dy) world.obtain_blocks(cx + dx, cy + dy);
  }

  std::filesystem::path root;
  std::filesystem::path saved_saves;
};

}  // namespace qorvale::testing
