/*
 * Turns a grid of generator columns into one coloured terrain mesh and keeps that mesh centred
 * near the camera. `request_bake` starts a worker that runs the arithmetic and leaves finished
 * vertex bytes in a slot shared under a mutex; `update` picks them up on a later frame, attaches
 * the mesh and feeds the shader the hour's light and haze. The baked heights stay behind in
 * `meta`, where `update` checks the distance to the centre and `flare_gate` looks for ridges.
 * Until the first bake lands there is no `meta`, so `update` only asks for one and returns.
 * `cleanup` hands a worker that is still busy to a process-wide list, which `join_orphaned_bakes`
 * drains.
 */
#include "game/env/farfield.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/gfx/shader.h"
#include "engine/scene/camera.h"
#include "engine/scene/geom.h"
#include "engine/scene/lens.h"
#include "game/env/sky.h"
#include "game/stream/bindthread.h"
#include "game/world/config.h"
#include "game/worldgen/worldgen.h"
#include "util/console.h"

namespace qorvale {

// The worker's hand-off: at most one finished bake, and whether a bake still runs. Shared
// with the worker, so a far field cleaned up meanwhile leaves it something to write.
// A finished bake with its rows already laid out as the ring's vertex bytes, on the worker,
// so the frame that attaches it only hands them over.
struct LandedBake {
  // The bake's float rows byte for byte: 10 floats, so 40 bytes a vertex, in the column order of
  // `ring_format`.
  std::vector<std::byte> row_bytes;
  std::vector<std::uint32_t> indices;
  FarFieldMeta meta;
};

struct FarFieldSlot {
  // Guards `result` only; `running` is atomic and is read without it.
  std::mutex mutex;
  std::optional<LandedBake> result;
  // Raised before the thread starts and lowered as the worker's last step, so once it reads false
  // a join returns almost at once.
  std::atomic<bool> running{false};
};

namespace {

// The vertex position passes through as the world position with no model matrix, so the root has
// to stay at the origin, unrotated and unscaled, for haze and sun angle to be right.
const char* RING_VERTEX = R"(#version 330 core
uniform mat4 p3d_ModelViewProjectionMatrix;
in vec4 p3d_Vertex;
in vec3 p3d_Normal;
in vec4 p3d_Color;
out vec3 v_world;
out vec3 v_normal;
out vec4 v_color;
void main() {
  gl_Position = p3d_ModelViewProjectionMatrix * p3d_Vertex;
  v_world = p3d_Vertex.xyz;
  v_normal = p3d_Normal;
  v_color = p3d_Color;
}
)";

// Haze density falls exponentially with height, and `falloff` is its mean along the ray relative
// to the camera's height: 1 for a level ray, about 0.63 at u = 1. The branch on a tiny `u` avoids
// dividing zero by zero. The vertex alpha passes through unhazed, since it carries the edge fade.
const char* RING_FRAGMENT = R"(#version 330 core
uniform vec3 u_cam_pos;
uniform vec3 u_sun_dir;
uniform vec3 u_sun_color;
uniform vec3 u_hemi_sky;
uniform vec3 u_hemi_gnd;
uniform vec3 u_haze_color;
uniform vec3 u_sun_haze_color;
uniform float u_sun_power;
uniform float u_density;
uniform float u_inv_scale_h;
uniform float u_base_h;
uniform vec2 u_gain;
in vec3 v_world;
in vec3 v_normal;
in vec4 v_color;
out vec4 o_color;
void main() {
  vec3 nrm = normalize(v_normal);
  vec3 ambient = mix(u_hemi_gnd, u_hemi_sky, nrm.z * 0.5 + 0.5) * u_gain.y;
  vec3 direct = u_sun_color * max(dot(nrm, u_sun_dir), 0.0) * u_gain.x;
  vec3 lit = v_color.rgb * (ambient + direct);

  vec3 ray = v_world - u_cam_pos;
  float dist = length(ray);
  float a = (u_cam_pos.z - u_base_h) * u_inv_scale_h;
  float u = (v_world.z - u_cam_pos.z) * u_inv_scale_h;
  float falloff = abs(u) > 0.0001 ? (1.0 - exp(-clamp(u, -30.0, 30.0))) / u : 1.0;
  float tau = u_density * dist * exp(-clamp(a, -30.0, 30.0)) * falloff;
  float transmittance = exp(-clamp(tau, 0.0, 60.0));
  float mu = dist > 0.000001 ? clamp(dot(ray / dist, u_sun_dir), 0.0, 1.0) : 0.0;
  vec3 inscatter = mix(u_haze_color, u_sun_haze_color, pow(mu, u_sun_power));
  o_color = vec4(lit * transmittance + inscatter * (1.0 - transmittance), v_color.a);
}
)";

constexpr glm::vec3 GRASS{0.058f, 0.106f, 0.022f};
constexpr glm::vec3 FOREST_GREEN{0.068f, 0.132f, 0.01f};
constexpr glm::vec3 SAND{0.461f, 0.342f, 0.165f};
constexpr glm::vec3 SNOW{0.735f, 0.859f, 0.971f};
constexpr glm::vec3 TAIGA_GREEN{0.073f, 0.107f, 0.02f};
constexpr glm::vec3 WETLAND_MUD{0.208f, 0.189f, 0.095f};
constexpr glm::vec3 TROPICAL_GREEN{0.167f, 0.185f, 0.049f};
constexpr glm::vec3 SCLEROPHYLL_SCRUB{0.148f, 0.152f, 0.099f};
constexpr glm::vec3 CLIFF{0.278f, 0.221f, 0.178f};
constexpr glm::vec3 GLACIER{0.068f, 0.099f, 0.101f};
constexpr glm::vec3 WATER_ALBEDO{0.016f, 0.042f, 0.075f};
// Rise over run, so about 40 degrees.
constexpr double CLIFF_SLOPE = 0.85;

// A biome without a case of its own gets grass. `assemble_bake` may still paint cliff, snow,
// glacier or water over the result.
glm::vec3 biome_albedo(BiomeId biome) {
  switch (biome) {
    case FOREST:
      return FOREST_GREEN;
    case DESERT:
    case BEACH:
      return SAND;
    case SNOWY:
      return SNOW;
    case TAIGA:
      return TAIGA_GREEN;
    case WETLAND:
      return WETLAND_MUD;
    case TROPICAL:
      return TROPICAL_GREEN;
    case SCLEROPHYLL:
      return SCLEROPHYLL_SCRUB;
    default:
      return GRASS;
  }
}

// Made once: every ring shares it.
const std::shared_ptr<const engine::VertexFormat>& ring_format() {
  // The columns must match the order in which `assemble_bake` writes a row, because the bytes are
  // adopted without conversion. The fourth colour component is the fade.
  static const auto format = [] {
    engine::VertexArrayFormat a;
    a.add_column("vertex", 3, engine::NumericType::float32, engine::ColumnContents::point);
    a.add_column("normal", 3, engine::NumericType::float32, engine::ColumnContents::normal);
    a.add_column("color", 4, engine::NumericType::float32, engine::ColumnContents::color);
    return engine::VertexFormat::make({a});
  }();
  return format;
}

// Bakes whose far field went away first. Each keeps its generator and slot alive; they are
// waited for before the process ends.
struct Orphans {
  std::mutex mutex;
  std::vector<std::pair<std::thread, std::shared_ptr<FarFieldSlot>>> threads;
  // Joins only the workers whose flag is down, so it hardly blocks; busy ones stay listed.
  void join_finished() {
    std::lock_guard lock(mutex);
    std::erase_if(threads, [](auto& t) {
      if (t.second->running) return false;
      t.first.join();
      return true;
    });
  }
  void join_all() {
    std::vector<std::pair<std::thread, std::shared_ptr<FarFieldSlot>>> all;
    {
      // The list is swapped out under the lock and joined after it, so a long wait never holds the
      // mutex.
      std::lock_guard lock(mutex);
      all.swap(threads);
    }
    for (auto& t : all) t.first.join();
  }
  // Destroying a `std::thread` that is still joinable ends the process, so the list is emptied
  // first.
  ~Orphans() { join_all(); }
};

Orphans& orphans() {
  static Orphans o;
  return o;
}

}  // namespace

// The centre snaps down to a multiple of `res`, so successive bakes sample the same world columns
// and ridges don't shift when the ring recentres. With res 16, cx = -5 snaps to -16; truncation
// would have given 0.
FarFieldBake bake_arrays(const WorldGen& gen, double cx, double cy, double radius, int res) {
  const auto scx = static_cast<std::int64_t>(std::floor(cx / res)) * res;
  const auto scy = static_cast<std::int64_t>(std::floor(cy / res)) * res;
  // Radius 100 at res 16 gives half = 6 and a side of 13, with the centre column in the middle.
  const auto half = static_cast<std::int64_t>(std::floor(radius / res));
  const auto n = static_cast<std::size_t>(2 * half + 1);
  std::vector<std::int64_t> wx(n * n), wy(n * n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      wx[i * n + j] = scx + (static_cast<std::int64_t>(i) - half) * res;
      wy[i * n + j] = scy + (static_cast<std::int64_t>(j) - half) * res;
    }
  const ColumnInfo info = gen.column_info(wx, wy);
  const DressLines lines = gen.dress_lines(wx, wy);
  // The spans point into `info` and `lines`, which live until the call returns.
  return assemble_bake(scx, scy, radius, res, {info.height, info.biome, lines.snow, lines.glacier});
}

// Derives the grid side from `radius` and `res` just as `bake_arrays` does; each column span must
// hold n * n entries in i * n + j order, as nothing here checks their length.
FarFieldBake assemble_bake(std::int64_t scx, std::int64_t scy, double radius, int res,
                           const FarFieldColumns& columns) {
  const auto half = static_cast<std::int64_t>(std::floor(radius / res));
  const auto n = static_cast<std::size_t>(2 * half + 1);
  FarFieldBake out;
  out.meta = {scx,
              scy,
              static_cast<int>(n),
              res,
              radius,
              std::vector<std::int32_t>(columns.height.begin(), columns.height.end()),
              scx - half * res,
              scy - half * res};

  // Water columns stand a block above the sea, so the far sea meets the near one.
  std::vector<double> z(n * n);
  // A column at exactly SEA_LEVEL - 1 still counts as land and keeps its own height.
  std::vector<bool> water(n * n);
  for (std::size_t k = 0; k < n * n; ++k) {
    water[k] = columns.height[k] < SEA_LEVEL - 1;
    z[k] = water[k] ? SEA_LEVEL + 1 : columns.height[k];
  }
  // Central differences inside the grid, one-sided on its border.
  const auto gradient = [&](std::size_t i, std::size_t j, bool along_i) {
    // Heights 10, 14, 22 in a line at res 16 give (22 - 10) / 32 = 0.375 in the middle and (14 -
    // 10) / 16 = 0.25 at the first. They are read after the water raise, so a shore slopes to the
    // drawn surface.
    const std::size_t at = along_i ? i : j;
    const auto idx = [&](std::size_t a) { return along_i ? a * n + j : i * n + a; };
    // A single column has no neighbour to difference with, so it counts as flat.
    if (n < 2) return 0.0;
    if (at == 0) return (z[idx(1)] - z[idx(0)]) / res;
    if (at == n - 1) return (z[idx(n - 1)] - z[idx(n - 2)]) / res;
    return (z[idx(at + 1)] - z[idx(at - 1)]) / (2.0 * res);
  };

  out.rows.resize(n * n * FARFIELD_ROW_FLOATS);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t k = i * n + j;
      const double x = double(scx + (static_cast<std::int64_t>(i) - half) * res);
      const double y = double(scy + (static_cast<std::int64_t>(j) - half) * res);
      const double gx = gradient(i, j, true), gy = gradient(i, j, false);
      const double slope = std::hypot(gx, gy);
      glm::dvec3 normal(0.0, 0.0, 1.0);
      // The upward normal of a height field: gx = 0.75, gy = 0 gives (-0.6, 0, 0.8). Water keeps
      // the straight-up normal, so banks next to it don't tilt it.
      if (!water[k]) normal = glm::normalize(glm::dvec3(-gx, -gy, 1.0));

      // The snow and glacier lines are compared with this, so they are heights above the sea, not
      // world z.
      const double above = double(columns.height[k]) - SEA_LEVEL;
      const bool cliff = slope >= CLIFF_SLOPE && !water[k];
      glm::vec3 colour = biome_albedo(columns.biome[k]);
      // From here the later match wins: glacier covers snow, a cliff keeps both off, and water
      // overrides everything.
      if (cliff) colour = CLIFF;
      if (above >= columns.snow[k] && !cliff && !water[k]) colour = SNOW;
      if (above >= columns.glacier[k] && !cliff && !water[k]) colour = GLACIER;
      if (water[k]) colour = WATER_ALBEDO;

      // The larger of the two axis distances, so the fade follows the square outline of the grid.
      // If the fade started at 0.8, r = 0.9 would give 0.5; inside the start it stays 1.
      const double r = std::max(std::abs(x - double(scx)), std::abs(y - double(scy))) / radius;
      const double fade = std::clamp((1.0 - r) / (1.0 - FARFIELD_FADE_START), 0.0, 1.0);

      float* row = &out.rows[k * FARFIELD_ROW_FLOATS];
      const double values[FARFIELD_ROW_FLOATS] = {x,        y,        z[k],     normal.x, normal.y,
                                                  normal.z, colour.r, colour.g, colour.b, fade};
      for (int c = 0; c < FARFIELD_ROW_FLOATS; ++c) row[c] = static_cast<float>(values[c]);
    }

  out.indices.reserve((n - 1) * (n - 1) * 6);
  for (std::size_t i = 0; i + 1 < n; ++i)
    for (std::size_t j = 0; j + 1 < n; ++j) {
      const auto a = static_cast<std::uint32_t>(i * n + j), nn = static_cast<std::uint32_t>(n);
      // Two triangles a cell, counter-clockwise seen from above. With n = 3 the first cell gives
      // 0, 3, 1 and 1, 3, 4.
      for (std::uint32_t v : {a, a + nn, a + 1, a + 1, a + nn, a + nn + 1}) out.indices.push_back(v);
    }
  return out;
}

// Walks from the camera toward the sun, keeps the steepest slope up to a baked height, and
// compares it with the sun's own slope.
double horizon_gate(const FarFieldMeta& meta, const glm::vec3& cam, const glm::vec3& sun_dir) {
  const double sx = sun_dir.x, sy = sun_dir.y, sz = sun_dir.z;
  const double horiz = std::sqrt(sx * sx + sy * sy);
  // A sun straight overhead has no heading to walk along, and an empty grid has no ridges; both
  // count as open.
  if (horiz < 0.00001 || meta.n <= 0) return 1.0;
  const auto cell = [&](double along, std::int64_t origin) {
    const double t = std::trunc((along - double(origin)) / meta.res);
    // Positions off the grid read its border column. The clamp comes before the cast because a
    // negative double has no valid unsigned value.
    return static_cast<std::size_t>(std::clamp(t, 0.0, double(meta.n - 1)));
  };
  // If the walk takes no sample this stays at minus infinity and the gate comes out as 1.
  double ridge = -std::numeric_limits<double>::infinity();
  for (double d = FARFIELD_NEAR; d < 0.95 * meta.radius; d += 2.0 * meta.res) {
    const std::size_t i = cell(cam.x + d * sx / horiz, meta.x0);
    const std::size_t j = cell(cam.y + d * sy / horiz, meta.y0);
    const double h = meta.height[i * static_cast<std::size_t>(meta.n) + j];
    ridge = std::max(ridge, (h - cam.z) / d);
  }
  const double sun_slope = sz / horiz;
  // A soft edge instead of a switch: 0 once the sun's slope is 0.005 below the ridge, about 0.17
  // level with it, 1 from 0.025 above.
  return std::clamp((sun_slope - ridge + 0.005) / 0.03, 0.0, 1.0);
}

FarField::FarField(FarFieldPeers peers) : _peers(std::move(peers)), _slot(std::make_shared<FarFieldSlot>()) {
  // Leaving here keeps `enabled` false and the node paths empty, and the other methods test for
  // that.
  if (!FARFIELD_ENABLE || !_peers.pipeline.register_scene_camera) return;
  engine::NodePath scene("farfield_scene");
  auto lens = std::make_unique<engine::PerspectiveLens>();
  if (const auto* main = engine::camera_of(_peers.camera))
    if (const auto* main_lens = main->lens_as<engine::PerspectiveLens>())
      lens->set_fov(main_lens->get_fov().x);
  lens->set_near_far(static_cast<float>(FARFIELD_NEAR), static_cast<float>(FARFIELD_FAR));
  engine::NodePath cam = engine::make_camera(scene, "farfield_cam", std::move(lens));
  // The camera draws this separate scene, so the ring never joins the main one.
  engine::camera_of(cam)->scene = scene;

  EnvPipeline::CameraRequest req;
  req.camera = cam;
  req.sort = -50;
  req.clear_color = std::nullopt;  // the sky's colour stays behind the ring
  req.clear_depth = true;
  req.name = "farfield";
  req.follow = "pose";
  _registration = _peers.pipeline.register_scene_camera(req);
  // `root` and `camera` are not assigned yet, so a refusal leaves the object disabled with nothing
  // to unregister.
  if (!_registration) {
    scene.remove_node();
    return;
  }
  root = scene;
  camera = cam;

  root.set_shader(engine::Shader::make("farfield", RING_VERTEX, RING_FRAGMENT), 1);
  root.set_transparency(engine::TransparencyMode::alpha);
  // The ring blends for its faded edge yet must still write depth, or its ridges could not hide
  // the cloud deck drawn after it.
  root.set_depth_write(true);
  root.set_bin("fixed", 10);
  root.set_light_off(1);

  // `u_sun_power`, `u_inv_scale_h`, `u_base_h` and `u_gain` are set only here; `update` refreshes
  // the others.
  const qorlume::HazeFeed haze = _peers.haze_feed ? _peers.haze_feed() : qorlume::HazeFeed{};
  root.set_shader_input("u_cam_pos", glm::vec3(0.0f));
  root.set_shader_input("u_sun_dir", glm::vec3(0.0f, 0.0f, 1.0f));
  root.set_shader_input("u_sun_color", glm::vec3(0.0f));
  root.set_shader_input("u_hemi_sky", glm::vec3(0.0f));
  root.set_shader_input("u_hemi_gnd", glm::vec3(0.0f));
  root.set_shader_input("u_haze_color", haze.u_haze_color);
  root.set_shader_input("u_sun_haze_color", haze.u_haze_color);
  root.set_shader_input("u_sun_power", haze.u_sun_power);
  root.set_shader_input("u_density", haze.u_density);
  root.set_shader_input("u_inv_scale_h", haze.u_inv_scale_h);
  root.set_shader_input("u_base_h", haze.u_base_h);
  root.set_shader_input(
      "u_gain", glm::vec2(static_cast<float>(FARFIELD_SUN_GAIN), static_cast<float>(FARFIELD_AMB_GAIN)));
  enabled = true;
}

FarField::~FarField() { cleanup(); }

void FarField::adopt_clouds(Sky& sky) {
  if (!enabled || sky.cloud_root.is_empty()) return;
  sky.cloud_root.reparent_to(root);
  // Sorted after the ring's 10, so the ridges' depth is already in place when the deck is drawn.
  sky.cloud_root.set_bin("fixed", 20);
}

bool FarField::bake_running() const { return _slot->running; }

void FarField::request_bake(double cx, double cy) {
  if (!enabled || _slot->running) return;
  // With no generator yet nothing starts, and `update` simply asks again on a later frame.
  std::shared_ptr<const WorldGen> gen = _peers.generator ? _peers.generator() : nullptr;
  if (!gen) return;
  // Assigning over a joinable thread would end the process.
  if (_thread.joinable()) _thread.join();  // the last bake, already over
  // Raised before the thread exists, so a request on the next frame already sees the bake as
  // running.
  _slot->running = true;
  // Captures the slot, generator and bake function but not `this`, so the far field may be
  // destroyed while the worker runs.
  _thread = std::thread([slot = _slot, gen = std::move(gen), bake = _peers.bake, cx, cy] {
    bind_current("farfield_bake");
    try {
      FarFieldBake done = bake ? bake(*gen, cx, cy) : bake_arrays(*gen, cx, cy);
      const auto* rows = reinterpret_cast<const std::byte*>(done.rows.data());
      LandedBake landed{
          {rows, rows + done.rows.size() * sizeof(float)}, std::move(done.indices), std::move(done.meta)};
      std::lock_guard lock(slot->mutex);
      slot->result = std::move(landed);  // a bake not taken yet is replaced
    } catch (const std::exception& e) {
      // An exception leaving the thread would end the process. After a failure the slot holds no
      // new result, and `update` may request another bake.
      util::say(std::string("Exception in thread farfield_bake: ") + e.what());
    }
    slot->running = false;
  });
}

void FarField::_attach(LandedBake bake) {
  auto data = std::make_shared<engine::VertexData>("farfield", ring_format());
  data->usage = engine::UsageHint::static_draw;
  std::vector<std::vector<std::byte>> arrays;
  arrays.push_back(std::move(bake.row_bytes));
  // Leaves before anything is replaced, so a rejected upload keeps the old mesh and its `meta`.
  if (!data->adopt_arrays(std::move(arrays))) return;
  auto geom = std::make_shared<engine::Geom>(data, engine::PrimitiveType::triangles);
  geom->set_indices(std::move(bake.indices));
  auto payload = std::make_unique<engine::GeomNode>();
  payload->add_geom(geom);
  engine::NodePath node = root.attach_new_node(std::move(payload), "farfield");
  // Applies a `set_visible` call made before this mesh existed.
  if (!visible) node.hide();
  if (!mesh.is_empty()) mesh.remove_node();
  mesh = node;
  // Changes together with the mesh, so the flare gate measures the ridges being drawn; the cached
  // gate belonged to the old heights.
  meta = std::move(bake.meta);
  _gate_cache.reset();
}

void FarField::update(double, const SkySample& p, const glm::vec3&, const glm::vec3& light_dir,
                      const glm::vec3& light_color, const glm::vec3& cam_pos) {
  if (!enabled) return;
  std::optional<LandedBake> landed;
  {
    std::lock_guard lock(_slot->mutex);
    // Only the swap happens under the lock; building the mesh comes after, so the worker never
    // waits for it.
    landed.swap(_slot->result);
  }
  if (landed) _attach(std::move(*landed));
  if (!meta) {
    request_bake(cam_pos.x, cam_pos.y);
    return;
  }
  // Measured on each axis from the snapped centre. The old ring stays up until the new one lands,
  // and repeated requests meanwhile are ignored.
  if (std::abs(double(cam_pos.x) - double(meta->cx)) > FARFIELD_RECENTRE ||
      std::abs(double(cam_pos.y) - double(meta->cy)) > FARFIELD_RECENTRE)
    request_bake(cam_pos.x, cam_pos.y);

  root.set_shader_input("u_cam_pos", cam_pos);
  root.set_shader_input("u_sun_dir", light_dir);
  root.set_shader_input("u_sun_color", light_color);
  root.set_shader_input("u_hemi_sky", p.hemi_sky);
  root.set_shader_input("u_hemi_gnd", p.hemi_gnd);
  if (_peers.haze_feed) {
    // The conductor pushed this frame's haze just before; the feed already stands in the haze
    // colour for an unset sun haze.
    const qorlume::HazeFeed haze = _peers.haze_feed();
    root.set_shader_input("u_haze_color", haze.u_haze_color);
    root.set_shader_input("u_sun_haze_color", haze.u_sun_haze_color);
    root.set_shader_input("u_density", haze.u_density);
  }

  follow_main_fov(camera, _peers.camera);
}

void FarField::set_visible(bool v) {
  visible = v;
  if (mesh.is_empty()) return;
  if (v) {
    mesh.show();
  } else {
    mesh.hide();
  }
}

// Remembers one gate value, reused while the camera stays in its cell and the sun's direction
// keeps its rounded steps of 1/64 sideways and 1/128 in height. A camera x of -40.7 truncates to
// -40 and falls in cell -2.
double FarField::flare_gate(const glm::vec3& cam_pos, const glm::vec3& sun_dir) {
  // Without baked heights nothing can hide the sun, so the flare stays fully open.
  if (!enabled || !meta) return 1.0;
  const double horiz = std::sqrt(double(sun_dir.x) * sun_dir.x + double(sun_dir.y) * sun_dir.y);
  if (horiz < 0.00001) return 1.0;
  // Arithmetic shifts of the truncated position: 32 m cells, also below zero.
  const GateKey key{static_cast<std::int64_t>(std::trunc(cam_pos.x)) >> 5,
                    static_cast<std::int64_t>(std::trunc(cam_pos.y)) >> 5,
                    static_cast<std::int64_t>(std::trunc(sun_dir.x * 64.0)),
                    static_cast<std::int64_t>(std::trunc(sun_dir.y * 64.0)),
                    static_cast<std::int64_t>(std::trunc(sun_dir.z * 128.0))};
  if (_gate_cache && _gate_cache->first == key) return _gate_cache->second;
  const double gate = horizon_gate(*meta, cam_pos, sun_dir);
  _gate_cache = std::make_pair(key, gate);
  return gate;
}

// May run more than once, as the destructor calls it again: the registration is reset and the node
// paths emptied the first time.
void FarField::cleanup() {
  if (_registration && _peers.pipeline.unregister_scene_camera)
    _peers.pipeline.unregister_scene_camera(*_registration);
  _registration.reset();
  if (!root.is_empty()) root.remove_node();
  root = camera = mesh = engine::NodePath();
  meta.reset();
  _gate_cache.reset();
  enabled = false;
  if (_thread.joinable()) {
    if (_slot->running) {
      // Takes the orphans' mutex itself, so it has to run before the lock below; locking a
      // `std::mutex` twice on one thread is not allowed.
      orphans().join_finished();
      std::lock_guard lock(orphans().mutex);
      // The thread is handed over rather than joined, so teardown doesn't wait for a long bake.
      orphans().threads.emplace_back(std::move(_thread), _slot);
    } else {
      _thread.join();
    }
  }
  std::lock_guard lock(_slot->mutex);
  // Drops a finished bake that no `update` collected.
  _slot->result.reset();
}

void join_orphaned_bakes() { orphans().join_all(); }

}  // namespace qorvale
