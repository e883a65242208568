/*
 * Draws the sky as a colour-graded dome, star points, a sun with its glow, a moon and a drifting
 * cloud plane. The constructor first asks the pipeline for a separate sky scene with its own
 * camera and, if refused, hangs the sky from the main camera; the build steps then attach to
 * whichever root resulted. The clouds belong to the world scene instead. Each update recolours and
 * moves what was built, allocating no new nodes, and does nothing once cleanup has emptied the
 * root.
 */
#include "game/env/sky.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/gfx/shader.h"
#include "engine/gfx/texture.h"
#include "engine/scene/camera.h"
#include "engine/scene/card_maker.h"
#include "engine/scene/geom.h"
#include "engine/scene/lens.h"
#include "engine/scene/texture_stage.h"
#include "game/world/config.h"
#include "game/world/config_env.h"
#include "game/worldgen/noise.h"
#include "util/pymath.h"

namespace qorvale {
namespace {

constexpr int RING_VERTS = SEGS + 1;  // the seam vertex is repeated at 360 degrees

const char* SUN_VERTEX = R"(#version 330 core
uniform mat4 p3d_ModelViewProjectionMatrix;
in vec4 p3d_Vertex;
in vec2 p3d_MultiTexCoord0;
out vec2 v_uv;
void main() {
  gl_Position = p3d_ModelViewProjectionMatrix * p3d_Vertex;
  v_uv = p3d_MultiTexCoord0;
}
)";

// d is 0 at the card's centre and 1 where the disc touches its sides, so the corners are
// discarded. Brightness is full up to 0.72 and falls to black at 1; under additive blending black
// adds nothing, which softens the rim without using alpha.
const char* SUN_FRAGMENT = R"(#version 330 core
uniform vec3 u_color;
in vec2 v_uv;
out vec4 o_color;
void main() {
  float d = 2.0 * distance(v_uv, vec2(0.5));
  if (d > 1.0) discard;
  float core = 1.0 - smoothstep(0.72, 1.0, d);
  o_color = vec4(u_color * core, 1.0);
}
)";

// A standard normal value from two uniform draws (Box-Muller), using our own stream so the
// field does not depend on the standard library's distributions.
double normal(TerrainRng& rng) {
  // Flipped so that a draw of 0 becomes 1: the logarithm of 0 would be infinite.
  const double u1 = 1.0 - rng.uniform();  // (0, 1]
  const double u2 = rng.uniform();
  // The matching sine value is not kept, so each normal value costs exactly two draws.
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

std::shared_ptr<engine::Texture> glow_texture() {
  auto tex = engine::Texture::make_2d("sun_glow", 128, 128, engine::Texture::Format::rgba8);
  auto& ram = tex->modify_ram_image();
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      // Measured from texel centres, so the middle lies between texels 63 and 64 and d is about
      // 0.011 at the nearest ones, giving a byte of 248. Halfway out, 0.5 to the power 2.6 gives
      // 42.
      const double d = std::hypot(x + 0.5 - 64.0, y + 0.5 - 64.0) / 64.0;
      // In the corners d exceeds 1; without the clamp a negative base with a fractional power
      // would give NaN.
      const double v = std::pow(std::max(0.0, 1.0 - d), 2.6);
      const auto b = static_cast<uint8_t>(std::lround(v * 255.0));
      const size_t i = (static_cast<size_t>(y) * 128 + static_cast<size_t>(x)) * 4;
      ram[i] = ram[i + 1] = ram[i + 2] = ram[i + 3] = b;
    }
  return tex;
}

engine::NodePath card(const engine::NodePath& parent, const std::string& name, float half) {
  engine::CardMaker cm(name);
  cm.set_frame(-half, half, -half, half);
  engine::NodePath np = cm.generate();
  np.reparent_to(parent);
  np.set_two_sided(true);
  np.set_transparency(engine::TransparencyMode::alpha);
  return np;
}

// Places a card on the dome in a direction and turns it to face the viewer at the centre.
void place_on_dome(const engine::NodePath& np, const glm::vec3& dir, float fraction) {
  // Position and target are in the parent's frame, so the parent must keep the world's axes for
  // dir to be a world direction. With depth testing off, the fraction changes only the apparent
  // size, not what covers what.
  np.set_pos(dir * (R_DOME * fraction));
  np.look_at(glm::vec3(0.0f));
}

}  // namespace

// Three normal values scaled to unit length give directions spread evenly over the sphere, with no
// crowding at the poles. About 517 of the 900 tries are expected to survive the horizon cut.
std::vector<Star> make_stars(std::uint64_t seed) {
  TerrainRng rng(seed);
  std::vector<Star> out;
  for (int i = 0; i < 900; ++i) {
    glm::dvec3 v(normal(rng), normal(rng), normal(rng));
    const double len = glm::length(v);
    if (len == 0.0) continue;
    v /= len;
    // Drops stars more than about 8.6 degrees below the horizon. The skip comes before the
    // brightness and tint draws, so moving this limit also changes the stars that follow.
    if (v.z < -0.15) continue;
    // Squaring favours dim stars: u starts at 0.35, so m runs from about 0.12 up to 1, with a
    // median near 0.46.
    const double u = 0.35 + 0.65 * rng.uniform();
    const double m = u * u;
    // Lowers green the most and blue less, never above red: w = 0.85 gives 1, 0.85 and 0.97 times
    // m, and from w = 0.88 blue equals red.
    const double w = 0.85 + 0.15 * rng.uniform();
    out.push_back(
        {glm::vec3(v * (R_DOME * 0.98)), glm::vec4(static_cast<float>(m), static_cast<float>(m * w),
                                                   static_cast<float>(m * std::min(1.0, w + 0.12)), 1.0f)});
  }
  return out;
}

// e is the elevation in degrees. Both branches give the plain horizon colour at 0, so no seam
// shows there. At 45 degrees the mix is about 0.59 towards the zenith; at -40 the horizon colour
// is dimmed to 0.75.
glm::vec3 ring_colour(float e, const SkySample& p) {
  if (e >= 0.0f) {
    const float w = std::pow(e / 90.0f, 0.75f);
    return p.horizon + (p.zenith - p.horizon) * w;
  }
  return p.horizon * (1.0f + e / 160.0f);
}

// The cloud plane travels with the camera, so the texture shifts by the same distance to keep the
// pattern still in the world, while drift carries it towards +x. This holds as long as one texture
// repeat on the plane spans CLOUD_TILE.
glm::vec2 cloud_offset(const glm::vec3& cam, double drift) {
  return {static_cast<float>((cam.x - drift) / Sky::CLOUD_TILE), static_cast<float>(cam.y / Sky::CLOUD_TILE)};
}

// Keeps the sky zooming with the world view. Does nothing unless both nodes hold cameras with
// perspective lenses, and sets the lens only when the horizontal angle differs.
void follow_main_fov(const engine::NodePath& camera, const engine::NodePath& main_camera) {
  auto* mine = engine::camera_of(camera);
  auto* main = engine::camera_of(main_camera);
  auto* mine_lens = mine ? mine->lens_as<engine::PerspectiveLens>() : nullptr;
  auto* main_lens = main ? main->lens_as<engine::PerspectiveLens>() : nullptr;
  if (mine_lens && main_lens && mine_lens->get_fov().x != main_lens->get_fov().x)
    mine_lens->set_fov(main_lens->get_fov().x);
}

Sky::Sky(const engine::NodePath& render, const engine::NodePath& main_camera, EnvPipeline pipeline,
         const std::filesystem::path& clouds_png, const std::filesystem::path& moon_png)
    : _render(render), _main_camera(main_camera), _pipeline(std::move(pipeline)) {
  // Must come first: it decides own_region and may set root, to which the dome, stars and cards
  // are attached.
  _try_own_region();
  if (!own_region) {
    // Infinite bounds keep view culling from dropping the sky.
    root = _main_camera.attach_new_node("sky_root");
    root.set_bounds_infinite(true);
    root.set_final(true);
  }
  // The sky draws without depth, so the bin order alone decides what covers what.
  root.set_bin("background", 10);
  root.set_depth_write(false);
  root.set_depth_test(false);
  root.set_light_off();
  // Priority 1 here is outranked by the sun's own shader, set at 2.
  root.set_shader_off(1);

  _build_dome();
  _build_stars();
  _build_cards(moon_png);
  _build_clouds(clouds_png);

  // A sky in its own scene is outside the world's shadow casters, but the clouds hang in the world
  // scene either way.
  if (_pipeline.exclude_from_shadows) {
    if (!own_region) _pipeline.exclude_from_shadows(root);
    _pipeline.exclude_from_shadows(cloud_root);
  }
}

Sky::~Sky() { cleanup(); }

void Sky::_try_own_region() {
  if (!_pipeline.register_scene_camera) return;
  engine::NodePath scene("sky_scene");
  auto lens = std::make_unique<engine::PerspectiveLens>();
  if (const auto* main = engine::camera_of(_main_camera))
    if (const auto* main_lens = main->lens_as<engine::PerspectiveLens>())
      lens->set_fov(main_lens->get_fov().x);
  lens->set_near_far(0.1f, 4.0f * R_DOME);
  engine::NodePath cam = engine::make_camera(scene, "sky_cam", std::move(lens));
  engine::camera_of(cam)->scene = scene;
  EnvPipeline::CameraRequest req;
  req.camera = cam;
  req.sort = -100;
  req.clear_color = glm::vec4(0.0f, 0.0f, 0.01f, 1.0f);
  req.clear_depth = true;
  req.name = "sky";
  // Only the orientation is asked for, so the camera stays at the scene's origin, the centre of
  // the dome.
  req.follow = "hpr";
  _registration = _pipeline.register_scene_camera(req);
  // root, camera and own_region are still untouched here, so a refusal leaves the constructor free
  // to take its fallback.
  if (!_registration) {
    scene.remove_node();
    return;
  }
  own_region = true;
  root = scene;
  camera = cam;
}

void Sky::_build_dome() {
  engine::VertexArrayFormat a;
  a.add_column("vertex", 3, engine::NumericType::float32, engine::ColumnContents::point);
  a.add_column("color", 4, engine::NumericType::float32, engine::ColumnContents::color);
  _dome_data = std::make_shared<engine::VertexData>("skydome", engine::VertexFormat::make({a}));
  _dome_data->keep_ram = true;  // the colours are rewritten every frame
  _dome_data->set_num_rows(RINGS.size() * RING_VERTS);
  for (size_t r = 0; r < RINGS.size(); ++r) {
    const double e = RINGS[r] * std::numbers::pi / 180.0;
    for (int s = 0; s < RING_VERTS; ++s) {
      const double az = 2.0 * std::numbers::pi * s / SEGS;
      const glm::vec3 pos(static_cast<float>(std::cos(e) * std::cos(az)),
                          static_cast<float>(std::cos(e) * std::sin(az)), static_cast<float>(std::sin(e)));
      const size_t row = r * RING_VERTS + static_cast<size_t>(s);
      _dome_data->set_value("vertex", row, glm::vec4(pos * R_DOME, 1.0f));
      // A placeholder until the first update writes the real gradient.
      _dome_data->set_value("color", row, {0.2f, 0.3f, 0.5f, 1.0f});
    }
  }
  // Indices are 16-bit, so RINGS.size() * RING_VERTS must not exceed 65536.
  std::vector<uint16_t> idx;
  for (int r = 0; r + 1 < static_cast<int>(RINGS.size()); ++r)
    for (int s = 0; s < SEGS; ++s) {
      // Two triangles join each cell to the next ring, so RINGS must be in order of elevation. The
      // first cell uses 0, RING_VERTS, 1 and then 1, RING_VERTS, RING_VERTS + 1. As s stops at
      // SEGS - 1, i + 1 reaches the seam vertex at most and never spills into the next ring.
      const int i = RING_VERTS * r + s;
      for (int k : {i, i + RING_VERTS, i + 1, i + 1, i + RING_VERTS, i + RING_VERTS + 1})
        idx.push_back(static_cast<uint16_t>(k));
    }
  auto geom = std::make_shared<engine::Geom>(_dome_data);
  geom->set_indices(std::move(idx));
  auto payload = std::make_unique<engine::GeomNode>();
  payload->add_geom(geom);
  dome = root.attach_new_node(std::move(payload), "skydome");
  dome.set_bin("background", 10);
  // Seen from inside; the winding faces the centre, but both faces keep it safe from lens flips.
  dome.set_two_sided(true);
}

void Sky::_build_stars() {
  // The fixed seed keeps the constellations the same from one start to the next.
  const std::vector<Star> field = make_stars(11);
  engine::VertexArrayFormat a;
  a.add_column("vertex", 3, engine::NumericType::float32, engine::ColumnContents::point);
  a.add_column("color", 4, engine::NumericType::float32, engine::ColumnContents::color);
  auto data = std::make_shared<engine::VertexData>("stars", engine::VertexFormat::make({a}));
  data->set_num_rows(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    data->set_value("vertex", i, glm::vec4(field[i].pos, 1.0f));
    data->set_value("color", i, field[i].colour);
  }
  auto geom = std::make_shared<engine::Geom>(data, engine::PrimitiveType::points);
  auto payload = std::make_unique<engine::GeomNode>();
  payload->add_geom(geom);
  stars = root.attach_new_node(std::move(payload), "stars");
  stars.set_bin("background", 11);
  stars.set_point_size(STAR_POINT_PX);
  stars.set_transparency(engine::TransparencyMode::alpha);
  // Invisible until update supplies the night's alpha; the vertex colours themselves are never
  // rewritten.
  stars.set_color_scale({1.0f, 1.0f, 1.0f, 0.0f});
}

void Sky::_build_cards(const std::filesystem::path& moon_png) {
  sun_glow = card(root, "sun_glow", 2.6f);
  sun_glow.set_bin("background", 12);
  // Additive, so the glow can only brighten the dome. The texture holds the falloff in both colour
  // and alpha, so the added light follows its square.
  sun_glow.set_blend(engine::BlendFactor::src_alpha, engine::BlendFactor::one);
  sun_glow.set_texture(glow_texture());

  moon = card(root, "moon", 0.45f);
  moon.set_bin("background", 13);
  // If the image does not load, the moon stays an untextured card.
  if (auto tex = engine::Texture::load(moon_png.string())) {
    tex->mag_filter = engine::Texture::Filter::linear;
    moon.set_texture(tex);
  }

  sun = card(root, "sun", 0.62f);
  sun.set_bin("background", 14);
  sun.set_blend(engine::BlendFactor::one, engine::BlendFactor::one);
  sun.set_shader(engine::Shader::make("sun_disk", SUN_VERTEX, SUN_FRAGMENT), 2);
  sun.set_shader_input("u_color", glm::vec3(20.0f, 19.0f, 17.0f));
}

void Sky::_build_clouds(const std::filesystem::path& clouds_png) {
  // Not under root, so root's light, shader and depth settings do not reach the clouds; those
  // needed are set again on the plane.
  cloud_root = _render.attach_new_node("clouds");
  engine::CardMaker cm("cloud_plane");
  cm.set_frame(-CLOUD_HALF, CLOUD_HALF, -CLOUD_HALF, CLOUD_HALF);
  cloud_plane = cm.generate();
  cloud_plane.reparent_to(cloud_root);
  // The card is generated upright; this lays it flat.
  cloud_plane.set_p(-90.0f);
  cloud_plane.set_z(static_cast<float>(CLOUD_ALT));
  cloud_plane.set_two_sided(true);
  cloud_plane.set_transparency(engine::TransparencyMode::alpha);
  cloud_plane.set_depth_write(false);
  cloud_plane.set_light_off();
  cloud_plane.set_shader_off(1);
  _cloud_stage = engine::TextureStage::default_stage();
  if (auto tex = engine::Texture::load(clouds_png.string())) {
    // Scaling and scrolling take the coordinates far outside 0 to 1, so the image has to tile.
    tex->set_wrap(engine::Texture::Wrap::repeat);
    tex->mag_filter = engine::Texture::Filter::nearest;
    cloud_plane.set_texture(tex);
  }
  cloud_plane.set_tex_scale(_cloud_stage, glm::vec2(CLOUD_REPEAT));
}

void Sky::update(double dt, const glm::vec3& sun_dir, const glm::vec3& moon_dir, const SkySample& p,
                 const glm::vec3& cam_pos) {
  if (root.is_empty()) return;
  if (own_region) {
    follow_main_fov(camera, _main_camera);
  } else {
    // Follows the camera's position but keeps the world's orientation.
    root.set_hpr(_render, glm::vec3(0.0f));
  }

  // The gradient depends on elevation alone, so one colour serves a whole ring, seam vertex
  // included.
  for (size_t r = 0; r < RINGS.size(); ++r) {
    const glm::vec4 c(ring_colour(RINGS[r], p), 1.0f);
    for (int s = 0; s < RING_VERTS; ++s)
      _dome_data->set_value("color", r * RING_VERTS + static_cast<size_t>(s), c);
  }

  place_on_dome(sun, sun_dir, 0.94f);
  sun.set_shader_input("u_color", p.sun_disk);
  place_on_dome(sun_glow, sun_dir, 0.96f);
  sun_glow.set_color_scale(glm::vec4(p.glow, 1.0f));
  place_on_dome(moon, moon_dir, 0.95f);
  const float b = p.moon_bright;
  // Alpha stops at 1 while the colours may go beyond it. Below 1 both fall together, so the moon
  // fades quickly: b = 0.4 leaves about 0.16 of its light.
  moon.set_color_scale({b, b, 1.05f * b, std::min(1.0f, b)});
  stars.set_color_scale({1.0f, 1.0f, 1.0f, p.stars});

  if (!cloud_root.is_empty()) {
    cloud_drift += dt * CLOUD_SPEED;
    // Height is left at 0 because the plane carries CLOUD_ALT itself, so climbing brings the
    // viewer nearer to the clouds.
    cloud_root.set_pos(cam_pos.x, cam_pos.y, 0.0f);
    cloud_plane.set_tex_offset(_cloud_stage, cloud_offset(cam_pos, cloud_drift));
    cloud_plane.set_tex_scale(_cloud_stage, glm::vec2(CLOUD_REPEAT));
    cloud_plane.set_color_scale(glm::vec4(p.cloud, p.cloud_a));
  }
}

// The camera is unregistered before its scene is removed, so the pipeline is not left with a
// camera whose nodes are gone. Handles are emptied afterwards, which makes the destructor's call
// harmless after an explicit one.
void Sky::cleanup() {
  if (_registration && _pipeline.unregister_scene_camera) _pipeline.unregister_scene_camera(*_registration);
  _registration.reset();
  if (!root.is_empty()) root.remove_node();
  root = engine::NodePath();
  camera = engine::NodePath();
  if (!cloud_root.is_empty()) cloud_root.remove_node();
  cloud_root = engine::NodePath();
}

}  // namespace qorvale
