// The contact sheet: every model as the game loads it, held at the middle of its Idle clip,
// standing on a patch of ground and shot from its left front and a little above through the
// render pipeline offscreen, each framed to its cell, with its file stem under it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "engine/core/clock.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/texture.h"
#include "engine/model/actor.h"
#include "engine/scene/card_maker.h"
#include "engine/text/font.h"
#include "engine/text/stamp.h"
#include "game/world/config.h"
#include "render/offscreen_pipeline.h"
#include "render/pipeline.h"
#include "render/shaderutils.h"
#include "render/snapshot.h"
#include "tools/animalgen/animalgen.h"

namespace animalgen {

namespace {

constexpr int CELL = 160, LABEL = 20, COLS = 8;

// The model's rest bounds in the engine's space, turned as an animal's heading 0 has it:
// glTF's (x, y, z) lies at (-x, z, y) once the model is turned to face +Y.
void bounds(const Model& m, glm::vec3& lo, glm::vec3& hi) {
  lo = glm::vec3(1e9f);
  hi = glm::vec3(-1e9f);
  for (const Part& p : m.parts)
    for (const V3& c : p.corners()) {
      const glm::vec3 e{-c.x, c.z, c.y};
      lo = glm::min(lo, e);
      hi = glm::max(hi, e);
    }
}

}  // namespace

bool write_sheet(const std::vector<Model>& models, const std::filesystem::path& assets,
                 const std::filesystem::path& png) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  qorlume::set_package_folder(qorvale::ROOT / "render");
  qorlume::PipelineSettings settings;
  settings.srgb_inputs = true;
  settings.max_skinning_bones = std::string("auto");
  const auto gl = qorlume::OffscreenPipeline::try_open("animalgen", 64, 64, settings);
  if (!gl) return false;
  gl->out.set_clear_color({0.62f, 0.7f, 0.78f, 1.0f});
  engine::SceneRenderer& scene = gl->scene;
  engine::Clock& clock = gl->clock;
  qorlume::Pipeline& pipeline = gl->pipeline;
  pipeline.update_sun(glm::normalize(glm::vec3(0.5f, -0.4f, -0.75f)), {2.4f, 2.3f, 2.1f});
  pipeline.set_hemisphere_ambient({0.55f, 0.6f, 0.7f}, {0.3f, 0.28f, 0.24f});
  const auto font = engine::Font::load((qorvale::ROOT / "assets/fonts/DejaVuSans.ttf").string(), 26);

  const int rows = static_cast<int>((models.size() + COLS - 1) / COLS);
  util::Image sheet(COLS * CELL, rows * (CELL + LABEL), 3);
  for (auto& s : sheet.samples8()) s = 40;
  for (size_t i = 0; i < models.size(); ++i) {
    const Model& m = models[i];
    engine::Actor actor(assets / "animals" / m.folder / (m.stem + ".glb"), clock, assets);
    if (actor.is_empty()) throw std::runtime_error("cannot load " + m.stem + ".glb back");
    actor.reparent_to(scene.render);
    actor.set_h(180.0f);
    // The light of an animal standing in the open, as the game tints it.
    actor.set_color_scale({0.75f, 0.75f, 0.75f, 1.0f});
    const std::string idle = m.key + "_Idle";
    actor.pose(idle, actor.get_duration(idle) * 0.5f);
    pipeline.refresh_skinning_budget();
    pipeline.set_srgb_inputs(true);

    glm::vec3 lo, hi;
    bounds(m, lo, hi);
    const float side = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
    engine::CardMaker cm("ground");
    cm.set_frame(-side, side, -side, side);
    engine::NodePath ground = cm.generate();
    ground.reparent_to(scene.render);
    ground.set_p(-90.0f);
    ground.set_color({0.42f, 0.5f, 0.32f, 1.0f});

    const glm::vec3 centre = (lo + hi) * 0.5f;
    const float radius = glm::length(hi - lo) * 0.5f;
    constexpr float FOV = 30.0f;
    const float dist = radius / std::sin(glm::radians(FOV * 0.5f)) * 1.02f;
    const glm::vec3 look = glm::normalize(glm::vec3(0.78f, -0.58f, -0.3f));  // from its left front
    const glm::vec3 eye = centre - look * dist;
    qorlume::SnapshotRequest shot;
    shot.pos = eye;
    shot.hpr = {glm::degrees(std::atan2(-look.x, look.y)),
                glm::degrees(std::atan2(look.z, std::hypot(look.x, look.y))), 0.0f};
    shot.size = {double(CELL), double(CELL)};
    shot.fov = FOV;
    shot.near = std::max(0.01, double(dist - radius * 2.0f));
    shot.far = double(dist + radius * 4.0f);
    const auto tex = pipeline.render_snapshot(shot);
    const int ox = static_cast<int>(i % COLS) * CELL, oy = static_cast<int>(i / COLS) * (CELL + LABEL);
    qorlume::paste_snapshot(*tex, sheet, ox, oy);
    if (font)
      engine::stamp_text(sheet, *font, m.stem, ox + 4, oy + CELL + LABEL - 5, CELL - 8, {235, 235, 235});
    actor.cleanup();
    ground.remove_node();
  }
  util::png_save(png, sheet);
  return true;
}

}  // namespace animalgen
