/*
 * Builds a small mesh for the held block and poses it through three nodes: root sits under the
 * camera, holder carries the bob and swing, and the model below keeps a fixed pose. set_block
 * rebuilds the mesh only when the id changes, while weapon mode and holstering merely show or hide
 * holder, so the model survives both. swing rewinds a clock that later update calls run back to 1.
 * cleanup, which the destructor also calls, gives up the camera registration before it removes the
 * nodes.
 */
#include "game/player/viewmodel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/gfx/texture.h"
#include "engine/scene/geom.h"
#include "engine/scene/texture_stage.h"
#include "game/art/textures.h"
#include "game/player/player.h"

namespace qorvale {

namespace {

using V3 = std::array<float, 3>;

struct Quad {
  CubeFace corners;
  V3 normal;
  std::string tile;
};

// Read with the same index as CUBE_FACES, so both must keep one order. Index 0 faces up and 1
// faces down, which the tile choice in _block_cube relies on too.
constexpr std::array<V3, 6> CUBE_NORMALS{
    {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}}};

TileUV tile_uv(const AtlasSet& atlas, const std::string& tile) {
  try {
    return atlas.uv(tile);
  } catch (const std::out_of_range&) {
    return {0.0, 0.0, 0.0, 0.0};  // no art for it: the model stays untextured
  }
}

}  // namespace

engine::NodePath _block_cube(const std::string& name, const Block& block, const AtlasSet& atlas_set) {
  std::vector<Quad> quads;
  const auto& tiles = block.tiles;
  if (block.plant) {
    // The two cards stand on the cell's diagonals. From 0.146 to 0.854 is 0.708 on each axis, so a
    // card is about 0.708 × √2 ≈ 1 block wide.
    constexpr float a = 0.146f, b = 0.854f;
    quads.push_back({{{{a, a, 0}, {b, b, 0}, {b, b, 1}, {a, a, 1}}}, {0, 0, 1}, tiles.front()});
    quads.push_back({{{{a, b, 0}, {b, a, 0}, {b, a, 1}, {a, b, 1}}}, {0, 0, 1}, tiles.front()});
  } else {
    // With three tiles the top takes the first, the bottom the third and the four sides the
    // second. Any other count puts the first tile on every face, so the list must not be empty.
    const bool three = tiles.size() == 3;
    for (int f = 0; f < 6; ++f) {
      const std::string& tile = !three ? tiles.front() : f == 0 ? tiles[0] : f == 1 ? tiles[2] : tiles[1];
      quads.push_back({CUBE_FACES[f], CUBE_NORMALS[f], tile});
    }
  }
  static const auto format = [] {
    engine::VertexArrayFormat a;
    a.add_column("vertex", 3, engine::NumericType::float32, engine::ColumnContents::point);
    a.add_column("normal", 3, engine::NumericType::float32, engine::ColumnContents::normal);
    a.add_column("texcoord", 2, engine::NumericType::float32, engine::ColumnContents::texcoord);
    return engine::VertexFormat::make({a});
  }();
  auto data = std::make_shared<engine::VertexData>(name, format);
  data->set_num_rows(quads.size() * 4);
  std::vector<uint16_t> tris;
  for (size_t q = 0; q < quads.size(); ++q) {
    const auto uv = tile_uv(atlas_set, quads[q].tile);
    const std::array<std::array<double, 2>, 4> uvs{
        {{uv.u0, uv.v0}, {uv.u0 + uv.du, uv.v0}, {uv.u0 + uv.du, uv.v0 + uv.dv}, {uv.u0, uv.v0 + uv.dv}}};
    for (int c = 0; c < 4; ++c) {
      const auto row = q * 4 + c;
      const auto& p = quads[q].corners[c];
      const auto& n = quads[q].normal;
      // Corners come in the 0 to 1 range of a cell; taking off 0.5 puts the origin in the middle,
      // so the model scales and turns about its centre.
      data->set_value("vertex", row, {p[0] - 0.5f, p[1] - 0.5f, p[2] - 0.5f, 1.0f});
      data->set_value("normal", row, {n[0], n[1], n[2], 0.0f});
      data->set_value("texcoord", row, {float(uvs[c][0]), float(uvs[c][1]), 0.0f, 0.0f});
    }
    // Both triangles start at the quad's first corner: quad 2 gives 8, 9, 10 and 8, 10, 11. Quads
    // share no vertices because their normals and texture coordinates differ.
    for (int i : {0, 1, 2, 0, 2, 3}) tris.push_back(uint16_t(q * 4 + i));
  }
  auto geom = std::make_shared<engine::Geom>(data);
  geom->set_indices(std::move(tris));
  auto payload = std::make_unique<engine::GeomNode>();
  payload->add_geom(geom);
  return engine::NodePath().attach_new_node(std::move(payload), name);
}

ViewModel::ViewModel(ViewModelPeers app, const AtlasSet& atlas_set,
                     std::shared_ptr<engine::Texture> atlas_tex, std::shared_ptr<engine::Texture> emis_tex,
                     std::shared_ptr<engine::TextureStage> emis_stage)
    : _app(std::move(app)),
      _atlas(atlas_set),
      _atlas_tex(std::move(atlas_tex)),
      _emis_tex(std::move(emis_tex)),
      _emis_stage(std::move(emis_stage)) {
  root = _app.camera.is_empty() ? engine::NodePath("viewmodel_root")
                                : _app.camera.attach_new_node("viewmodel_root");
  if (_app.register_viewmodel_camera)
    _unregister = _app.register_viewmodel_camera(root, VM_NEAR, VM_FAR, "range");
  holder = root.attach_new_node("held");
  mat.name = "viewmodel";
  mat.base_color = {1.0f, 1.0f, 1.0f, 1.0f};
  mat.roughness = 0.95f;
  mat.metallic = 0.0f;
  mat.emission = {1.0f, 1.0f, 1.0f, 1.0f};
}

ViewModel::~ViewModel() { cleanup(); }

void ViewModel::set_block(BlockId bid) {
  // An unset current equals no id, so the first call goes through whatever the id. An id without a
  // block is remembered as well and leaves the hand empty.
  if (current == bid) return;
  current = bid;
  if (!block_np.is_empty()) block_np.remove_node();
  block_np = {};
  const Block* b = block(bid);
  if (b == nullptr) return;
  block_np = _block_cube("vm_" + b->name, *b, _atlas);
  block_np.set_material(mat);
  if (_atlas_tex) block_np.set_texture(_atlas_tex);
  if (_emis_tex && _emis_stage) block_np.set_texture(_emis_stage, _emis_tex);
  if (b->plant || b->cutout) {
    block_np.set_transparency(engine::TransparencyMode::binary);
    block_np.set_two_sided(true);
    if (_app.apply_alpha_masks) _app.apply_alpha_masks(block_np);
  }
  block_np.reparent_to(holder);
  block_np.set_scale(0.3f);
  block_np.set_pos(0.3f, 0.62f, -0.27f);
  block_np.set_hpr(38.0f, 14.0f, 0.0f);
}

// The block shows only while both flags are clear, so leaving weapon mode while holstered does not
// bring it back.
void ViewModel::apply_visibility() {
  if (holder.is_empty()) return;
  if (!weapon_mode && !holstered)
    holder.show();
  else
    holder.hide();
}

void ViewModel::set_weapon_mode(bool on) {
  weapon_mode = on;
  apply_visibility();
}

void ViewModel::set_holstered(bool on) {
  holstered = on;
  apply_visibility();
}

void ViewModel::swing() { swing_clock = 0.0; }

void ViewModel::update(double dt, const Player& player) {
  // At 3.4 per second a swing lasts about 0.29 seconds. The clock then rests at 1, where the sine
  // below is practically zero.
  swing_clock = std::min(1.0, swing_clock + 3.4 * dt);
  // The phase stands still when the player stops, so the block halts where it is instead of
  // jumping back.
  if (player.is_moving) bob_phase += dt * (player.is_running ? 9.0 : 7.0);
  const double bob_x = std::sin(bob_phase) * 0.012 * (player.is_running ? 1.6 : 1.0);
  const double bob_z = -std::abs(std::cos(bob_phase)) * 0.01;
  // Rises from 0 to 1 at half time and falls again; at the peak the holder is 0.22 back, 0.1 down
  // and pitched by -38 degrees.
  const double s = std::sin(swing_clock * std::numbers::pi);
  if (holder.is_empty()) return;
  holder.set_pos(float(bob_x), float(-s * 0.22), float(bob_z - s * 0.1));
  holder.set_hpr(0.0f, float(-s * 38.0), 0.0f);
}

void ViewModel::cleanup() {
  // The pipeline outlives worlds and takes one held-item camera at a time.
  if (_unregister) std::exchange(_unregister, nullptr)();
  if (!root.is_empty()) root.remove_node();
  block_np = {};
}

}  // namespace qorvale
