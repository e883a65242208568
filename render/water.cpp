/*
 * Draws the sea as flat meshes under one root node that follows a point in x and y, with its look
 * fed through shader inputs on that root. Construction resolves the uncovered policy and the
 * shader, then builds the grids, sets the render state and gives the inputs start values. After
 * that the setters replace inputs, while update moves the root and passes on time, eye and haze.
 * Once cleanup has emptied the root, these calls leave the scene alone.
 */
#include "render/water.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "engine/gfx/shader.h"
#include "engine/gfx/texture.h"
#include "engine/scene/geom.h"
#include "engine/scene/render_attribs.h"
#include "render/pipeline.h"
#include "render/shaderutils.h"
#include "util/fs.h"

namespace qorlume {

namespace {

constexpr std::string_view BODY_INCLUDE = "#include \"water_body.glsl\"";
constexpr double TAU = 6.283185307179586;

// One position-only mesh, drawn whatever the culler thinks of it: it moves with the player
// and the vertex stage displaces it.
engine::NodePath grid_node(const engine::NodePath& parent, const std::string& name,
                           const std::vector<glm::vec3>& points, std::vector<uint32_t> indices) {
  engine::VertexArrayFormat columns;
  columns.add_column("vertex", 3, engine::NumericType::float32, engine::ColumnContents::point);
  auto data = std::make_shared<engine::VertexData>(name, engine::VertexFormat::make({columns}));
  data->set_num_rows(points.size());
  data->set_array_bytes(0, std::as_bytes(std::span(points)));
  auto geom = std::make_shared<engine::Geom>(std::move(data));
  geom->set_indices(std::move(indices));
  auto payload = std::make_unique<engine::GeomNode>();
  payload->add_geom(std::move(geom));
  engine::NodePath np = parent.attach_new_node(std::move(payload), name);
  np.set_bounds_infinite(true);
  np.set_final(true);
  return np;
}

// Two triangles per quad of a lattice whose rows hold `row` points.
std::vector<uint32_t> lattice_triangles(int quads_across, int quads_along, int row) {
  std::vector<uint32_t> out;
  out.reserve(std::size_t(quads_across) * quads_along * 6);
  for (int j = 0; j < quads_along; ++j)
    for (int i = 0; i < quads_across; ++i) {
      // Corners a and b lie on this row, c and d on the next. With row = 3 the first quad gives
      // the triangles 0-1-3 and 1-4-3. Callers pass a row one longer than quads_across, since a
      // line of quads has one more point than quads.
      const auto a = static_cast<uint32_t>(j * row + i), b = a + 1, c = a + static_cast<uint32_t>(row),
                 d = c + 1;
      out.insert(out.end(), {a, b, c, b, d, c});
    }
  return out;
}

void build_near_grid(const engine::NodePath& root, float half, int resolution) {
  const int n = resolution + 1;
  // The resolution divides here, so it has to be at least 1. The defaults give 6400 / 280, about
  // 22.9 units per quad. Each point is computed from its index, so rounding does not add up across
  // the grid.
  const double step = 2.0 * half / resolution;
  std::vector<glm::vec3> points;
  points.reserve(std::size_t(n) * n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) points.emplace_back(float(-half + i * step), float(-half + j * step), 0.0f);
  grid_node(root, "water_near", points, lattice_triangles(resolution, resolution, n));
}

void build_far_annulus(const engine::NodePath& root, const FarAnnulus& a) {
  // The constant ratio between neighbouring rings. The defaults give (45000 / 3200)^(1/24), about
  // 1.116, so the spacing grows from about 373 units at the inner edge to about 4,700 at the outer
  // one.
  const double g = std::pow(double(a.outer) / a.inner, 1.0 / a.rings);
  std::vector<glm::vec3> points;
  points.reserve(std::size_t(a.rings + 1) * (a.segments + 1));
  for (int r = 0; r <= a.rings; ++r) {
    const double radius = a.inner * std::pow(g, r);
    // The last segment repeats the first angle, so the seam has its own vertices.
    for (int s = 0; s <= a.segments; ++s) {
      // The modulo gives the last vertex angle 0 instead of TAU, whose computed sine is not quite
      // zero, so both sides of the seam have identical positions and no crack opens.
      const double angle = TAU * (s % a.segments) / a.segments;
      points.emplace_back(float(radius * std::cos(angle)), float(radius * std::sin(angle)), 0.0f);
    }
  }
  grid_node(root, "water_far", points, lattice_triangles(a.segments, a.rings, a.segments + 1));
}

// The line number (in the numbering a compiler reports) of the line starting at `at`.
int line_number_at(std::string_view source, std::size_t at) {
  int base = 1;
  std::size_t counted_from = 0;
  if (const auto d = source.rfind("\n#line ", at); d != std::string_view::npos) {
    base = std::atoi(std::string(source.substr(d + 7, 12)).c_str());
    counted_from = source.find('\n', d + 1) + 1;
  }
  return base + static_cast<int>(std::count(source.begin() + counted_from, source.begin() + at, '\n'));
}

}  // namespace

double uncovered_dz(const Uncovered& uncovered) {
  if (const double* v = std::get_if<double>(&uncovered)) return *v;
  const std::string& text = std::get<std::string>(uncovered);
  for (const auto& [name, dz] : UNCOVERED_DZ)
    if (name == text) return dz;
  throw std::out_of_range("unknown uncovered policy '" + text + "'");
}

glm::vec3 WaterParams::derived_shallow(std::optional<glm::vec3> deep) const {
  if (shallow_color) return *shallow_color;
  // With the default record this is (0.116, 0.36, 0.628). Only the top is clamped, so a negative
  // bias can push a channel below zero.
  return glm::min(glm::vec3(1.0f), deep.value_or(deep_color) * shallow_gain + shallow_bias);
}

glm::vec3 water_sun(const glm::vec3& color, float knee) {
  // One factor for all channels keeps their ratios: (4, 2, 1) with knee 0.25 is halved to (2, 1,
  // 0.5). However bright the sun, the largest channel stays below 1 / knee, here 4.
  const float m = std::max({color.r, color.g, color.b});
  return color * (1.0f / (1.0f + knee * m));
}

std::string with_water_body(std::string_view source) {
  const std::size_t at = source.find(BODY_INCLUDE);
  if (at == std::string_view::npos) return std::string(source);
  const std::size_t line_start =
      source.rfind('\n', at) == std::string_view::npos ? 0 : source.rfind('\n', at) + 1;
  const std::size_t line_end = std::min(source.find('\n', at), source.size());
  const int next_line = line_number_at(source, line_start) + 1;
  const std::string body = util::read_text(shaders_folder() / "water_body.glsl");
  std::string out(source.substr(0, line_start));
  out += "#line 1 1\n";
  out += body;
  out += "\n#line " + std::to_string(next_line) + " 0";
  out += source.substr(line_end);
  return out;
}

const std::shared_ptr<engine::Shader>& water_surface_shader() {
  static const std::shared_ptr<engine::Shader> shader = [] {
    // This shader only supplies the name and the two sources; the one kept is made after the body
    // is spliced in. A throw in here leaves the static unset, so the next call tries again.
    const auto made = make_shader("water_surface", "water_surface.vert", "water_surface.frag", {});
    return engine::Shader::make(made->name(), with_water_body(made->vertex_source()),
                                with_water_body(made->fragment_source()));
  }();
  return shader;
}

// The initialisers of _absorb_base and _deep read the member params, not the moved-from argument,
// which works because params is declared ahead of them.
WaterSurface::WaterSurface(Pipeline& pipeline_, const engine::NodePath& parent, double water_z_,
                           WaterParams params_, const WaterGeometry& geometry,
                           std::function<double()> frame_time)
    : pipeline(pipeline_),
      params(std::move(params_)),
      water_z(water_z_),
      _absorb_base(params.absorb),
      _deep(params.deep_color),
      _frame_time(std::move(frame_time)) {
  // Refused before anything is built.
  const double dz = params.uncovered_dz();
  // A throw from the constructor skips the destructor, so the shader is fetched while no node
  // hangs under the parent yet.
  const auto& shader = water_surface_shader();

  root = parent.attach_new_node("qorlume_water");
  root.set_pos(0.0f, 0.0f, float(water_z));
  build_near_grid(root, geometry.near_half_extent, geometry.near_resolution);
  if (geometry.far_annulus) build_far_annulus(root, *geometry.far_annulus);

  root.set_shader(shader, 1);
  root.set_transparency(engine::TransparencyMode::alpha);
  root.set_bin("transparent", geometry.bin_sort);
  root.set_depth_write(false);
  // The surface takes its light from its own inputs.
  root.set_light_off(1);
  // Seen from above, the near grid winds counter-clockwise and the annulus clockwise, so culling
  // either side would drop one of them.
  root.set_two_sided(true);
  try {
    pipeline.exclude_from_shadows(root);
  } catch (const std::invalid_argument&) {
    // No caster mask: the surface stays in the shadow pass.
  }

  root.set_shader_input("u_time", 0.0f);
  root.set_shader_input("u_camera_pos", glm::vec3(0.0f));
  root.set_shader_input("u_wave_amp", params.wave_amp);
  root.set_shader_input("u_swell_scale", params.swell_scale);
  root.set_shader_input("u_swell_fade", params.swell_fade);
  root.set_shader_input("u_rim_half", geometry.rim_fade ? geometry.near_half_extent : 0.0f);
  root.set_shader_input("u_shallow_color", params.derived_shallow(_deep));
  root.set_shader_input("u_deep_color", _deep);
  root.set_shader_input("u_absorb", params.absorb);
  root.set_shader_input("u_alpha_k", params.alpha_k);
  root.set_shader_input("u_foam_gain", params.foam_gain);
  root.set_shader_input("u_whitecap", params.whitecap);
  root.set_shader_input("u_capgate", params.whitecap_gate);
  root.set_shader_input("u_water_z", float(water_z));
  root.set_shader_input("u_uncovered_dz", float(dz));
  auto none = engine::Texture::make_2d("seafloor", 1, 1, engine::Texture::Format::r32f);
  none->set_wrap(engine::Texture::Wrap::clamp);
  root.set_shader_input("u_seafloor", std::move(none));
  // A side of -1 marks the one-texel texture as no real seafloor, the same mark set_seafloor
  // leaves when it gets no window.
  root.set_shader_input("u_sf_origin_size", glm::vec3(0.0f, 0.0f, -1.0f));
  root.set_shader_input("u_sun_dir_world", glm::vec3(0.0f, 0.0f, 1.0f));
  root.set_shader_input("u_sun_color", glm::vec3(1.0f));
  root.set_shader_input("u_sky_horizon", glm::vec3(0.12f, 0.16f, 0.22f));
  root.set_shader_input("u_sky_zenith", glm::vec3(0.03f, 0.06f, 0.12f));
  root.set_shader_input("u_haze_color", glm::vec3(0.0f));
  root.set_shader_input("u_sun_haze_color", glm::vec3(0.0f));
  root.set_shader_input("u_sun_power", 8.0f);
  root.set_shader_input("u_density", 0.0f);
  root.set_shader_input("u_inv_scale_h", 1.0f / 1200.0f);
  root.set_shader_input("u_base_h", 0.0f);
}

WaterSurface::~WaterSurface() = default;

void WaterSurface::update(double x, double y, const glm::vec3& camera_pos, std::optional<double> time) {
  if (root.is_empty()) return;
  root.set_pos(float(x), float(y), float(water_z));
  // An explicit time wins, then the frame clock, then 0. The clock is called even when a time is
  // given, since value_or has its argument evaluated first.
  root.set_shader_input("u_time", float(time.value_or(_frame_time ? _frame_time() : 0.0)));
  root.set_shader_input("u_camera_pos", camera_pos);
  if (pipeline.atmosphere_enabled())
    pipeline.copy_haze_feed(root);
  else
    root.set_shader_input("u_density", 0.0f);
}

void WaterSurface::set_environment(const glm::vec3& sun_dir, const glm::vec3& sun_color,
                                   std::optional<glm::vec3> sky_horizon,
                                   std::optional<glm::vec3> sky_zenith) {
  if (root.is_empty()) return;
  root.set_shader_input("u_sun_dir_world", sun_dir);
  root.set_shader_input("u_sun_color", water_sun(sun_color, params.sun_knee));
  if (sky_horizon) root.set_shader_input("u_sky_horizon", *sky_horizon);
  if (sky_zenith) root.set_shader_input("u_sky_zenith", *sky_zenith);
}

void WaterSurface::set_seafloor(std::shared_ptr<engine::Texture> tex, std::optional<glm::vec2> origin_xy,
                                std::optional<double> size) {
  if (root.is_empty()) return;
  root.set_shader_input("u_seafloor", std::move(tex));
  const glm::vec3 placement =
      origin_xy && size ? glm::vec3(origin_xy->x, origin_xy->y, float(*size)) : glm::vec3(0.0f, 0.0f, -1.0f);
  root.set_shader_input("u_sf_origin_size", placement);
}

void WaterSurface::set_wave_amp(float v) { _input("u_wave_amp", v); }
void WaterSurface::set_alpha_k(float v) { _input("u_alpha_k", v); }
void WaterSurface::set_foam_gain(float v) { _input("u_foam_gain", v); }
// Scales the construction value each time: 2 followed by 0.5 ends at half the original absorption,
// not back at it.
void WaterSurface::set_absorb_scale(float v) { _input("u_absorb", _absorb_base * v); }

void WaterSurface::set_deep_color(const glm::vec3& rgb) {
  // params.deep_color keeps its construction value, so the shallow derivations here have to be
  // handed _deep.
  _deep = rgb;
  _input("u_deep_color", _deep);
  _input("u_shallow_color", params.derived_shallow(_deep));
}

void WaterSurface::set_shallow_gain(float v) {
  params.shallow_gain = v;
  // Has to come before the derivation, which would otherwise return the fixed colour and ignore
  // the new gain.
  params.shallow_color.reset();
  _input("u_shallow_color", params.derived_shallow(_deep));
}

void WaterSurface::_input(const std::string& name, const engine::ShaderInput& value) {
  // Tuning a surface that was cleaned up changes nothing.
  if (!root.is_empty()) root.set_shader_input(name, value);
}

std::pair<glm::vec3, glm::vec3> WaterSurface::body_colours() const {
  return {_deep, params.derived_shallow(_deep)};
}

void WaterSurface::cleanup() {
  if (!root.is_empty()) root.remove_node();
  // The empty path is what the scene-changing methods test for, and it makes a second cleanup do
  // nothing.
  root = {};
}

}  // namespace qorlume
