/*
 * Turns vehicle files into scene templates and keeps the visible and audible side of traffic up to
 * date. Model arrays are checked on loading, their triangles are split into body and lamps, and
 * the parts become nodes that share one vertex table. Templates are cached and copied for signal
 * heads and street furniture, whose lamps are then switched through optional callbacks in _peers.
 * For cars, the code sets lamp levels, eases the tint towards the sampled sky light, and chooses
 * passing, braking, horn and idling sounds from speed, distance and waiting time.
 */
#include "game/living/traffic_visual.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "engine/audio/sound.h"
#include "engine/scene/geom.h"
#include "game/living/traffic.h"
#include "game/world/config_living.h"
#include "game/world/config_mesh.h"
#include "game/world/config_sound.h"
#include "util/console.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/npz.h"

namespace qorvale {

namespace fs = std::filesystem;

namespace {

const engine::Material& vehicle_material() {
  static const engine::Material m{"vehicle", {1.0f, 1.0f, 1.0f, 1.0f}, 0.7f, 0.0f, {0.0f, 0.0f, 0.0f, 1.0f}};
  return m;
}

// Has the same white base colour as the vehicle material, but carries the lamp's own colour in the
// last field, where the vehicle has black.
engine::Material lamp_material(const std::string& name, const std::array<double, 3>& rgb, float roughness) {
  return {name,
          {1.0f, 1.0f, 1.0f, 1.0f},
          roughness,
          0.0f,
          {static_cast<float>(rgb[0]), static_cast<float>(rgb[1]), static_cast<float>(rgb[2]), 1.0f}};
}

// Returns the rows as one flat list of 3 * N floats. Without n any row count is accepted. The type
// is checked before view<float>() reads the data.
std::vector<float> floats_n3(const util::Npz& npz, const char* name, std::optional<std::size_t> n) {
  const util::Array* a = npz.find(name);
  if (!a) throw std::runtime_error(fmt::format("no '{}' array", name));
  if (a->dtype() != util::DType::f4) throw std::runtime_error(fmt::format("'{}' is not float32", name));
  if (a->shape().size() != 2 || a->shape()[1] != 3)
    throw std::runtime_error(fmt::format("'{}' is not (N, 3)", name));
  if (n && a->shape()[0] != *n)
    throw std::runtime_error(fmt::format("'{}' is not of the vertex count", name));
  const auto v = a->view<float>();
  return {v.begin(), v.end()};
}

}  // namespace

// The lit period runs across midnight, hence the "or": from the first hour to the end of the day,
// and from 0 up to but not including the second.
bool headlamps_on(double hour) { return hour >= HEADLAMP_HOURS[0] || hour < HEADLAMP_HOURS[1]; }

// A bad kind or length throws and rejects the whole manifest, while a malformed lamp is merely
// left out of its record.
Vehicles load_vehicle_manifest(const fs::path& path) {
  const util::Json j = util::loads(util::read_text(path));
  if (!j.is_object() || !j.contains("vehicles") || !j["vehicles"].is_object())
    throw std::runtime_error("no 'vehicles' object");
  Vehicles out;
  for (const auto& [name, rec] : j["vehicles"].items()) {
    VehicleRecord r;
    if (!rec.is_object() || !rec.contains("kind") || !rec["kind"].is_string())
      throw std::runtime_error(name + ": no 'kind'");
    r.kind = rec["kind"].get<std::string>();
    if (!rec.contains("blocks") || !rec["blocks"].is_array() || rec["blocks"].size() < 2 ||
        !rec["blocks"][1].is_number())
      throw std::runtime_error(name + ": 'blocks' is not [w, l, h]");
    r.length = rec["blocks"][1].get<double>();
    if (!std::isfinite(r.length) || r.length < 0.0) throw std::runtime_error(name + ": bad length");
    if (rec.contains("lamps") && rec["lamps"].is_object()) {
      // Set even if every lamp below is skipped. _template then asks for no lamps and all
      // triangles land in the body.
      r.has_lamps = true;
      for (const auto& [key, lamp] : rec["lamps"].items()) {
        if (!lamp.is_object() || !lamp.contains("rgb") || !lamp["rgb"].is_array() || lamp["rgb"].size() != 3)
          continue;
        std::array<double, 3> rgb{};
        bool ok = true;
        for (std::size_t c = 0; c < 3; ++c) {
          // Once one channel is not a number, ok stays false and get<double>() is not called again
          // for this lamp.
          ok = ok && lamp["rgb"][c].is_number();
          if (ok) rgb[c] = lamp["rgb"][c].get<double>();
        }
        if (ok) r.lamps.emplace(key, rgb);
      }
    }
    out.records.emplace(name, std::move(r));
  }
  return out;
}

// The vertex count comes from "verts" and all other per-vertex arrays must match it. Any mismatch
// throws, and the template loaders turn that into a skipped model.
TemplateArrays template_arrays(const util::Npz& npz) {
  TemplateArrays out;
  out.verts = floats_n3(npz, "verts", std::nullopt);
  const std::size_t n = out.verts.size() / 3;
  out.normals = floats_n3(npz, "normals", n);
  out.rgb = floats_n3(npz, "rgb", n);
  const util::Array* idx = npz.find("indices");
  if (!idx) throw std::runtime_error("no 'indices' array");
  if (idx->dtype() != util::DType::i4) throw std::runtime_error("'indices' is not int32");
  const auto& shape = idx->shape();
  // Accepts a flat list whose length is a multiple of 3 as well as an (M, 3) table; both read out
  // in the same order.
  const bool flat = shape.size() == 1 && shape[0] % 3 == 0;
  if (!flat && !(shape.size() == 2 && shape[1] == 3)) throw std::runtime_error("'indices' is not (M, 3)");
  for (const std::int32_t i : idx->view<std::int32_t>()) {
    // The split functions index the vertex arrays with these values without further tests, so each
    // one is checked here. The negative test comes first because the cast would turn -1 into a
    // huge number.
    if (i < 0 || static_cast<std::size_t>(i) >= n)
      throw std::runtime_error(fmt::format("index {} is not below the vertex count {}", i, n));
    out.indices.push_back(static_cast<std::uint32_t>(i));
  }
  // The lamp codes are optional. Without them _template builds the model as a single node.
  if (const util::Array* lamp = npz.find("lamp")) {
    if (lamp->dtype() != util::DType::u1) throw std::runtime_error("'lamp' is not uint8");
    if (lamp->shape().size() != 1 || lamp->shape()[0] != n)
      throw std::runtime_error("'lamp' is not of the vertex count");
    const auto v = lamp->view<std::uint8_t>();
    out.lamp.emplace(v.begin(), v.end());
  }
  return out;
}

// Sorts triangles into lamps by vertex code. arrays.lamp must be present, as it is dereferenced
// without a test. Codes count from 1, so code 1 is LAMP_CODES[0]; code 0, codes out of range and
// lamps not wanted stay in the body.
LampSplit split_by_code(const TemplateArrays& arrays, const std::vector<std::string>& wanted) {
  LampSplit out;
  std::array<std::vector<std::uint32_t>, LAMP_CODES.size()> lamps;
  std::array<bool, LAMP_CODES.size()> want{};
  for (std::size_t c = 0; c < LAMP_CODES.size(); ++c)
    want[c] = std::find(wanted.begin(), wanted.end(), LAMP_CODES[c]) != wanted.end();
  const auto& code = *arrays.lamp;
  for (std::size_t t = 0; t + 2 < arrays.indices.size(); t += 3) {
    const std::uint32_t a = arrays.indices[t], b = arrays.indices[t + 1], c = arrays.indices[t + 2];
    const int k = code[a];
    // Only a triangle wholly of one lamp code is that lamp; a mixed one stays in the body.
    if (k >= 1 && k <= int(LAMP_CODES.size()) && code[b] == k && code[c] == k && want[std::size_t(k - 1)]) {
      lamps[std::size_t(k - 1)].insert(lamps[std::size_t(k - 1)].end(), {a, b, c});
    } else {
      out.body.insert(out.body.end(), {a, b, c});
    }
  }
  // Lamps without triangles are left out, so no empty nodes get built for them.
  for (std::size_t c = 0; c < LAMP_CODES.size(); ++c)
    if (!lamps[c].empty()) out.lamps.emplace_back(LAMP_CODES[c], std::move(lamps[c]));
  return out;
}

// Finds lamps by vertex colour instead of codes. Unlike split_by_code, it returns one entry per
// palette swatch, in palette order and even when empty, and _head_template depends on that.
LampSplit split_by_palette(const TemplateArrays& arrays) {
  const auto swatch_of = [&](std::uint32_t v) -> int {
    for (std::size_t s = 0; s < LAMP_PALETTE.size(); ++s) {
      bool near = true;
      for (std::size_t c = 0; c < 3; ++c) {
        // Colours are compared on the 0 to 255 scale with a tolerance of 8 per channel: 0.5
        // becomes 128 and matches swatch values from 120 to 136. The first matching swatch wins.
        const long rounded = std::lround(arrays.rgb[v * 3 + c] * 255.0);
        near = near && std::abs(rounded - LAMP_PALETTE[s][c]) <= 8;
      }
      if (near) return static_cast<int>(s);
    }
    return -1;
  };
  std::array<std::vector<std::uint32_t>, LAMP_PALETTE.size()> lamps;
  LampSplit out;
  for (std::size_t t = 0; t + 2 < arrays.indices.size(); t += 3) {
    const std::uint32_t a = arrays.indices[t], b = arrays.indices[t + 1], c = arrays.indices[t + 2];
    const int s = swatch_of(a);
    if (s >= 0 && swatch_of(b) == s && swatch_of(c) == s) {
      lamps[std::size_t(s)].insert(lamps[std::size_t(s)].end(), {a, b, c});
    } else {
      out.body.insert(out.body.end(), {a, b, c});
    }
  }
  for (std::size_t s = 0; s < LAMP_PALETTE.size(); ++s)
    out.lamps.emplace_back(LAMP_COLOURS[s], std::move(lamps[s]));
  return out;
}

std::shared_ptr<engine::VertexData> vertex_table(const std::string& name, const TemplateArrays& arrays) {
  // The format is built on the first call and shared by all tables.
  static const auto format = [] {
    engine::VertexArrayFormat a;
    a.add_column("vertex", 3, engine::NumericType::float32, engine::ColumnContents::point);
    a.add_column("normal", 3, engine::NumericType::float32, engine::ColumnContents::normal);
    a.add_column("color", 4, engine::NumericType::float32, engine::ColumnContents::color);
    return engine::VertexFormat::make({a});
  }();
  const std::size_t n = arrays.vertex_count();
  // Each row is 10 floats: position at 0, normal at 3, colour at 6. The order must agree with the
  // columns declared above.
  std::vector<std::byte> rows(n * 10 * sizeof(float));
  auto* f = reinterpret_cast<float*>(rows.data());
  for (std::size_t v = 0; v < n; ++v, f += 10) {
    std::copy_n(&arrays.verts[v * 3], 3, f);
    std::copy_n(&arrays.normals[v * 3], 3, f + 3);
    std::copy_n(&arrays.rgb[v * 3], 3, f + 6);
    // The source has no alpha, so the fourth colour component is filled in as opaque.
    f[9] = 1.0f;
  }
  auto data = std::make_shared<engine::VertexData>(name, format);
  data->adopt_arrays({std::move(rows)});
  return data;
}

// Nodes built from one table share its vertices and differ only in their triangle list, which is
// copied because the caller keeps its own.
engine::NodePath _build_geomnode(const std::string& name, const std::shared_ptr<engine::VertexData>& vertices,
                                 const std::vector<std::uint32_t>& triangles) {
  auto geom = std::make_shared<engine::Geom>(vertices);
  geom->set_indices(std::vector<std::uint32_t>(triangles));
  auto payload = std::make_unique<engine::GeomNode>();
  payload->add_geom(std::move(geom));
  return engine::NodePath().attach_new_node(std::move(payload), name);
}

// --- the manager's visible side ---

void TrafficManager::_apply_emission(const engine::NodePath& np, double scale) {
  // The callback is optional and so is the node; if either is missing, nothing happens.
  if (np && _peers.set_emission_scale) _peers.set_emission_scale(np, scale);
}

void TrafficManager::_clear_emission(const engine::NodePath& np) {
  if (np && _peers.clear_emission) _peers.clear_emission(np);
}

// Loads a model on first use and caches the outcome. Callers must test the result, since it is
// empty when loading failed.
std::optional<VehicleTemplate>& TrafficManager::_template(const std::string& name) {
  if (const auto it = _templates.find(name); it != _templates.end()) return it->second;
  // The empty slot is stored before loading, so a failed model is remembered too: it is reported
  // once and not read again.
  std::optional<VehicleTemplate>& slot = _templates[name];
  const fs::path file = _peers.root / "assets" / "vehicles" / (name + ".npz");
  TemplateArrays arrays;
  try {
    arrays = template_arrays(util::npz_load(file));
  } catch (const std::exception& e) {
    util::say(fmt::format("[traffic] template {} skipped: {}", name, e.what()));
    return slot;
  }
  const auto rec = _vehicles.records.find(name);
  const auto vt = vertex_table(name, arrays);
  VehicleTemplate tpl;
  // Separate lamp nodes need both a manifest entry with lamps and codes in the model. Otherwise
  // the whole model becomes one node.
  if (rec != _vehicles.records.end() && rec->second.has_lamps && arrays.lamp) {
    std::vector<std::string> wanted;
    for (const auto& [key, rgb] : rec->second.lamps) wanted.push_back(key);
    const LampSplit split = split_by_code(arrays, wanted);
    tpl.node = engine::NodePath(name);
    for (const auto& [key, tris] : split.lamps) {
      auto child = _build_geomnode("lamp_" + key, vt, tris);
      // at() finds its key here, because split_by_code returns only lamps named in wanted, and
      // those came from this record.
      child.set_material(lamp_material(name + "_" + key, rec->second.lamps.at(key), 0.4f));
      child.reparent_to(tpl.node);
      tpl.lamp_keys.push_back(key);
    }
    auto body = _build_geomnode(name, vt, split.body);
    body.set_material(vehicle_material());
    body.reparent_to(tpl.node);
  } else {
    tpl.node = _build_geomnode(name, vt, arrays.indices);
    tpl.node.set_material(vehicle_material());
  }
  slot = std::move(tpl);
  return slot;
}

std::optional<VehicleTemplate>& TrafficManager::_head_template() {
  if (_head) return *_head;
  // The outer optional says that loading was tried, the inner one whether it worked. Filling the
  // outer one first keeps a failed load from being repeated.
  _head.emplace();
  const std::string name = "traffic_light_002";
  TemplateArrays arrays;
  try {
    arrays = template_arrays(util::npz_load(_peers.root / "assets" / "vehicles" / (name + ".npz")));
  } catch (const std::exception& e) {
    util::say(fmt::format("[traffic] template {} skipped: {}", name, e.what()));
    return *_head;
  }
  const auto vt = vertex_table(name, arrays);
  const LampSplit split = split_by_palette(arrays);
  VehicleTemplate tpl;
  tpl.node = engine::NodePath("traffic_light");
  auto body = _build_geomnode("tl_body", vt, split.body);
  body.set_material(vehicle_material());
  body.reparent_to(tpl.node);
  // The index s serves both split.lamps and LAMP_PALETTE, which works because split_by_palette
  // keeps one entry per swatch in order.
  for (std::size_t s = 0; s < split.lamps.size(); ++s) {
    const auto& [colour, tris] = split.lamps[s];
    auto child = _build_geomnode("tl_" + colour, vt, tris);
    const auto& sw = LAMP_PALETTE[s];
    child.set_material(lamp_material("lamp_" + colour, {sw[0] / 255.0, sw[1] / 255.0, sw[2] / 255.0}, 0.5f));
    child.reparent_to(tpl.node);
    tpl.lamp_keys.push_back(colour);
  }
  *_head = std::move(tpl);
  return *_head;
}

namespace {

// The nearest point of a polyline to `s`, each segment's parameter clamped to [0, 1].
LanePoint2 nearest_pt(const Lane& lane, const LanePoint2& s) {
  // The lane needs at least one point. A single point is returned as it is, since the loop then
  // has no segments.
  LanePoint2 best = lane.poly.front();
  double best_d = INFINITY;
  for (std::size_t k = 0; k + 1 < lane.poly.size(); ++k) {
    const LanePoint2 a = lane.poly[k], b = lane.poly[k + 1];
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    // A segment of zero length would divide by zero, so its start point is used. From (0, 0) to
    // (10, 0) with s = (12, 3), t is 1.2, clamped to 1, which gives (10, 0).
    const double t = len2 > 0.0 ? std::clamp(((s.x - a.x) * dx + (s.y - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
    const LanePoint2 q{a.x + dx * t, a.y + dy * t};
    const double d = std::hypot(q.x - s.x, q.y - s.y);
    if (d < best_d) {
      best_d = d;
      best = q;
    }
  }
  return best;
}

// The unit direction of the non-degenerate segment nearest to `s`; (1, 0) when there is none.
LanePoint2 tangent_near(const Lane& lane, const LanePoint2& s) {
  LanePoint2 best{1.0, 0.0};
  double best_d = INFINITY;
  for (std::size_t k = 0; k + 1 < lane.poly.size(); ++k) {
    const LanePoint2 a = lane.poly[k], b = lane.poly[k + 1];
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    // A zero-length segment has no direction, and dividing by its length below would fail.
    if (len2 <= 0.0) continue;
    const double t = std::clamp(((s.x - a.x) * dx + (s.y - a.y) * dy) / len2, 0.0, 1.0);
    const double d = std::hypot(a.x + dx * t - s.x, a.y + dy * t - s.y);
    if (d < best_d) {
      best_d = d;
      const double len = std::sqrt(len2);
      best = {dx / len, dy / len};
    }
  }
  return best;
}

}  // namespace

// Creates one head for each approach that has at least one known lane, and places it beside the
// stop point on the left of the road.
void TrafficManager::_build_heads() {
  for (const SignalPlan& plan : asset->signals) {
    for (const Approach& ap : plan.approaches) {
      std::vector<const Lane*> lanes;
      for (const std::string& id : ap.lanes)
        if (const Lane* l = asset->lane(id)) lanes.push_back(l);
      if (lanes.empty()) continue;
      const LanePoint2 d = tangent_near(*lanes.front(), ap.stop);
      const LanePoint2 n{-d.y, d.x};  // the left kerb: traffic keeps left
      // m becomes the largest leftward offset of the lanes from the stop point, and the head
      // stands 2 units beyond it. Offsets of 0 and 3.5 put it at 5.5.
      double m = -INFINITY;
      for (const Lane* l : lanes) {
        const LanePoint2 q = nearest_pt(*l, ap.stop);
        m = std::max(m, (q.x - ap.stop.x) * n.x + (q.y - ap.stop.y) * n.y);
      }
      // The head keeps a pointer to its plan, so asset->signals must not move while heads exist.
      // If the template failed to load, the head stays in the list without node or lamps.
      Head head{&plan, ap.group, {}, 0, {}};
      const std::optional<VehicleTemplate>& tpl = _head_template();
      if (tpl) {
        head.np = tpl->node.copy_to(root);
        head.np.set_pos(static_cast<float>(ap.stop.x + n.x * (m + 2.0) + anchor[0]),
                        static_cast<float>(ap.stop.y + n.y * (m + 2.0) + anchor[1]),
                        static_cast<float>(anchor[2]));
        // Its +Y axis faces oncoming traffic.
        head.np.set_h(static_cast<float>(std::atan2(d.x, -d.y) * DEG_PER_RAD));
        // Lamps are looked up in this copy, not in the template, so each head switches on its own.
        for (const char* colour : LAMP_COLOURS)
          if (auto lamp = head.np.find(std::string("tl_") + colour)) head.lamps.emplace(colour, lamp);
      }
      heads.push_back(std::move(head));
    }
  }
  // Forced, because the new lamps have not yet been given any brightness.
  _apply_head_states(true);
}

// Touches the lamps only when the signal state differs from the one last shown, unless forced.
void TrafficManager::_apply_head_states(bool force) {
  for (Head& h : heads) {
    const char state = group_state(*h.plan, h.group, t);
    if (!force && state == h.shown) continue;
    h.shown = state;
    // Every state other than green and yellow shows red.
    const std::string lit = state == GREEN ? "green" : state == YELLOW ? "amber" : "red";
    for (const auto& [colour, np] : h.lamps) {
      const bool on = colour == lit;
      // An unlit lamp keeps a scaled colour and loses its emission, while the lit one gets full
      // colour and LAMP_EMISSION.
      const auto k = static_cast<float>(on ? 1.0 : LAMP_OFF_SCALE);
      np.set_color_scale({k, k, k, 1.0f});
      _apply_emission(np, on ? LAMP_EMISSION : 0.0);
    }
  }
}

void TrafficManager::_build_furniture() {
  for (const auto& [name, sites] : asset->furniture) {
    if (sites.empty()) continue;
    const std::optional<VehicleTemplate>& tpl = _template(name);
    // A model that failed to load drops all sites of that name; the others are still built.
    if (!tpl) continue;
    for (const FurnitureSite& site : sites) {
      auto np = tpl->node.copy_to(root);
      np.set_pos(static_cast<float>(site.x + anchor[0]), static_cast<float>(site.y + anchor[1]),
                 static_cast<float>(anchor[2]));
      // Its +Y axis along (cos h, sin h).
      np.set_h(static_cast<float>(std::atan2(-std::cos(site.h), std::sin(site.h)) * DEG_PER_RAD));
      // Copies with a headlight lamp are remembered as street lamps, so _set_streetlamps can
      // switch them without searching the scene.
      if (auto glow = np.find("**/lamp_headlight")) streetlamp_glows.push_back(glow);
    }
  }
  // Must follow the loop, as it acts on the list gathered there.
  _set_streetlamps(false);
}

void TrafficManager::_set_streetlamps(bool on) {
  if (!_peers.set_emission_scale) return;
  for (const engine::NodePath& glow : streetlamp_glows) _apply_emission(glow, on ? STREETLAMP_K : 0.0);
}

// Switches the lamps that follow the time of day. Reverse and fog lamps are set to zero in both
// cases, and lamps the model lacks are skipped.
void TrafficManager::_set_headlamps(VisibleCar& car, bool on) {
  if (!car.lamps) return;
  const std::pair<const char*, double> scales[] = {
      {"headlight", LAMP_HEAD_K}, {"accent", LAMP_ACCENT_K}, {"reverse", 0.0}, {"fog", 0.0}};
  for (const auto& [key, k] : scales)
    if (const auto it = car.lamps->find(key); it != car.lamps->end())
      _apply_emission(it->second, on ? k : 0.0);
  // lit has to be stored before the next call, which derives the tail light level from it. That
  // call is forced because the braking state itself has not changed.
  car.lit = on;
  _set_brakelamps(car, car.braking, true);  // the tail light follows the head lamps
}

// The brake lamp doubles as tail light: full level when braking, tail level when only the head
// lamps are on, otherwise dark. The braking state is recorded even for a car without lamps.
void TrafficManager::_set_brakelamps(VisibleCar& car, bool on, bool force) {
  if (!force && car.braking == on) return;
  car.braking = on;
  if (!car.lamps) return;
  if (const auto it = car.lamps->find("brake"); it != car.lamps->end())
    _apply_emission(it->second, on ? LAMP_BRAKE_K : car.lit ? LAMP_TAIL_K : 0.0);
}

// Samples the sky light once per VEHICLE_LIGHT_PERIOD and eases the tint towards it on every call,
// so the car does not flicker between samples. With snap it samples and applies the value at once.
void TrafficManager::_update_car_light(VisibleCar& car, double dt, bool snap) {
  car.light_cool -= dt;
  if (car.light_cool <= 0.0 || snap) {
    car.light_cool = VEHICLE_LIGHT_PERIOD;
    const auto x = static_cast<int>(car.local.x + anchor[0]), y = static_cast<int>(car.local.y + anchor[1]);
    const auto z = static_cast<int>(anchor[2]);
    // Without a sky callback the car is treated as fully lit.
    const double sky = _peers.sky_light ? _peers.sky_light(x, y, z + 1) : 1.0;
    // Full sky gives VEHICLE_ALBEDO_NORM and no sky gives that times SKYLIGHT_FLOOR. The exponent
    // darkens the middle range: 0.5 counts as about 0.42.
    car.light_target = VEHICLE_ALBEDO_NORM * (SKYLIGHT_FLOOR + (1.0 - SKYLIGHT_FLOOR) * std::pow(sky, 1.25));
    // Tied to the light sample, so the block test runs at the same slow rate. Cars that are fading
    // are not reported.
    if (TRAFFIC_REPORTS && !car.fade && _peers.block_at) {
      bool blocked = false;
      for (int h = 0; h < OBSTRUCT_H; ++h) blocked = blocked || _peers.block_at(x, y, z + h) != 0;
      if (blocked)
        if (const Lane* lane = asset->lane(car.sim.lane))
          _report("obstructed", *lane, car.local.x, car.local.y);
    }
  }
  // The first call has no earlier value to ease from. Below, the step is capped at 1 so that a
  // long frame lands on the target instead of overshooting.
  if (snap || !car.light) {
    car.light = car.light_target;
  } else {
    *car.light += (car.light_target - *car.light) * std::min(1.0, VEHICLE_LIGHT_RATE * dt);
  }
  const auto l = static_cast<float>(*car.light);
  if (car.np) car.np.set_color_scale({l, l, l, 1.0f});
}

// Decides which one-off sounds a car makes in this frame. d2 is a squared distance, so the ranges
// are squared as well and no root is needed.
void TrafficManager::_car_sounds(VisibleCar& car, double dt, double v_before, char light,
                                 std::optional<double> lead_gap, bool held, const glm::dvec3& pos,
                                 double d2) {
  const double v = car.sim.v;
  car.brake_cool -= dt;
  const auto play = [&](std::string_view bank, double volume, double audible,
                        std::vector<std::string> match) {
    if (_peers.play_at) _peers.play_at(bank, pos, volume, audible, match);
  };
  // Two radii keep the sound from repeating when a car hovers at the edge: it triggers inside
  // PASSBY_AUDIBLE and is armed again only beyond PASSBY_EXIT.
  if (d2 >= PASSBY_EXIT * PASSBY_EXIT) {
    car.heard = false;
  } else if (d2 <= PASSBY_AUDIBLE * PASSBY_AUDIBLE && !car.heard) {
    // Set before the speed test, so a car that enters slowly and speeds up nearby stays silent
    // until it has left and come back.
    car.heard = true;
    if (v > PASSBY_MIN_V) {
      if (car.kind == "truck" || car.kind == "bus") {
        play("traffic/passby_heavy", 0.9, PASSBY_AUDIBLE + 12.0, {car.kind == "bus" ? "bus" : "truck"});
      } else if (v >= 5.2) {
        play("traffic/passby", 0.9, PASSBY_AUDIBLE + 12.0, {"fast", "multi"});
      } else if (v >= 2.4) {
        play("traffic/passby", 0.9, PASSBY_AUDIBLE + 12.0, {"med", "drive", "car"});
      } else {
        play("traffic/passby", 0.9, PASSBY_AUDIBLE + 12.0, {"slow"});
      }
    }
  }
  // The minimum dt protects the division below, and held cars are left out.
  if (!held && dt > 0.0001 && car.brake_cool <= 0.0 && d2 <= BRAKE_AUDIBLE * BRAKE_AUDIBLE &&
      v_before > 1.0) {
    // Slowing from 6 to 5.6 in 0.05 seconds is a deceleration of 8. It must exceed brake_light to
    // be heard, and brake_hard decides between squeal and light brake.
    const double decel = (v_before - v) / dt;
    if (decel > brake_light) {
      if (decel >= brake_hard) {
        play("traffic/brake", 0.7, BRAKE_AUDIBLE, {"squeal", "med"});
      } else {
        play("traffic/brake", 0.55, BRAKE_AUDIBLE, {"lite", "stutter"});
      }
      car.brake_cool = BRAKE_COOLDOWN;
    }
  }
  // Waiting time grows while the car is held, or stands at green close behind another car. A
  // single frame without either condition sets it back to zero.
  if (held || (light == GREEN && v < 0.15 && lead_gap && *lead_gap < p.s0 + 2.0)) {
    car.wait += dt;
  } else {
    car.wait = 0.0;
  }
  // horn_gate is shared by all cars, so one horn silences the others for a while.
  if (car.wait > HORN_WAIT && horn_gate <= 0.0 && d2 <= HORN_AUDIBLE * HORN_AUDIBLE) _fire_horn(car, pos);
}

void TrafficManager::_fire_horn(VisibleCar& car, const glm::dvec3& pos) {
  // Closes the shared gate for a random time, so that a queue does not honk all at once.
  horn_gate = _snd_rng.uniform(HORN_GLOBAL_GAP[0], HORN_GLOBAL_GAP[1]);
  std::vector<std::string> match;
  if (car.kind == "truck" || car.kind == "bus") {
    match = {"truck"};
  } else if (car.kind == "taxi") {
    // The vehicle kind is tested before the waiting time, so trucks, buses and taxis sound the
    // same however long they have waited.
    match = {"taxi"};
  } else if (car.wait > 10.0) {
    match = car.rng.uniform() < 0.85 ? std::vector<std::string>{"double", "triple"}
                                     : std::vector<std::string>{"multiple"};
  } else {
    match = {"beep", "tap", "single"};
  }
  // Reset only after the choice above has read it. Starting from 1 rather than 0 makes the next
  // horn come a second sooner.
  car.wait = 1.0;
  if (_peers.play_at) _peers.play_at("traffic/horn", pos, 0.9, HORN_AUDIBLE, match);
}

// Plays a single engine loop for the nearest standing car instead of one per car, and fades it
// with distance.
void TrafficManager::_update_idle(double dt, double px, double py) {
  const VisibleCar* nearest = nullptr;
  // Starting from the squared audible range leaves out cars beyond it, so nearest stays null if
  // none is close enough.
  double best = IDLE_AUDIBLE * IDLE_AUDIBLE;
  for (const auto& car : cars) {
    if (car->sim.v > 0.3) continue;
    const double dx = car->local.x + anchor[0] - px, dy = car->local.y + anchor[1] - py;
    const double d2 = dx * dx + dy * dy;
    if (d2 < best) {
      best = d2;
      nearest = car.get();
    }
  }
  double target = 0.0;
  if (nearest) {
    // The distance is held at 1 or more to avoid dividing by zero. The volume falls with distance,
    // and the second factor brings it to zero at the edge of the range.
    const double d = std::max(1.0, std::sqrt(best));
    target = std::min(1.0, IDLE_REF / d) * (1.0 - d / IDLE_AUDIBLE);
    // The sound is chosen when the loop starts; a different car becoming nearest later does not
    // change it.
    if (!_idle) _start_idle(*nearest);
  }
  // Moves part of the way to the target per frame, for example 20 percent at dt = 0.05, so a
  // change of car is not heard as a jump.
  _idle_volume += (target - _idle_volume) * std::min(1.0, 4.0 * dt);
  if (!_idle) return;
  _idle_age += dt;
  _idle->set_volume(_idle_volume * SFX_VOLUME * 0.8);
  // Every pass after the first must skip the opening part too. The age test keeps this from acting
  // before the loop has run that long.
  if (_idle_age > IDLE_OFFSET && _idle->time() < IDLE_OFFSET) _idle->seek(IDLE_OFFSET);  // the loop wrapped
  // The loop is released only once nothing is in range and the fade has nearly ended, which avoids
  // an audible cut.
  if (target == 0.0 && _idle_volume < 0.01) {
    _idle->stop();
    _idle.reset();
  }
}

// Picks an idle sound for the car's kind and starts it silently, leaving _update_idle to fade it
// in.
void TrafficManager::_start_idle(const VisibleCar& car) {
  std::vector<std::string_view> stems;
  for (const auto& [kind, file] : IDLE_FILES)
    if (kind == car.kind) stems.push_back(file);
  // Kinds without files of their own use the general car sounds.
  if (stems.empty()) stems.assign(IDLE_CAR_FILES.begin(), IDLE_CAR_FILES.end());
  const std::string stem(
      stems[static_cast<std::size_t>(_snd_rng.randint(0, std::int64_t(stems.size()) - 1))]);
  std::shared_ptr<engine::Sound> sound;
  if (const auto it = _idle_cache.find(stem); it != _idle_cache.end()) {
    sound = it->second;
  } else if (_peers.load_sfx) {
    const fs::path dir = _peers.sounds / "traffic" / "engine_idle";
    std::error_code ec;
    // The .wav file is preferred when both exist. The error code overload makes a missing folder
    // count as "not found" instead of throwing.
    for (const char* ext : {".wav", ".ogg"}) {
      if (!fs::is_regular_file(dir / (stem + ext), ec)) continue;
      sound = _peers.load_sfx(dir / (stem + ext));
      break;
    }
    // Only successful loads are cached, so a sound that failed can still be loaded later.
    if (sound) _idle_cache.emplace(stem, sound);
  }
  if (!sound) return;  // tried again on a later update
  sound->set_loop(true);
  sound->set_volume(0.0);
  sound->play();
  sound->seek(IDLE_OFFSET);
  // The cache holds the sound as well, so releasing _idle later does not discard it. Volume and
  // age start from zero, since a cached sound may have played before.
  _idle = sound;
  _idle_volume = 0.0;
  _idle_age = 0.0;
}

}  // namespace qorvale
