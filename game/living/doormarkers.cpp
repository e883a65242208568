/*
 * Keeps one spinning, bobbing marker per cell listed in the world's "door_markers" meta value. The
 * constructor builds a two-sided diamond and a glow card once, and each marker is a pivot holding
 * a copy of both. update() runs every frame but calls _refresh() on a slower tick; that step
 * re-reads the list, drops and adds markers and decides which are visible, while update() itself
 * moves the visible ones. All pivots hang under one root, so hiding the root for a cinematic or
 * while disabled leaves each marker's own visible flag untouched.
 */
#include "game/living/doormarkers.h"

#include <cmath>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/scene/card_maker.h"
#include "engine/scene/geom.h"
#include "game/player/weapon_fx.h"
#include "game/world/blocklookup.h"
#include "game/world/world.h"

namespace qorvale {

namespace {

using engine::NodePath;

constexpr std::array<glm::vec3, 2> TOP{glm::vec3{0.3f, 1.0f, 0.52f}, glm::vec3{0.2f, 0.85f, 0.42f}};
constexpr std::array<glm::vec3, 2> BOT{glm::vec3{0.13f, 0.6f, 0.29f}, glm::vec3{0.09f, 0.47f, 0.22f}};

// Eight flat-coloured faces, alternating shades, three vertices each; both halves wound alike,
// so the body is drawn two-sided.
NodePath diamond_geom() {
  static const auto format = [] {
    engine::VertexArrayFormat a;
    a.add_column("vertex", 3, engine::NumericType::float32, engine::ColumnContents::point);
    a.add_column("color", 4, engine::NumericType::float32, engine::ColumnContents::color);
    return engine::VertexFormat::make({a});
  }();
  const float w = float(DoorMarkers::HALF_W), h = float(DoorMarkers::HALF_H);
  // The equator runs +x, +y, -x, -y. Each face joins eq[i] to eq[(i + 1) % 4], so face 3 wraps
  // round from -y to +x and closes the body.
  const std::array<glm::vec3, 4> eq{glm::vec3{w, 0, 0}, {0, w, 0}, {-w, 0, 0}, {0, -w, 0}};
  auto data = std::make_shared<engine::VertexData>("door_marker", format);
  // 2 halves x 4 faces x 3 vertices = 24. Corners are not shared between faces, since each face
  // needs its own flat colour on them.
  data->set_num_rows(24);
  std::vector<uint16_t> tris;
  size_t row = 0;
  for (int half = 0; half < 2; ++half) {
    const glm::vec3 tip{0.0f, 0.0f, half == 0 ? h : -h};
    const auto& colours = half == 0 ? TOP : BOT;
    for (int i = 0; i < 4; ++i) {
      const glm::vec4 c(colours[i % 2], 1.0f);
      for (const glm::vec3& p : {tip, eq[i], eq[(i + 1) % 4]}) {
        data->set_value("vertex", row, glm::vec4(p, 1.0f));
        data->set_value("color", row, c);
        tris.push_back(static_cast<uint16_t>(row++));
      }
    }
  }
  auto geom = std::make_shared<engine::Geom>(data);
  geom->set_indices(std::move(tris));
  auto payload = std::make_unique<engine::GeomNode>();
  payload->add_geom(geom);
  NodePath holder("door_marker_template");
  NodePath np = holder.attach_new_node(std::move(payload), "door_marker");
  np.set_two_sided(true);
  return np;
}

NodePath halo_card() {
  engine::CardMaker cm("door_marker_halo");
  cm.set_frame(-0.45f, 0.45f, -0.45f, 0.45f);
  NodePath card = cm.generate();
  card.set_billboard_point_eye();
  card.set_texture(radial_glow_tex(64, 2.0f));
  card.set_transparency(engine::TransparencyMode::alpha);
  // Without depth writes the card's faint edges cannot mask things drawn after it and behind it.
  card.set_depth_write(false);
  // Additive: incoming colour times its alpha, plus what is there.
  card.set_blend(engine::BlendFactor::src_alpha, engine::BlendFactor::one);
  card.set_bin("transparent", 15);
  card.set_color({0.14f, 0.75f, 0.33f, 0.55f});
  return card;
}

// A meta cell as whole numbers: three finite numbers, fractions truncated toward zero.
std::optional<DoorMarkers::Cell> read_cell(const MetaJson& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto it = entry.find("cell");
  if (it == entry.end() || !it->is_array() || it->size() != 3) return std::nullopt;
  DoorMarkers::Cell cell{};
  for (int i = 0; i < 3; ++i) {
    const MetaJson& v = (*it)[i];
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    // Converting a double outside int's range is undefined, so such values are refused before the
    // cast. [10.7, -3.2, 64] passes and becomes {10, -3, 64}.
    if (!std::isfinite(d) || std::abs(d) > double(std::numeric_limits<int>::max())) return std::nullopt;
    cell[i] = static_cast<int>(std::trunc(d));
  }
  return cell;
}

// A missing or unknown facing gives no offset, which leaves the marker centred over its cell.
glm::dvec2 outward(const std::optional<std::string>& facing) {
  if (!facing) return {0.0, 0.0};
  if (*facing == "e") return {1.0, 0.0};
  if (*facing == "n") return {0.0, 1.0};
  if (*facing == "w") return {-1.0, 0.0};
  if (*facing == "s") return {0.0, -1.0};
  return {0.0, 0.0};
}

}  // namespace

DoorMarkers::DoorMarkers(DoorMarkersPeers peers, const World& world)
    : _peers(std::move(peers)), _world(world) {
  root = _peers.render.attach_new_node("door-markers");
  // Flat and unlit, so a marker is as bright at midnight as at noon.
  root.set_shader_off(1);
  root.set_light_off(1);
  _diamond = diamond_geom();
  _halo = halo_card();
}

DoorMarkers::~DoorMarkers() { destroy(); }

// One turn takes 360 / 80 = 4.5 s; at _t = 5 the product is 400 and the result 40 degrees.
double DoorMarkers::spin_deg() const { return std::fmod(_t * SPIN_DEG_S, 360.0); }

// The pivot starts hidden to agree with Marker::visible, which starts false; _refresh() acts on
// changes of that flag alone. The returned reference stays good while other markers are added,
// because map elements do not move.
DoorMarkers::Marker& DoorMarkers::_build_marker(const Cell& cell) {
  Marker m;
  m.pivot = root.attach_new_node("marker");
  _diamond.copy_to(m.pivot);
  _halo.copy_to(m.pivot);
  m.pivot.hide();
  m.pos = {cell[0] + 0.5, cell[1] + 0.5, cell[2] + LIFT};
  return _markers.emplace(cell, std::move(m)).first->second;
}

// Brings _markers in line with the list. Using the cell as map key merges duplicate entries, and a
// missing or malformed list counts as empty, which removes all markers.
void DoorMarkers::_refresh() {
  // A copy taken under the meta's lock: the live API's threads rewrite the list meanwhile.
  std::map<Cell, bool> listed;
  if (const auto entries = _world.meta_value("door_markers"); entries && entries->is_array())
    for (const MetaJson& e : *entries)
      if (const auto cell = read_cell(e)) listed[*cell] = true;

  // erase() returns the next element, so the iterator is advanced by hand in the branch that keeps
  // a marker.
  for (auto it = _markers.begin(); it != _markers.end();) {
    if (listed.contains(it->first)) {
      ++it;
      continue;
    }
    it->second.pivot.remove_node();
    it = _markers.erase(it);
  }

  const glm::dvec3 player = _peers.player_pos ? _peers.player_pos() : glm::dvec3(0.0);
  for (const auto& [cell, unused] : listed) {
    auto found = _markers.find(cell);
    Marker& m = found != _markers.end() ? found->second : _build_marker(cell);
    const int bid = _world.block_at(cell[0], cell[1], cell[2]);
    bool valid = DOOR()[bid];
    if (valid) {
      const Block* b = block(bid);
      const glm::dvec2 out = outward(b ? b->facing : std::nullopt);
      // Recomputed on each refresh, as the door may have been turned. Cell {10, 20, 64} facing "e"
      // gives (10.5 + 0.55, 20.5, 64 + 2.45) = (11.05, 20.5, 66.45).
      m.pos = {cell[0] + 0.5 + out.x * NUDGE, cell[1] + 0.5 + out.y * NUDGE, cell[2] + LIFT};
      const double dx = m.pos.x - player.x, dy = m.pos.y - player.y;
      valid = std::sqrt(dx * dx + dy * dy) <= RANGE;
    }
    if (valid != m.visible) {
      m.visible = valid;
      if (valid)
        m.pivot.show();
      else
        m.pivot.hide();
    }
  }
}

void DoorMarkers::update(double dt) {
  if (!enabled || root.is_empty()) return;
  // Returning here freezes both clocks, so spin and bob go on from where they stopped once filming
  // ends. _root_hidden limits the hide and show calls to the changes.
  if (_peers.cine_active && _peers.cine_active()) {
    if (!_root_hidden) {
      root.hide();
      _root_hidden = true;
    }
    return;
  }
  if (_root_hidden) {
    root.show();
    _root_hidden = false;
  }
  _t += dt;
  _tick -= dt;
  // _tick starts at zero, so the first update fills the markers. It is reset rather than topped
  // up, so a very long frame causes one refresh and not several.
  if (_tick <= 0.0) {
    _tick = REFRESH_S;
    _refresh();
  }
  const auto heading = static_cast<float>(spin_deg());
  // A full bob lasts 1 / 0.45, about 2.2 s, and moves the diamond 0.08 m up and down around
  // m.pos.z.
  const double bob = std::sin(_t * BOB_HZ * 2.0 * std::numbers::pi) * BOB_AMP;
  for (auto& [cell, m] : _markers) {
    if (!m.visible) continue;
    m.pivot.set_pos_hpr(glm::vec3(m.pos.x, m.pos.y, m.pos.z + bob), {heading, 0.0f, 0.0f});
  }
}

void DoorMarkers::set_enabled(bool on) {
  enabled = on;
  if (root.is_empty()) return;
  if (on) {
    // Makes the next update refresh at once, as the list was not read while disabled. If a
    // cinematic is still running, that update hides the root again.
    _tick = 0.0;
    root.show();
    _root_hidden = false;
  } else {
    root.hide();
  }
}

void DoorMarkers::destroy() {
  for (auto& [cell, m] : _markers) m.pivot.remove_node();
  _markers.clear();
  if (!root.is_empty()) root.remove_node();
}

}  // namespace qorvale
