/*
 * Checks the held item drawn in front of the camera: how it registers and gives up its own camera,
 * when its block model is rebuilt or hidden, and how swing and bob move the holder. The fixture
 * records what the ViewModel passes to the registration callback and counts calls of the function
 * it gets back. The texture atlas is shared by the suite, while the ViewModel is built anew in
 * each test.
 */
#include "game/player/viewmodel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "game/art/textures.h"
#include "game/world/blocks.h"
#include "player_test_fixture.h"

using namespace qorvale;
using qorvale::testing::PlayerWorldTest;

namespace {

class ViewModelTest : public PlayerWorldTest {
 protected:
  // The atlas is built once for the suite over a directory with no files in it. The process id in
  // the name keeps test processes running side by side from removing each other's directory.
  static void SetUpTestSuite() {
    empty = std::filesystem::temp_directory_path() / ("qorvale_viewmodel_" + std::to_string(::getpid()));
    std::filesystem::create_directories(empty);
    atlas = std::make_unique<AtlasSet>(empty, block_defs());
  }
  static void TearDownTestSuite() {
    atlas.reset();
    std::filesystem::remove_all(empty);
  }

  // The returned callback captures the fixture, so the ViewModel must die before it does; here it
  // is a local of the test body.
  std::unique_ptr<ViewModel> make() {
    ViewModelPeers p;
    p.camera = camera;
    p.register_viewmodel_camera = [this](const engine::NodePath& vm_root, double near, double far,
                                         const std::string& mode) {
      registered = vm_root;
      args = {near, far};
      depth_mode = mode;
      return std::function<void()>([this] { ++unregistered; });
    };
    return std::make_unique<ViewModel>(std::move(p), *atlas, nullptr, nullptr, nullptr);
  }

  static inline std::filesystem::path empty;
  static inline std::unique_ptr<AtlasSet> atlas;
  engine::NodePath camera{"camera"};
  engine::NodePath registered;
  std::array<double, 2> args{};
  std::string depth_mode;
  int unregistered = 0;
};

TEST_F(ViewModelTest, registers_its_camera_and_unregisters_it_once) {
  auto vm = make();
  EXPECT_EQ(registered, vm->root);
  EXPECT_EQ(vm->root.get_parent(), camera);
  EXPECT_EQ(args, (std::array<double, 2>{0.05, 6.0}));
  EXPECT_EQ(depth_mode, "range");
  // Two explicit cleanups and the destructor must together unregister once.
  vm->cleanup();
  vm->cleanup();
  vm.reset();
  EXPECT_EQ(unregistered, 1);
  EXPECT_EQ(camera.get_num_children(), 0);
}

TEST_F(ViewModelTest, same_block_keeps_its_model_and_visibility_follows_weapon_and_holster) {
  auto vm = make();
  vm->set_block(block_id("stone"));
  const auto model = vm->block_np;
  ASSERT_FALSE(model.is_empty());
  EXPECT_EQ(model.get_name(), "vm_stone");
  EXPECT_EQ(model.get_parent(), vm->holder);
  vm->set_block(block_id("stone"));
  EXPECT_EQ(vm->block_np, model) << "not rebuilt";
  vm->set_block(block_id("poppy"));
  // The handle copied earlier turns empty, so the old node was really removed and not merely
  // replaced in block_np.
  EXPECT_TRUE(model.is_empty());
  EXPECT_EQ(vm->block_np.get_name(), "vm_poppy");
  vm->set_block(BlockId(MAX_ID + 100));
  EXPECT_TRUE(vm->block_np.is_empty()) << "an unknown id shows nothing";

  // Weapon mode and holster each hide the holder on their own, so clearing one is not enough while
  // the other is set.
  vm->set_weapon_mode(true);
  vm->set_holstered(true);
  EXPECT_TRUE(vm->holder.is_hidden());
  vm->set_weapon_mode(false);
  EXPECT_TRUE(vm->holder.is_hidden());
  vm->set_holstered(false);
  EXPECT_FALSE(vm->holder.is_hidden());
}

TEST_F(ViewModelTest, swing_restarts_and_bob_holds_when_the_player_stops) {
  auto vm = make();
  auto player = make_player();
  vm->swing();
  vm->update(0.1, *player);
  const float dipped = vm->holder.get_pos().y;
  EXPECT_LT(dipped, -0.15f);
  vm->swing();
  EXPECT_EQ(vm->swing_clock, 0.0) << "a second swing starts from rest";
  vm->update(0.5, *player);
  // The clock stops at exactly 1.0 however far the step overshoots, and the holder is back at
  // rest.
  EXPECT_EQ(vm->swing_clock, 1.0);
  EXPECT_NEAR(vm->holder.get_pos().y, 0.0f, 1e-6f);

  // Set by hand, because the player itself is never updated here.
  player->is_moving = true;
  vm->update(0.1, *player);
  const glm::vec3 walking = vm->holder.get_pos();
  EXPECT_NE(walking.x, 0.0f);
  player->is_moving = false;
  vm->update(0.1, *player);
  vm->update(0.1, *player);
  EXPECT_EQ(vm->holder.get_pos(), walking);
}

}  // namespace
