/*
 * Draws the sun's flare as a full-screen quad whose shader inputs are rewritten each frame. The
 * constructor builds the quad hidden and loads the shader pair; update() then projects a point far
 * along the sun direction through the main lens, multiplies the fades for screen position, sun
 * height and the optional gate, and shows or hides the quad. Occlusion comes from a marker node
 * watched by a visibility query. `ready` records whether both shaders were read, and without it
 * the flare cannot be switched on later.
 */
#include "game/env/lensflare.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/gfx/shader.h"
#include "engine/gfx/texture.h"
#include "engine/scene/camera.h"
#include "engine/scene/card_maker.h"
#include "engine/scene/lens.h"
#include "game/world/config_env.h"
#include "render/pipeline.h"
#include "util/console.h"
#include "util/fs.h"
#include "util/mtrng.h"
#include "util/utf8.h"

namespace qorvale {
namespace {

std::shared_ptr<engine::Texture> noise_texture() {
  auto tex =
      engine::Texture::make_2d("lens_flare_noise", NOISE_SIZE, NOISE_SIZE, engine::Texture::Format::rgb8);
  tex->set_wrap(engine::Texture::Wrap::repeat);
  // The fixed seed gives the same noise on every run. One value is drawn per texel with x
  // outermost, so swapping the loops would transpose the pattern.
  util::MtRng rng(7);
  for (int x = 0; x < NOISE_SIZE; ++x)
    for (int y = 0; y < NOISE_SIZE; ++y) {
      const auto v = static_cast<float>(rng.uniform());
      tex->write_texel(x, y, {v, v, v, 1.0f});
    }
  return tex;
}

// Decodes the text to its end, so a badly encoded file fails here with its path in the message;
// the constructor catches that and disables the flare.
std::string read_shader(const std::filesystem::path& path) {
  std::string text = util::read_text(path);
  std::size_t i = 0;
  while (i < text.size())
    if (!util::utf8_next(text, i)) throw std::runtime_error(util::path_text(path) + ": not UTF-8 text");
  return text;
}

}  // namespace

// With peak 0.5 and outer 2.5, the point (1.5, 0.2) gives 0.5 for x and 1 for y, hence 0.5.
// `outer` has to exceed `peak`, or the fade could rise above 1.
double edge_fade(double x, double y, double peak, double outer) {
  const auto axis = [&](double v) {
    const double a = std::abs(v);
    return a <= peak ? 1.0 : std::max(0.0, 1.0 - (a - peak) / (outer - peak));
  };
  return std::min(axis(x), axis(y));
}

LensFlare::LensFlare(LensFlarePeers peers) : _peers(std::move(peers)) {
  noise = noise_texture();
  engine::CardMaker cm("lens_flare_quad");
  cm.set_frame_fullscreen_quad();
  quad = cm.generate();
  quad.reparent_to(_peers.render2d);
  quad.set_transparency(engine::TransparencyMode::alpha);
  // Both factors at one add the shader's colour to the picture, so black output leaves it
  // unchanged.
  quad.set_blend(engine::BlendFactor::one, engine::BlendFactor::one);
  quad.set_bin("background", 10);

  std::string vertex, fragment;
  try {
    vertex = read_shader(_peers.shaders_dir / "lensflare.vert");
    fragment = read_shader(_peers.shaders_dir / "lensflare.frag");
  } catch (const std::exception& e) {
    util::say(std::string("[lensflare] shaders missing, flare disabled: ") + e.what());
    enabled = false;
  }
  // A failed read leaves its string empty, so this one test covers missing, undecodable and empty
  // files.
  ready = !vertex.empty() && !fragment.empty();
  if (!ready) enabled = false;
  if (ready) quad.set_shader(engine::Shader::make("lens_flare", std::move(vertex), std::move(fragment)));

  quad.set_shader_input("u_noiseTex", noise);
  quad.set_shader_input("u_texel", glm::vec2(1.0f / NOISE_SIZE));
  quad.set_shader_input("u_aspect", _aspect());
  quad.set_shader_input("u_sunPosNDC", glm::vec2(0.0f));
  quad.set_shader_input("u_scale", static_cast<float>(FLARE_SCALE));
  quad.set_shader_input("u_time", 0.0f);
  quad.set_shader_input("u_ray_intensity", 0.0f);
  quad.set_shader_input("u_occlusion", 0.0f);
  quad.set_shader_input("u_occluder_pos", glm::vec2(0.0f));
  quad.set_shader_input("u_occluder_radii", glm::vec2(0.0f));
  quad.set_shader_input("u_occluder_angle", 0.0f);
  quad.set_shader_input("u_tint", glm::vec3(1.0f, 0.96f, 0.84f));
  quad.hide();

  if (_peers.add_visibility_query) {
    marker = _peers.render.attach_new_node("lens_flare_marker");
    query = _peers.add_visibility_query(marker, QUERY_RADIUS_PX);
  } else {
    util::say("[lensflare] visibility query unavailable — flare will not occlude behind terrain");
  }
}

LensFlare::~LensFlare() { cleanup(); }

glm::vec2 LensFlare::_aspect() const {
  const glm::ivec2 size = _peers.window_size ? _peers.window_size() : glm::ivec2(0);
  // A missing callback or a window of zero height would otherwise divide by zero.
  if (size.y == 0) return {1.78f, 1.0f};
  return {static_cast<float>(size.x) / static_cast<float>(size.y), 1.0f};
}

void LensFlare::_hide() {
  if (!quad.is_empty()) quad.hide();
}

void LensFlare::update(double dt, const glm::vec3& sun_dir, const SkySample& p) {
  if (!enabled || quad.is_empty()) return;
  time += dt;
  const glm::vec3 cam = _peers.camera.get_pos(_peers.render);
  const glm::vec3 sun_point = cam + sun_dir * static_cast<float>(SUN_DIST);
  // At 970 units instead of 1000 the marker still lies on the same line of sight, so it is tested
  // at the flare's own screen position.
  if (!marker.is_empty()) marker.set_pos(cam + sun_dir * static_cast<float>(SUN_DIST * QUERY_PULL));

  const glm::vec3 r = _peers.camera.get_relative_point(_peers.render, sun_point);
  // Depth runs along y in camera space; past this test the divisions by r.y below have a positive
  // divisor.
  if (r.y <= 0.0f) {  // behind the viewer
    _hide();
    return;
  }
  const engine::Camera* main = engine::camera_of(_peers.camera);
  if (!main) return;
  const engine::Lens& lens = main->lens();
  const std::optional<glm::vec2> film = lens.project(r);
  if (film && query) {
    // Until the query has a result the flare stays hidden rather than showing through terrain.
    if (!query->valid) {
      _hide();
      return;
    }
    occlusion = 1.0 - std::clamp(query->visibility, 0.0, 1.0);
  }

  double sx = 0.0, sy = 0.0;
  if (film) {
    sx = film->x;
    sy = film->y;
  } else if (const auto* persp = dynamic_cast<const engine::PerspectiveLens*>(&lens)) {
    // Past the film's edge, by the same pinhole relation the projection uses.
    const glm::vec2 fov = persp->get_fov();
    // With a 90 degree field of view and r = (2, 1, 0), sx is 2: off screen, yet edge_fade() still
    // gives 0.25.
    sx = r.x / (r.y * std::tan(glm::radians(double(fov.x)) * 0.5));
    sy = r.z / (r.y * std::tan(glm::radians(double(fov.y)) * 0.5));
  }

  // A sun_dir.z of 0.05 halves the flare, and a sun at or below the horizon removes it.
  double fade = edge_fade(sx, sy, PEAK_NDC, OUTER_NDC) * std::clamp(double(sun_dir.z) / ELEV_FULL, 0.0, 1.0);
  if (_peers.flare_gate) fade *= _peers.flare_gate(cam, sun_dir);
  if (fade <= 0.0) {
    _hide();
    return;
  }

  quad.show();
  const glm::vec3 disk = p.sun_disk;
  // Dividing by the largest channel keeps the hue and drops the brightness: (2, 1, 0.5) becomes
  // (1, 0.5, 0.25) before the fade. The floor of 0.001 avoids dividing by zero for a black disc.
  const float peak = std::max({disk.r, disk.g, disk.b, 0.001f});
  quad.set_shader_input("u_sunPosNDC", glm::vec2(static_cast<float>(sx), static_cast<float>(sy)));
  quad.set_shader_input("u_scale", static_cast<float>(FLARE_SCALE));
  quad.set_shader_input("u_tint", disk / peak * static_cast<float>(fade));
  // Rays take a narrower edge fade on top of the general one: at sx 1.35, sy 0 under a high
  // ungated sun that is 0.5 × 0.575 = 0.2875.
  quad.set_shader_input(
      "u_ray_intensity",
      static_cast<float>(std::min(edge_fade(sx, sy, RAY_PEAK_NDC, RAY_OUTER_NDC), 1.0) * fade));
  quad.set_shader_input("u_occlusion", static_cast<float>(occlusion));
  quad.set_shader_input("u_aspect", _aspect());
  quad.set_shader_input("u_time", static_cast<float>(time));
}

void LensFlare::toggle() {
  if (!ready) return;
  set_enabled(!enabled);
  if (_peers.flash) _peers.flash(enabled ? "lens flare on" : "lens flare off");
}

// Switching on shows nothing by itself, as the next update() decides. Switching off must hide the
// quad here, because update() returns early while disabled.
void LensFlare::set_enabled(bool on) {
  if (!ready) return;
  enabled = on;
  if (!on) _hide();
}

// The query is withdrawn before the marker it watches is removed. Handles are emptied, so the
// destructor's second call finds nothing left to do.
void LensFlare::cleanup() {
  if (query) {
    if (_peers.remove_visibility_query) _peers.remove_visibility_query(query);
    query.reset();
  }
  if (!marker.is_empty()) marker.remove_node();
  marker = engine::NodePath();
  if (!quad.is_empty()) quad.remove_node();
  quad = engine::NodePath();
}

}  // namespace qorvale
