/*
 * Turns a block break into flying texture chips drawn on a fixed set of cards that are built
 * hidden. A burst takes cards in ring order, shows them and appends one record per chip to the
 * live list; the per-frame update ages the records, moves their cards and hides those whose life
 * ran out. The issue counter per card links the two: a record whose number no longer matches has
 * lost its card to a later chip. After cleanup the pool is empty, so a burst returns early.
 */
#include "game/player/particles.h"

#include <random>
#include <string>

#include "engine/gfx/texture.h"
#include "engine/scene/card_maker.h"
#include "engine/scene/texture_stage.h"
#include "game/art/textures.h"
#include "game/world/config_player.h"

namespace qorvale {

namespace {

std::uint64_t entropy_seed() {
  std::random_device device;
  // One draw is an unsigned int, so two are joined to fill 64 bits.
  return (std::uint64_t(device()) << 32) ^ device();
}

}  // namespace

Particles::Particles(ParticlePeers app, const AtlasSet& atlas_set, std::shared_ptr<engine::Texture> atlas_tex,
                     int pool_size)
    : _atlas(atlas_set), _rng(app.seed.value_or(entropy_seed())) {
  root = app.scene_root.attach_new_node("particles");
  root.set_light_off(1);
  root.set_shader_off(1);
  root.set_transparency(engine::TransparencyMode::alpha);
  if (app.exclude_from_shadows) app.exclude_from_shadows(root);
  engine::CardMaker maker("p");
  maker.set_frame(-0.065f, 0.065f, -0.065f, 0.065f);
  for (int i = 0; i < pool_size; ++i) {
    auto card = maker.generate();
    card.reparent_to(root);
    if (atlas_tex) card.set_texture(atlas_tex);
    card.set_billboard_point_eye();
    card.hide();
    pool.push_back(card);
  }
  issues.assign(pool.size(), 0);
}

Particles::~Particles() { cleanup(); }

void Particles::burst(const glm::dvec3& pos, int block_id, int n) {
  const Block* b = block(block_id);
  if (b == nullptr || pool.empty()) return;
  const std::string& tile = b->tiles.size() == 3 ? b->tiles[1] : b->tiles.front();
  TileUV uv{};
  try {
    uv = _atlas.uv(tile);
  } catch (const std::out_of_range&) {
    return;  // a tile without art in the atlas has nothing to cut chips from
  }
  const glm::dvec3 centre = pos + 0.5;
  const auto stage = engine::TextureStage::default_stage();
  for (int i = 0; i < n; ++i) {
    const int card = next_card;
    next_card = (next_card + 1) % int(pool.size());
    // Raised before the record is stored, so an older live chip on this card stops matching. With
    // 140 cards and 16 chips, the ninth burst wraps round to the first one's cards.
    ++issues[card];
    const auto& np = pool[card];
    // An offset up to 0.75 plus the quarter-tile scale below ends at 1.0 at most, so a chip stays
    // inside its tile.
    const double fu = uniform(0.0, 0.75), fv = uniform(0.0, 0.75);
    np.set_tex_offset(stage, glm::vec2(float(uv.u0 + fu * uv.du), float(uv.v0 + fv * uv.dv)));
    np.set_tex_scale(stage, glm::vec2(float(uv.du * 0.25), float(uv.dv * 0.25)));
    const double ox = uniform(-0.35, 0.35), oy = uniform(-0.35, 0.35), oz = uniform(-0.35, 0.35);
    np.set_pos(glm::vec3(centre + glm::dvec3(ox, oy, oz)));
    np.set_scale(float(uniform(0.7, 1.4)));
    np.show();
    const double vx = uniform(-2.2, 2.2), vy = uniform(-2.2, 2.2), vz = uniform(1.5, 4.6);
    const double life = uniform(0.45, 0.85);
    live.push_back({card, {vx, vy, vz}, 0.0, life, issues[card]});
  }
}

void Particles::update(double dt) {
  std::vector<Chip> keep;
  keep.reserve(live.size());
  for (auto& chip : live) {
    // Dropped without hiding, since the newer chip is showing the same card.
    if (issues[chip.card] != chip.issue) continue;  // its card went to a newer chip
    const auto& np = pool[chip.card];
    chip.age += dt;
    if (chip.age >= chip.life) {
      np.hide();
      continue;
    }
    chip.vel.z -= GRAVITY * 0.55 * dt;
    np.set_pos(np.get_pos() + glm::vec3(chip.vel * dt));
    keep.push_back(chip);
  }
  live.swap(keep);
}

void Particles::cleanup() {
  live.clear();
  pool.clear();
  issues.clear();
  if (!root.is_empty()) root.remove_node();
}

}  // namespace qorvale
