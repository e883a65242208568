#include "game/ui/minimap.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <numbers>
#include <set>
#include <stdexcept>
#include <utility>

#include "engine/gfx/texture.h"
#include "engine/scene/card_maker.h"
#include "engine/scene/geom.h"
#include "engine/text/text_node.h"
#include "game/buildapi/plan.h"
#include "game/world/blocklookup.h"
#include "game/world/world.h"
#include "game/world/world_files.h"
#include "util/console.h"
#include "util/fs.h"
#include "util/pymath.h"

namespace qorvale {

namespace {

using engine::NodePath;

constexpr double M = MINIMAP_MARGIN;
constexpr const char* LAYER_NAMES[3] = {"doors", "lifts", "home"};

struct SymbolLook {
  float white_half, colour_half;
  glm::vec4 colour;
  bool turned;
};
constexpr SymbolLook SYMBOLS[3] = {
    {0.0165f, 0.0115f, {0.2f, 0.85f, 0.42f, 1.0f}, true},
    {0.015f, 0.0105f, {1.0f, 0.78f, 0.2f, 1.0f}, false},
    {0.017f, 0.011f, {0.1f, 0.78f, 0.75f, 1.0f}, true},
};
constexpr glm::vec4 WHITE{1.0f};
constexpr glm::vec4 ARROW_BLUE{0.12f, 0.42f, 1.0f, 1.0f};
constexpr glm::vec4 TEAL{0.1f, 0.78f, 0.75f, 1.0f};
constexpr float CAPTION_SCALE = 0.03f;
// How far the dark frame reaches beyond the map card on each side.
constexpr float BORDER = 0.012f;
constexpr float CAPTION_INSET = 0.012f;

NodePath card(const NodePath& parent, const std::string& name, float l, float r, float b, float t,
              const glm::vec4& colour) {
  engine::CardMaker cm(name);
  cm.set_frame(l, r, b, t);
  cm.set_color(colour);
  NodePath np = cm.generate();
  np.reparent_to(parent);
  return np;
}

// A flat arrowhead in the screen plane, tip up at rotation 0, coloured on every vertex.
NodePath dart(const NodePath& parent, const std::string& name, float s, const glm::vec4& colour) {
  static const auto format = [] {
    engine::VertexArrayFormat a;
    a.add_column("vertex", 3, engine::NumericType::float32, engine::ColumnContents::point);
    a.add_column("color", 4, engine::NumericType::float32, engine::ColumnContents::color);
    return engine::VertexFormat::make({a});
  }();
  const std::array<glm::vec2, 4> corners{
      glm::vec2{0.0f, s}, {-0.62f * s, -0.6f * s}, {0.0f, -0.32f * s}, {0.62f * s, -0.6f * s}};
  auto data = std::make_shared<engine::VertexData>(name, format);
  data->set_num_rows(4);
  for (std::size_t i = 0; i < 4; ++i) {
    data->set_value("vertex", i, glm::vec4(corners[i].x, 0.0f, corners[i].y, 1.0f));
    data->set_value("color", i, colour);
  }
  auto geom = std::make_shared<engine::Geom>(data);
  geom->set_indices(std::vector<uint16_t>{0, 1, 2, 0, 2, 3});
  auto payload = std::make_unique<engine::GeomNode>();
  payload->add_geom(geom);
  return parent.attach_new_node(std::move(payload), name);
}

// The saved value of a knob, its default standing in when it is absent or not an option.
KnobValue saved(const char* name) { return value_of(KnobSystems{}, *find_knob(name)); }

bool level_ok(const std::array<int, 3>& c) { return c[2] >= 0 && c[2] < WORLD_H; }

// The block at a cell when its chunk is resident; the minimap never loads chunks.
std::optional<BlockId> resident_block(const World& world, const std::array<int, 3>& c) {
  const ChunkArray cells = world.get_blocks(c[0] >> 4, c[1] >> 4);
  if (!cells) return std::nullopt;
  return cells->at(c[0] & 15, c[1] & 15, c[2]);
}

MetaJson registry_list(const World& world, const char* key) {
  const auto v = world.meta_value(key);
  if (!v || v->is_null()) return MetaJson::array();
  if (!v->is_array()) throw std::runtime_error(fmt::format("'{}' is not a list", key));
  return *v;
}

std::optional<std::array<int, 3>> entry_cell(const MetaJson& entry, const char* field) {
  if (!entry.is_object()) return std::nullopt;
  const auto it = entry.find(field);
  if (it == entry.end()) return std::nullopt;
  const auto cell = json_cell(*it);
  return cell && level_ok(*cell) ? cell : std::nullopt;
}

glm::dvec2 centre_of(const std::array<int, 3>& c) { return {c[0] + 0.5, c[1] + 0.5}; }

}  // namespace

Minimap::Minimap(MinimapPeers peers, const World& world) : _peers(std::move(peers)), _world(world) {
  for (std::size_t i = 0; i < layers.size(); ++i) layers[i].name = LAYER_NAMES[i];
  const std::filesystem::path manifest = _peers.map_folder / "manifest.json";
  try {
    map = read_map_folder(_peers.map_folder);
  } catch (const MapError& e) {
    util::say(fmt::format("[minimap] {}: {} — minimap disabled", util::path_text(manifest), e.what()));
    map.reset();
  }
  if (!map) return;
  available = true;
  chosen = map->default_level;
  _build_widget();
  _worker = std::make_unique<BakeWorker>(*map, _peers.bind_thread);
}

Minimap::~Minimap() { destroy(); }

void Minimap::_build_widget() {
  if (!texture) {
    texture = engine::Texture::make_2d("minimap", MINIMAP_CANVAS_PX, MINIMAP_CANVAS_PX,
                                       engine::Texture::Format::rgba8);
    texture->set_wrap(engine::Texture::Wrap::clamp);
    texture->min_filter = engine::Texture::Filter::linear;
    texture->mag_filter = engine::Texture::Filter::linear;
    std::vector<std::uint8_t> fill(std::size_t(MINIMAP_CANVAS_PX) * MINIMAP_CANVAS_PX * 4);
    const auto& rgba = map->levels[chosen].fill;
    for (std::size_t i = 0; i < fill.size(); i += 4)
      std::copy(rgba.begin(), rgba.end(), fill.begin() + long(i));
    texture->set_ram_image(std::move(fill));
  }
  const auto S = float(mode->side), m = float(M);
  root = _peers.anchor.attach_new_node("minimap");
  // One bin in creation order: the frame, the map, the symbols, the arrow, the credit line.
  root.set_bin("fixed", 0);
  _root_hidden = false;

  border = card(root, "minimap_border", m - BORDER, m + S + BORDER, m - BORDER, m + S + BORDER,
                {0.05f, 0.05f, 0.06f, 0.85f});
  border.set_transparency(engine::TransparencyMode::alpha);
  map_card = card(root, "minimap_map", m, m + S, m, m + S, WHITE);
  map_card.set_texture(texture);
  const float k = float(mode->view) / float(MINIMAP_CANVAS_PX);
  map_card.set_tex_scale(engine::TextureStage::default_stage(), {k, k});

  markers = root.attach_new_node("minimap_markers");
  for (std::size_t i = 0; i < layers.size(); ++i) {
    Layer& layer = layers[i];
    layer.node = markers.attach_new_node("layer_" + layer.name);
    layer.pool.clear();
    if (!layer.on) layer.node.hide();
    const SymbolLook& look = SYMBOLS[i];
    NodePath symbol("symbol_" + layer.name);
    card(symbol, "white", -look.white_half, look.white_half, -look.white_half, look.white_half, WHITE);
    card(symbol, "colour", -look.colour_half, look.colour_half, -look.colour_half, look.colour_half,
         look.colour);
    if (look.turned) symbol.set_r(45.0f);
    _symbol[i] = symbol;
  }
  chevron = layers[2].node.attach_new_node("minimap_chevron");
  dart(chevron, "chevron_white", 0.03f, WHITE);
  dart(chevron, "chevron_teal", 0.021f, TEAL);
  chevron.hide();

  arrow = root.attach_new_node("minimap_marker");
  arrow.set_pos(m + S / 2.0f, 0.0f, m + S / 2.0f);
  dart(arrow, "arrow_white", 0.052f, WHITE);
  dart(arrow, "arrow_blue", 0.038f, ARROW_BLUE);

  // The caption stays inside the card at every size: broken into lines that fit, the last
  // one on the card's lower edge, and smaller only when a single word is too wide.
  attribution = engine::make_text(root, "minimap_attribution");
  float scale = CAPTION_SCALE;
  float lines = 1.0f;
  if (auto* t = engine::text_of(attribution)) {
    t->set_align(engine::TextNode::Align::right);
    t->set_text_color({0.25f, 0.25f, 0.28f, 1.0f});
    t->set_shadow({0.04f, 0.04f});
    t->set_shadow_color({1.0f, 1.0f, 1.0f, 0.75f});
    const float room = S - 2.0f * CAPTION_INSET;
    t->set_text(t->wrapped(map->attribution, room / CAPTION_SCALE));
    const float widest = t->calc_width();
    if (widest * CAPTION_SCALE > room) scale = room / widest;
    lines = static_cast<float>(t->get_num_lines());
  }
  attribution.set_pos(m + S - CAPTION_INSET, 0.0f, m + CAPTION_INSET + (lines - 1.0f) * scale);
  attribution.set_scale(scale);
  marker_timer = 0.0;
}

void Minimap::_remove_widget() {
  if (!attribution.is_empty()) attribution.remove_node();
  if (!root.is_empty()) root.remove_node();
  for (Layer& layer : layers) layer.pool.clear();
}

void Minimap::_show_root(bool show) {
  if (root.is_empty() || show == !_root_hidden) return;
  if (show)
    root.show();
  else
    root.hide();
  _root_hidden = !show;
}

void Minimap::update(double dt) {
  if (!available || !enabled) return;
  if (_cine()) {
    _show_root(false);
    return;
  }
  _show_root(true);
  const glm::dvec3 pos = _peers.player_pos ? _peers.player_pos() : glm::dvec3(0.0);
  _upkeep(pos);
  if (canvas) {
    const glm::dvec2 fp = world_px(map->levels[canvas->level], pos.x, pos.y);
    const glm::dvec2 uv = uv_window(fp.x, fp.y, canvas->ox, canvas->oy, mode->view);
    map_card.set_tex_offset(engine::TextureStage::default_stage(), glm::vec2(uv));
    marker_timer -= dt;
    if (marker_timer <= 0.0) {
      marker_timer = MARKER_TICK_S;
      _refresh_markers();
    }
    _place_markers(fp);
  }
  const double heading = _peers.player_heading ? _peers.player_heading() : 0.0;
  arrow.set_r(static_cast<float>(util::fmod_py(map->bearing - heading, 360.0)));
}

void Minimap::_upkeep(const glm::dvec3& pos) {
  if (_inflight.valid() && _inflight.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    try {
      BakeResult done = _inflight.get();
      texture->set_ram_image(std::move(done.image));
      canvas = done.canvas;
    } catch (const std::exception& e) {
      util::say(std::string("[minimap] bake failed: ") + e.what());
    }
    _inflight = {};
  }
  const std::size_t effective = effective_level(*map, chosen, pos.x, pos.y);
  if (_inflight.valid() || !_worker) return;
  const glm::dvec2 on_canvas = canvas ? world_px(map->levels[canvas->level], pos.x, pos.y) : glm::dvec2(0.0);
  if (!bake_needed(canvas, effective, on_canvas.x, on_canvas.y, mode->recenter)) return;
  const glm::dvec2 fp = world_px(map->levels[effective], pos.x, pos.y);
  const auto [pcx, pcy] = canvas_centre(fp.x, fp.y);
  _inflight = _worker->submit(effective, pcx, pcy);
}

std::vector<glm::dvec2> Minimap::_read_points(const std::string& layer) const {
  std::vector<glm::dvec2> points;
  if (layer == "doors") {
    for (const MetaJson& entry : registry_list(_world, "door_markers")) {
      const auto cell = entry_cell(entry, "cell");
      if (!cell) continue;
      const auto b = resident_block(_world, *cell);
      if (b && !DOOR()[*b]) continue;
      points.push_back(centre_of(*cell));
    }
  } else if (layer == "lifts") {
    std::set<std::pair<int, int>> seen;
    const BlockId button = build_ids().lift_button;
    for (const MetaJson& entry : registry_list(_world, "lifts")) {
      const auto cell = entry_cell(entry, "button");
      if (!cell) continue;
      // Several floors of one lift share its column: one point, whatever the first one's check says.
      if (!seen.insert({(*cell)[0], (*cell)[1]}).second) continue;
      const auto b = resident_block(_world, *cell);
      if (b && *b != button) continue;
      points.push_back(centre_of(*cell));
    }
  } else if (layer == "home") {
    const auto home = _world.meta_value("home");
    if (home && !home->is_null() && !(home->is_array() && home->empty())) {
      const auto cell = json_cell(*home);
      if (cell && level_ok(*cell)) {
        const auto b = resident_block(_world, *cell);
        if (!b || *b == build_ids().home_beacon) points.push_back(centre_of(*cell));
      }
    }
  }
  return points;
}

void Minimap::_refresh_markers() {
  for (std::size_t i = 0; i < layers.size(); ++i) {
    Layer& layer = layers[i];
    if (!layer.on) continue;
    try {
      layer.points = _read_points(layer.name);
    } catch (const std::exception& e) {
      util::say(fmt::format("[minimap] layer {} read failed: {}", layer.name, e.what()));
      layer.points.clear();
    }
    while (layer.pool.size() < layer.points.size()) {
      NodePath symbol = _symbol[i].copy_to(layer.node);
      symbol.hide();
      layer.pool.push_back(symbol);
    }
    while (layer.pool.size() > layer.points.size()) {
      layer.pool.back().remove_node();
      layer.pool.pop_back();
    }
  }
}

void Minimap::_place_markers(const glm::dvec2& player_px) {
  const double S = mode->side, V = mode->view;
  const double c = M + S / 2.0, limit = S / 2.0 - EDGE_BAND;
  const MapLevel& level = map->levels[canvas->level];
  for (std::size_t i = 0; i < layers.size(); ++i) {
    Layer& layer = layers[i];
    if (!layer.on) continue;
    const bool home = layer.name == "home";
    bool beyond = false;
    for (std::size_t k = 0; k < layer.points.size() && k < layer.pool.size(); ++k) {
      const NodePath& node = layer.pool[k];
      const glm::dvec2 mp = world_px(level, layer.points[k].x, layer.points[k].y);
      const double dx = (mp.x - player_px.x) * S / V, dz = -(mp.y - player_px.y) * S / V;
      const double far = std::max(std::abs(dx), std::abs(dz));
      if (far <= limit) {
        node.set_pos(float(c + dx), 0.0f, float(c + dz));
        node.show();
        continue;
      }
      node.hide();
      if (home) {
        const double ring = (S / 2.0 - 0.03) / far;
        chevron.set_pos(float(c + ring * dx), 0.0f, float(c + ring * dz));
        chevron.set_r(float(std::atan2(dx, dz) * 180.0 / std::numbers::pi));
        chevron.show();
        beyond = true;
      }
    }
    if (home && !beyond) chevron.hide();
  }
}

std::optional<glm::vec4> Minimap::screen_box(const NodePath& space) const {
  if (!available || !enabled || root.is_empty() || _root_hidden) return std::nullopt;
  const auto lo = float(M) - BORDER, hi = float(M + mode->side) + BORDER;
  const glm::vec3 a = space.get_relative_point(root, {lo, 0.0f, lo});
  const glm::vec3 b = space.get_relative_point(root, {hi, 0.0f, hi});
  return glm::vec4(std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.z, b.z), std::max(a.z, b.z));
}

void Minimap::set_enabled(bool on) {
  enabled = on;
  if (!root.is_empty()) _show_root(on && !_cine());
}

void Minimap::set_layer(const std::string& name, bool on) {
  for (Layer& layer : layers) {
    if (layer.name != name) continue;
    layer.on = on;
    if (!layer.node.is_empty()) {
      if (on)
        layer.node.show();
      else
        layer.node.hide();
    }
    marker_timer = 0.0;
  }
}

void Minimap::set_size(const std::string& name) {
  const SizeMode& next = size_mode(name);
  if (&next == mode) return;
  mode = &next;
  if (root.is_empty()) return;
  const bool was_hidden = _root_hidden;
  _remove_widget();
  _build_widget();
  if (was_hidden || !enabled) _show_root(false);
}

bool Minimap::_key_acts() {
  if (_cine()) return false;
  if (!available && _peers.flash) _peers.flash("no map for this world");
  return available;
}

void Minimap::toggle_user() {
  if (!_key_acts()) return;
  // The saved value compares by value: a stored 0 is OFF, a stored 1 ON.
  const bool on = values_equal(saved("minimap"), true);
  if (_peers.set_value) _peers.set_value("minimap", !on);
}

void Minimap::toggle_size() {
  if (!_key_acts()) return;
  const KnobValue now = saved("minimap_size");
  const std::string next = now == "normal" ? "large" : "normal";
  if (_peers.set_value) _peers.set_value("minimap_size", next);
  if (_peers.flash) _peers.flash("minimap: " + next);
}

void Minimap::cycle_zoom() {
  if (_cine() || !available || !enabled) return;
  const glm::dvec3 pos = _peers.player_pos ? _peers.player_pos() : glm::dvec3(0.0);
  const std::size_t n = map->levels.size(), start = chosen;
  std::size_t at = chosen;
  bool found = false;
  for (std::size_t step = 0; step < n && !found; ++step) {
    at = at == 0 ? n - 1 : at - 1;
    found = map->levels[at].covers(pos.x, pos.y);
  }
  chosen = found ? at : n - 1;
  const MapLevel& level = map->levels[chosen];
  std::string line = fmt::format("minimap: {} — {} blocks across", level.id,
                                 util::round_half_even(mode->view * level.blocks_per_px));
  if (chosen == start && n > 1) line += "  (only level covering here)";
  if (_peers.flash) _peers.flash(line);
}

void Minimap::destroy() {
  if (_worker) _worker->shutdown();
  _worker.reset();
  _inflight = {};
  _remove_widget();
  available = false;
}

}  // namespace qorvale
