// Falling plant props of the destruction object: copies of the standing plant's model that
// tumble and fade, and the templates they are copied from.

#include <cmath>
#include <stdexcept>

#include "engine/scene/texture_stage.h"
#include "game/art/flora.h"
#include "game/art/textures.h"
#include "game/mesh/mesher_light.h"
#include "game/player/destruction.h"
#include "game/stream/mesher_geom.h"
#include "game/world/blocklookup.h"
#include "game/world/config_flora.h"
#include "game/world/config_player.h"

namespace qorvale {

namespace {

// One vertex is sixteen floats: position, normal, colour, uv and a constant tail of 1, 0, 0, 1.
// The mesh and card templates are both written through here, which keeps their rows in one layout.
void push_row(MeshPart& part, const std::array<float, 3>& p, const std::array<float, 3>& n,
              const std::array<float, 4>& rgba, float u, float v) {
  part.rows.insert(part.rows.end(), {p[0], p[1], p[2], n[0], n[1], n[2], rgba[0], rgba[1], rgba[2], rgba[3],
                                     u, v, 1.0f, 0.0f, 0.0f, 1.0f});
}

// Gives the middle of a tile, half its extent in from the corner on both axes, so a vertex that
// wants one flat texel stays clear of neighbouring tiles. A name the atlas lacks yields the atlas
// corner instead of stopping the template build.
std::array<float, 2> tile_centre(const AtlasSet& atlas, const char* name) {
  try {
    const TileUV uv = atlas.uv(name);
    return {float(uv.u0 + uv.du * 0.5), float(uv.v0 + uv.dv * 0.5)};
  } catch (const std::out_of_range&) {
    return {0.0f, 0.0f};
  }
}

}  // namespace

// Both kinds of template get their render state here, so meshes and cards are shaded alike.
// Texture handles are optional, and a null one simply leaves that layer unset.
void Destruction::_prop_states(const engine::NodePath& np, std::shared_ptr<engine::Texture> atlas_tex,
                               const engine::Material& terrain_mat,
                               std::shared_ptr<engine::TextureStage> orm_stage,
                               std::shared_ptr<engine::Texture> orm_tex) const {
  if (atlas_tex) np.set_texture(stage, atlas_tex);
  np.set_material(terrain_mat);
  if (orm_stage && orm_tex) np.set_texture(orm_stage, orm_tex);
  if (_emis_stage && _emis_tex) np.set_texture(_emis_stage, _emis_tex);
  // The cards are single sheets without a back, and a tumbling prop turns both sides to the
  // viewer.
  np.set_two_sided(true);
  // Without alpha blending the falling alpha that _update_plant_props writes would not show as a
  // fade.
  np.set_transparency(engine::TransparencyMode::alpha);
}

// Prepares, for each plant id, one mesh per model and, where the block has a usable tile, a
// textured card. Both are built whatever the current style is, because drop_plant reads
// FLORA_STYLE at the moment a plant falls.
void Destruction::_build_plant_templates(std::shared_ptr<engine::Texture> atlas_tex,
                                         const engine::Material& terrain_mat,
                                         std::shared_ptr<engine::TextureStage> orm_stage,
                                         std::shared_ptr<engine::Texture> orm_tex) {
  // Created before the early return, so the parent node for copies exists even when there is no
  // flora.
  flora_root = fx_root.attach_new_node("plant_props");
  if (app.exclude_from_shadows) app.exclude_from_shadows(flora_root);
  if (!app.flora || app.flora->empty()) return;
  const auto white = tile_centre(atlas_set, "flora_white"), glow = tile_centre(atlas_set, "flora_glow");
  for (const auto& [bid, entry] : app.flora->by_bid) {
    auto& meshes = _plant_meshes[bid];
    for (std::size_t i = 0; i < entry.models.size(); ++i) {
      const FloraModel& m = entry.models[i];
      // Only the first yaw is baked into the template; drop_plant turns the copy by its heading
      // instead. Each model must therefore have at least one yaw.
      const FloraYaw& y0 = m.yaws[0];
      MeshPart part;
      for (std::size_t k = 0; k < m.num_vertices() && k < y0.positions.size(); ++k) {
        // A vertex flagged as emissive points at the glow tile and the others at the white one.
        // The uv is a single point per vertex, so the model's colours come from the vertex
        // colours.
        const bool lit = m.emis && k < m.emis->size() && (*m.emis)[k];
        const auto& uv = lit ? glow : white;
        push_row(part, y0.positions[k], y0.normals[k], {m.rgb[k][0], m.rgb[k][1], m.rgb[k][2], 1.0f}, uv[0],
                 uv[1]);
      }
      part.indices = m.indices;
      auto np = build_geomnode("plantprop_" + std::to_string(bid) + "_" + std::to_string(i), part);
      _prop_states(np, atlas_tex, terrain_mat, orm_stage, orm_tex);
      meshes.push_back(np);
    }
    // Stored before the card code can skip to the next plant, since drop_plant looks the jitter up
    // with at(), which throws on a missing id.
    _plant_jitter[bid] = entry.jitter;
    if (entry.yaw) _plant_yaw[bid] = *entry.yaw;

    const Block* b = block(bid);
    // A plant without a block entry or tile keeps its meshes but gets no card, so outside the mesh
    // style it drops nothing.
    if (b == nullptr || b->tiles.empty()) continue;
    TileUV uv{};
    try {
      uv = atlas_set.uv(b->tiles.front());
    } catch (const std::out_of_range&) {
      continue;
    }
    // The tile's width serves for both axes, which takes tiles as square.
    const float cu = float(uv.u0), cv = float(uv.v0), d = float(uv.du);
    MeshPart card;
    const std::array<float, 3> up{0.0f, 0.0f, 1.0f};
    const std::array<float, 4> white_rgba{1.0f, 1.0f, 1.0f, 1.0f};
    if (FLAT_PLANT()[bid]) {
      for (const auto& [x, y] : {std::pair{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}})
        push_row(card, {x, y, 0.0f}, up, white_rgba, cu + (x + 0.5f) * d, cv + (y + 0.5f) * d);
      card.indices = {0, 1, 2, 0, 2, 3};
    } else {
      // Half the side of the square whose diagonals the two crossed sheets follow: 0.708 times the
      // root of two is about 1.0, so each sheet is one block wide.
      constexpr float r = 0.354f;
      const std::array<std::array<float, 4>, 2> quads{{{-r, -r, r, r}, {-r, r, r, -r}}};
      for (const auto& q : quads) {
        push_row(card, {q[0], q[1], 0.0f}, up, white_rgba, cu, cv);
        push_row(card, {q[2], q[3], 0.0f}, up, white_rgba, cu + d, cv);
        push_row(card, {q[2], q[3], 1.0f}, up, white_rgba, cu + d, cv + d);
        push_row(card, {q[0], q[1], 1.0f}, up, white_rgba, cu, cv + d);
      }
      card.indices = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
    }
    auto np = build_geomnode("plantcard_" + std::to_string(bid), card);
    _prop_states(np, atlas_tex, terrain_mat, orm_stage, orm_tex);
    _plant_cards[bid] = np;
  }
}

// Spawns the falling copy only; taking the block out of the world is left to the caller, as
// _collapse does right afterwards.
void Destruction::drop_plant(const Cell& cell, BlockId bid) {
  // At the cap a new plant gets no prop, and those already falling are kept. An id without meshes
  // stops here too, even when the style would use its card.
  const auto meshes = _plant_meshes.find(bid);
  if (meshes == _plant_meshes.end() || meshes->second.empty() || int(plant_props.size()) >= PLANT_PROP_CAP)
    return;
  // Model, turn and size come from this hash of cell and id, not from _rng, so they depend on
  // where the plant stood. The random generator drives only the motion.
  const std::uint32_t h = cell_hash(cell[0], cell[1], cell[2], bid);
  engine::NodePath tmpl;
  if (FLORA_STYLE.load() == FloraStyle::mesh) {
    tmpl = meshes->second[h % meshes->second.size()];
  } else if (const auto card = _plant_cards.find(bid); card != _plant_cards.end()) {
    tmpl = card->second;
  }
  if (tmpl.is_empty()) return;
  auto np = tmpl.copy_to(flora_root);
  np.set_pos(float(cell[0]) + 0.5f, float(cell[1]) + 0.5f, float(cell[2]));
  const auto yaw = _plant_yaw.find(bid);
  // A yaw recorded for the id wins; otherwise bits above the low byte choose a quarter turn. A
  // hash of 0x2A3 shifts to 2, which gives 180 degrees.
  np.set_h(90.0f * float(yaw != _plant_yaw.end() ? yaw->second : int((h >> 8) % 4)));
  const auto j = _plant_jitter.at(bid);
  np.set_scale(hash_scale(h, j[0], j[1]));
  // Sampled once and kept in the prop, because each update rewrites the whole colour scale and
  // needs the light again.
  const double light = _light_curve(float(world.sky_light(cell[0], cell[1], cell[2])));
  np.set_color_scale(glm::vec4(float(light), float(light), float(light), 1.0f));
  PlantProp p;
  p.node = np;
  p.light = light;
  p.vel = {_rng.uniform(-0.5, 0.5), _rng.uniform(-0.5, 0.5), _rng.uniform(0.3, 0.8)};
  p.spin_h = _rng.uniform(-160.0, 160.0);
  p.spin_p = _rng.uniform(30.0, 130.0);
  plant_props.push_back(p);
}

// Survivors are collected in a second vector and swapped in at the end, so expired props drop out
// without erasing from the list being walked.
void Destruction::_update_plant_props(double dt) {
  std::vector<PlantProp> keep;
  keep.reserve(plant_props.size());
  for (auto& p : plant_props) {
    p.age += dt;
    // Expiry comes before the fade, so any prop that reaches the fade formula is younger than its
    // life span. That keeps the alpha above zero and the divisor positive.
    if (p.age >= PLANT_PROP_LIFE) {
      p.node.remove_node();
      continue;
    }
    p.vel.z -= PLANT_PROP_GRAVITY * GRAVITY * dt;
    p.node.set_pos(p.node.get_pos() + glm::vec3(p.vel * dt));
    const glm::vec3 hpr = p.node.get_hpr();
    p.node.set_hpr(hpr.x + float(p.spin_h * dt), hpr.y + float(p.spin_p * dt), hpr.z);
    // Opaque until the fade age, then linear towards zero at the end of life; halfway between the
    // two ages the alpha is 0.5.
    const double alpha = p.age <= PLANT_PROP_FADE
                             ? 1.0
                             : 1.0 - (p.age - PLANT_PROP_FADE) / (PLANT_PROP_LIFE - PLANT_PROP_FADE);
    p.node.set_color_scale(glm::vec4(float(p.light), float(p.light), float(p.light), float(alpha)));
    keep.push_back(p);
  }
  plant_props.swap(keep);
}

}  // namespace qorvale
