/*
 * Stamps a real room with the sRGB inputs on, takes it out of the scene by stashing it, and checks
 * that its colour textures still change format when the pipeline's switch goes off. The room
 * reaches the pipeline only through the callback in its peers.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/core/clock.h"
#include "engine/core/config_pages.h"
#include "engine/core/tasks.h"
#include "engine/gfx/output.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/texture.h"
#include "engine/scene/geom.h"
#include "engine/scene/render_attribs.h"
#include "game/living/interiors.h"
#include "game/world/config.h"
#include "render/pipeline.h"
#include "tests/support/gl_fixture.h"

namespace qorvale {
namespace {

using Format = engine::Texture::Format;

// Keeps just the textures whose stage modulates; other stage modes are left out. A texture shared
// by several entries is listed more than once, which does no harm to checks that only read it.
std::vector<std::shared_ptr<engine::Texture>> colour_textures(const engine::NodePath& root) {
  std::vector<std::shared_ptr<engine::Texture>> out;
  for (const auto& np : root.find_all_matches("**/+" + std::string(engine::GeomNode::KIND))) {
    const auto* gn = np.node()->payload_as<engine::GeomNode>();
    for (const auto& e : gn->entries())
      if (const auto* tex = e.state->get_attrib<engine::TextureAttrib>())
        for (const auto& t : tex->entries())
          if (t.texture && t.stage->mode() == engine::TextureStage::Mode::modulate) out.push_back(t.texture);
  }
  return out;
}

// Stashed rooms are out of reach of the pipeline's scene-wide sRGB switch: stamping flags
// their colour textures, and switching the inputs off restores them with the rest.
TEST(InteriorsGl, stashed_rooms_follow_the_srgb_switch) {
  auto out = testsupport::open_offscreen(64, 64);
  engine::SceneRenderer scene(*out);
  engine::Clock clock([] { return 0.0; });
  engine::TaskManager tasks(clock);
  qorlume::PipelineSettings settings;
  settings.srgb_inputs = true;
  qorlume::Pipeline pipeline(scene, tasks, settings);
  RoomPeers peers;
  peers.render = scene.render;
  peers.assets_root = ASSETS;
  // Holds the pipeline by reference, so the pipeline must outlive the peers that carry this
  // callback.
  peers.apply_srgb_inputs = [&pipeline](const engine::NodePath& np) { pipeline.apply_srgb_inputs(np); };
  const auto plan = load_plan("bedroom");
  ASSERT_TRUE(plan);
  Room room(peers, *plan, {0, 0, 0}, {}, 0, true);
  room.root.stash();
  const auto textures = colour_textures(room.root);
  // An empty list would let both loops below pass without checking anything.
  ASSERT_FALSE(textures.empty());
  for (const auto& t : textures) EXPECT_EQ(t->format(), Format::srgb8_alpha8) << t->name();
  pipeline.set_srgb_inputs(false);
  for (const auto& t : textures) EXPECT_EQ(t->format(), Format::rgba8) << t->name();
  room.remove();
}

}  // namespace
}  // namespace qorvale
