// The contact sheet: every shipped room stamped as the game stamps it, on a floor card under a
// low sun, shot from above the south-west corner through the render pipeline offscreen.
#include <cstdlib>
#include <memory>

#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/texture.h"
#include "engine/scene/card_maker.h"
#include "game/living/interiors.h"
#include "game/world/config.h"
#include "render/offscreen_pipeline.h"
#include "render/pipeline.h"
#include "render/shaderutils.h"
#include "render/snapshot.h"
#include "tools/interiorgen/interiorgen.h"
#include "util/image.h"

namespace interiorgen {

// Returns false, with nothing written, when no offscreen pipeline opens, and throws when a room's
// plan can't be loaded. The image is saved only after all six shots.
bool write_sheet(const std::filesystem::path& assets, const std::filesystem::path& png) {
  // The final 0 keeps a driver that is already set in the environment. This has to happen before
  // the pipeline is opened.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  qorlume::set_package_folder(qorvale::ROOT / "render");
  constexpr int W = 400, H = 300;
  qorlume::PipelineSettings settings;
  settings.srgb_inputs = true;
  settings.enable_bloom = true;
  const auto gl = qorlume::OffscreenPipeline::try_open("interiorgen", 64, 64, settings);
  if (!gl) return false;
  engine::SceneRenderer& scene = gl->scene;
  qorlume::Pipeline& pipeline = gl->pipeline;
  pipeline.update_sun(glm::normalize(glm::vec3(0.4f, -0.6f, 0.7f)), {2.2f, 2.1f, 1.9f});
  pipeline.set_hemisphere_ambient({0.5f, 0.55f, 0.65f}, {0.3f, 0.27f, 0.22f});

  qorvale::RoomPeers peers;
  peers.render = scene.render;
  peers.props = assets / "interiors" / "props";
  peers.assets_root = assets;
  // Captures the pipeline by reference, so peers must not be used after gl is gone.
  peers.apply_srgb_inputs = [&pipeline](const engine::NodePath& np) { pipeline.apply_srgb_inputs(np); };
  const auto plan_dir = assets / "interiors" / "plans";
  const char* rooms[] = {"hall", "bedroom", "kitchen", "library", "shop", "cafe"};
  util::Image sheet(3 * W, 2 * H, 3);
  for (int i = 0; i < 6; ++i) {
    auto plan = qorvale::load_plan(rooms[i], plan_dir);
    if (!plan) throw std::runtime_error(std::string("no plan ") + rooms[i]);
    const glm::dvec3 origin(i * 40.0, 0.0, 0.0);
    engine::CardMaker cm("floor");
    cm.set_frame(0.0f, 9.0f, 0.0f, 13.0f);
    engine::NodePath floor = cm.generate();
    floor.reparent_to(scene.render);
    // The pitch lays the upright card flat, so that its 13 units run along y like the bay.
    floor.set_p(-90.0f);
    floor.set_pos(glm::vec3(origin));
    floor.set_color({0.55f, 0.5f, 0.45f, 1.0f});
    auto room = qorvale::stamp_room(peers, std::move(*plan), origin);
    qorlume::SnapshotRequest shot;
    // The camera stands over the middle of the 9 wide bay, 6 units south of it and 11 up, and
    // looks down by 48 degrees.
    shot.pos = glm::vec3(origin.x + 4.5, origin.y - 6.0, 11.0);
    shot.hpr = {0.0f, -48.0f, 0.0f};
    shot.size = {double(W), double(H)};
    shot.fov = 60.0;
    const auto tex = pipeline.render_snapshot(shot);
    // Fills the sheet row by row: i = 4 lands in column 1 of row 1, at pixel (400, 300).
    qorlume::paste_snapshot(*tex, sheet, (i % 3) * W, (i / 3) * H);
    // Both go before the next turn, so each shot has just its own room in the scene.
    room->remove();
    floor.remove_node();
  }
  util::png_save(png, sheet);
  return true;
}

}  // namespace interiorgen
