#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "render/pipeline_fixture.h"
#include "render/snapshot.h"
#include "util/image.h"

namespace qorlume::testing_support {
namespace {

class SnapshotGl : public PipelineGl {
 protected:
  PipelineSettings bloom_settings() {
    PipelineSettings s;
    s.msaa_samples = 0;
    s.enable_bloom = true;
    s.bloom_levels = 5;
    return s;
  }
  // A bright card 5 m north of the origin, facing the origin, and the main camera looking
  // south, away from it.
  void stage() {
    card = make_quad("card", 2.0f);
    card.reparent_to(scene->render);
    card.set_pos({0.0f, 5.0f, 0.0f});
    card.set_shader_off();
    card.set_color({1.0f, 1.0f, 1.0f, 1.0f});
    scene->camera.set_pos({0.0f, 0.0f, 0.0f});
    scene->camera.set_hpr({180.0f, 0.0f, 0.0f});
  }
  const SnapshotRenderer& renderer() const { return *pipeline->snapshot_renderer(); }
  std::shared_ptr<engine::OffscreenBuffer> buffer(const std::string& name) const {
    for (const auto& b : renderer().buffers())
      if (b->name() == name) return b;
    return nullptr;
  }

  engine::NodePath card;
};

TEST_F(SnapshotGl, a_shot_sees_its_own_pose_and_leaves_the_window_picture_alone) {
  make(bloom_settings());
  stage();
  frame();
  const util::Image before = *display;
  SnapshotRequest rq;
  rq.pos = {0.0f, 0.0f, 0.0f};
  rq.hpr = {0.0f, 0.0f, 0.0f};  // north, at the card
  rq.size = {64, 48};
  const auto file =
      std::filesystem::temp_directory_path() / ("qorvale_snapshot_" + std::to_string(::getpid()) + ".png");
  rq.filename = file;
  const auto tex = pipeline->render_snapshot(rq);
  ASSERT_TRUE(tex);
  EXPECT_EQ(tex->width(), 64);
  EXPECT_EQ(tex->height(), 48);
  ASSERT_TRUE(tex->has_ram_image());
  const util::Image picture = util::png_load(file);
  std::filesystem::remove(file);
  EXPECT_EQ(picture.width(), 64);
  EXPECT_GT(picture.at(32, 24, 0), 200);  // the card fills the middle
  // The window still shows the frame before the shot, and the live view looks away.
  const util::Image after = *engine::screenshot(*out);
  EXPECT_TRUE(std::equal(after.samples8().begin(), after.samples8().end(), before.samples8().begin()));
  EXPECT_LT(before.at(W / 2, H / 2, 0), 50);
  for (const auto& b : renderer().buffers()) EXPECT_FALSE(b->is_active()) << b->name();
  for (const auto& b : pipeline->filter_manager()->buffers) EXPECT_TRUE(b->is_active()) << b->name();
  EXPECT_TRUE(graphics->window().is_active());
}

TEST_F(SnapshotGl, sizes_clamp_and_the_bloom_levels_halve_from_half_size) {
  make(bloom_settings());
  stage();
  SnapshotRequest rq;
  rq.size = {4, 10000};
  EXPECT_EQ(pipeline->render_snapshot(rq)->height(), 8192);
  EXPECT_EQ(buffer("qorlume_snapshot_out")->width(), 8);

  rq.size = {1280, 720};
  pipeline->render_snapshot(rq);
  const std::pair<int, int> downs[] = {{640, 360}, {320, 180}, {160, 90}, {80, 45}, {40, 22}};
  for (int i = 0; i < 5; ++i) {
    const auto b = buffer("qorlume_snapshot_bloom_down_" + std::to_string(i));
    ASSERT_TRUE(b) << i;
    EXPECT_EQ(std::make_pair(b->width(), b->height()), downs[i]) << i;
  }
  EXPECT_EQ(buffer("qorlume_snapshot_bloom_up_4")->width(), 1280);
  EXPECT_FALSE(buffer("qorlume_snapshot_flare"));  // no flare without the lens flare on
}

TEST_F(SnapshotGl, the_chain_is_kept_for_repeat_shots_and_built_again_when_the_configuration_changes) {
  make(bloom_settings());
  stage();
  SnapshotRequest rq;
  rq.size = {32, 32};
  pipeline->render_snapshot(rq);
  pipeline->render_snapshot(rq);
  EXPECT_EQ(renderer().builds(), 1);
  pipeline->set_exposure(1.0);
  pipeline->set_tonemap_operator("reinhard");
  pipeline->render_snapshot(rq);
  EXPECT_EQ(renderer().builds(), 1);
  rq.size = {48, 32};
  pipeline->render_snapshot(rq);
  EXPECT_EQ(renderer().builds(), 2);

  // A rebuilt live chain drops the renderer; the next shot makes a new one.
  pipeline->set_enable_ssao(true);
  EXPECT_EQ(pipeline->snapshot_renderer(), nullptr);
  pipeline->render_snapshot(rq);
  EXPECT_EQ(renderer().builds(), 1);
  EXPECT_TRUE(buffer("qorlume_snapshot_ssao"));
  pipeline->release_snapshot_resources();
  EXPECT_EQ(pipeline->snapshot_renderer(), nullptr);
  const auto before = graphics->buffers().size();
  pipeline->render_snapshot(rq);
  EXPECT_EQ(graphics->buffers().size(), before + renderer().buffers().size());
}

// A halo's pixel minimum counts pixels of the shot, not of the window: in a shot four times
// the window's height it is as many pixels across as in the window, and the live view gets the
// window's height back afterwards.
TEST_F(SnapshotGl, a_halo_keeps_its_pixel_size_in_a_shot_of_another_height) {
  PipelineSettings settings;
  settings.msaa_samples = 0;
  Pipeline& p = make(settings);
  scene->camera.set_pos({0.0f, 0.0f, 0.0f});
  scene->camera.set_hpr({180.0f, 0.0f, 0.0f});
  engine::NodePath lamp = p.settings().render_node.attach_new_node("lamp");
  lamp.set_pos(0.0f, 8.0f, 0.0f);
  constexpr double MIN_PX = 16.0;
  p.set_light_halo(lamp, {1.0f, 1.0f, 1.0f}, 1e-3, MIN_PX, 4.0);
  frame();

  SnapshotRequest rq;
  rq.pos = {0.0f, 0.0f, 0.0f};
  rq.hpr = {0.0f, 0.0f, 0.0f};
  rq.size = {4 * H, 4 * H};
  const auto file =
      std::filesystem::temp_directory_path() / ("qorvale_halo_shot_" + std::to_string(::getpid()) + ".png");
  rq.filename = file;
  p.render_snapshot(rq);
  const util::Image picture = util::png_load(file);
  std::filesystem::remove(file);
  // The lit run across the middle row: at most the halo's diameter.
  const int y = picture.height() / 2;
  int lit = 0;
  for (int x = 0; x < picture.width(); ++x) lit += picture.at(x, y, 0) > 8 ? 1 : 0;
  EXPECT_GT(lit, 2) << "the halo is in the shot";
  EXPECT_LE(lit, int(MIN_PX) + 2) << "sized for a viewport " << H << " pixels high";
  EXPECT_EQ(std::get<float>(*p.settings().render_node.get_shader_input("u_halo_vp_h")), float(H));
}

}  // namespace
}  // namespace qorlume::testing_support
