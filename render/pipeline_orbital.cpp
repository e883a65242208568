/*
 * Draws a glow shell around registered planets with two blended cards per planet, both parented to
 * one holder node. Registering or updating a planet checks the arguments, stores them, writes them
 * to the holder as shader inputs and then places the holder between the camera and the shell.
 * Later placement calls only move, turn and scale the holder, after dropping entries whose planet
 * node has become empty. One lazily built pair of shaders serves all planets, and a restamp
 * rebuilds that pair and puts it on the existing cards.
 */
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "engine/gfx/shader.h"
#include "engine/scene/camera.h"
#include "engine/scene/card_maker.h"
#include "render/pipeline.h"
#include "render/pipeline_internal.h"
#include "util/json.h"

namespace qorlume {

using engine::BlendFactor;
using engine::NodePath;

using namespace detail;

namespace {

constexpr const char* HOLDER_NAME = "qorlume_orbital_atmo";
constexpr const char* CARD_NAME = "qorlume_orbital_quad";

// As the value would print in a message: "nan", "inf", else the shortest round trip.
std::string value_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return util::float_repr(v);
}

// An omitted argument passes, since it means "keep the stored value"; NaN and both infinities
// throw. The caller runs these checks before it creates nodes or changes an entry, so a refused
// call leaves the list as it was.
void require_finite(const char* name, std::optional<double> v) {
  if (v && !std::isfinite(*v))
    throw std::invalid_argument(std::string("set_orbital_atmosphere: ") + name + " must be finite, got " +
                                value_text(*v));
}

// The two cards of a planet differ only in shader, sort and blend. The planet's inputs are set on
// the holder, their parent, so one write serves both.
NodePath make_card(const NodePath& holder, const std::shared_ptr<engine::Shader>& shader, int sort,
                   BlendFactor src, BlendFactor dst) {
  engine::CardMaker cm(CARD_NAME);
  cm.set_frame_fullscreen_quad();
  NodePath card = cm.generate();
  card.reparent_to(holder);
  card.set_shader(shader);
  card.set_bin("fixed", sort);
  // Depth is tested, never written, so geometry in front of the shell still hides the glow
  // and the cards leave every depth buffer (the shadow map included) as it was.
  card.set_depth_write(false);
  // Two-sided, so the card draws whichever face the holder's look_at turns to the camera.
  card.set_two_sided(true);
  card.set_blend(src, dst);
  return card;
}

}  // namespace

// Both variants come from the same sources; only the second defines ORB_INSCATTER. The returned
// reference points into the cached pair, so it must not be kept across restamp_orbitals, which
// resets that cache.
const std::pair<std::shared_ptr<engine::Shader>, std::shared_ptr<engine::Shader>>&
PipelineState::orbital_shaders() {
  if (!orbital_shader_pair) {
    const Defines base{{"LOG_DEPTH", settings.enable_log_depth}};
    Defines ins = base;
    ins.emplace_back("ORB_INSCATTER", true);
    orbital_shader_pair.emplace(
        make_shader("qor_orbital_ext", "orbital_atmo.vert", "orbital_atmo.frag", base),
        make_shader("qor_orbital_ins", "orbital_atmo.vert", "orbital_atmo.frag", ins));
  }
  return *orbital_shader_pair;
}

// Must run after any change to an entry's fields and before place_orbital, which reuses the top
// radius cached here.
void PipelineState::write_orbital_inputs(OrbitalAtmosphere& e) {
  const double h = e.resolved_scale_height();
  e.top = e.resolved_top();
  // The scalar density spreads over the channels through the tint: density 0.5 with tint (0.2,
  // 0.4, 1.0) gives (0.1, 0.2, 0.5).
  const glm::vec3 beta = static_cast<float>(e.resolved_density()) * e.tint;
  e.holder.set_shader_input("u_orb_planet_radius", static_cast<float>(e.radius));
  e.holder.set_shader_input("u_orb_top_radius", static_cast<float>(e.top));
  e.holder.set_shader_input("u_orb_inv_scale_height", static_cast<float>(1.0 / h));
  e.holder.set_shader_input("u_orb_beta", beta);
  e.holder.set_shader_input("u_orb_intensity", static_cast<float>(e.intensity));
}

// Puts the holder on the line from the camera c to the planet and scales it to cover the shell's
// outline. The centre input is written before the early return, so it stays current even when the
// holder can't be placed.
void PipelineState::place_orbital(const OrbitalAtmosphere& e, const glm::vec3& c) {
  const NodePath& root = settings.render_node;
  const glm::vec3 centre = e.planet.get_pos(root);
  e.holder.set_shader_input("u_orb_center", centre);
  const glm::dvec3 offset = glm::dvec3(centre) - glm::dvec3(c);
  const double dist = glm::length(offset);
  // With the camera at the planet's centre there is no direction to normalise; the holder keeps
  // its last position and scale.
  if (dist <= 1e-6) return;
  const glm::dvec3 u = offset / dist;
  const double top = e.top > 0.0 ? e.top : e.resolved_top();
  double near = 1.0;
  if (const auto* cam = engine::camera_of(settings.camera_node)) near = cam->lens().get_near();
  // Just in front of the shell's near surface, never closer than two near planes.
  const double q = std::max(dist - 1.05 * top, 2.0 * near);
  // With top 100, distance 1000 and near 1, q is 1000 - 105 = 895. With the camera inside at
  // distance 50, 50 - 105 is negative and the two near planes win: q is 2.
  const glm::dvec3 at = glm::dvec3(c) + u * q;
  e.holder.set_pos(glm::vec3(at));
  // look_at needs an up vector that is not parallel to the view line. Within about 8 degrees of
  // the z axis, world y takes over.
  const glm::vec3 up = std::abs(u.z) > 0.99 ? glm::vec3(0.0f, 1.0f, 0.0f) : glm::vec3(0.0f, 0.0f, 1.0f);
  e.holder.look_at(glm::vec3(glm::dvec3(c) + u * (q + 1.0)), up);
  double half = 6.0 * q;  // inside or near the shell: a card that fills the view
  // Outside the shell, the card needs only the shell's outline cone at distance q, plus a tenth.
  // For top 100, distance 1000 and q 895, the sine is 0.1, the tangent about 0.1005 and half about
  // 99.
  if (dist > 1.05 * top) {
    const double sin_a = top / dist;
    half = sin_a / std::sqrt(std::max(1.0 - sin_a * sin_a, 1e-6)) * q * 1.1;
  }
  e.holder.set_scale(static_cast<float>(half));
}

void PipelineState::place_orbitals(const glm::vec3& camera_pos) {
  // The predicate also removes the holder, so the cards leave the scene together with their entry.
  std::erase_if(orbital_atmos, [](const OrbitalAtmosphere& e) {
    if (!e.planet.is_empty()) return false;
    if (!e.holder.is_empty()) e.holder.remove_node();
    return true;
  });
  for (const auto& e : orbital_atmos) place_orbital(e, camera_pos);
}

void PipelineState::restamp_orbitals() {
  // Dropping the pair makes the next orbital_shaders call build it with the current log depth
  // setting. With no planets left, that waits until the next registration.
  orbital_shader_pair.reset();
  std::erase_if(orbital_atmos, [](const OrbitalAtmosphere& e) {
    if (!e.planet.is_empty()) return false;
    if (!e.holder.is_empty()) e.holder.remove_node();
    return true;
  });
  if (orbital_atmos.empty()) return;
  const auto& [ext, ins] = orbital_shaders();
  for (const auto& e : orbital_atmos) {
    e.ext_np.set_shader(ext);
    e.ins_np.set_shader(ins);
  }
}

// Registers a planet, or updates the entry that already holds this node. Omitted arguments keep
// the entry's present values, and an empty planet node is ignored.
void Pipeline::set_orbital_atmosphere(const NodePath& planet_np, std::optional<double> planet_radius,
                                      std::optional<double> scale_height, std::optional<double> thickness,
                                      std::optional<double> density, std::optional<glm::vec3> scatter_tint,
                                      std::optional<double> intensity) {
  PipelineState& s = *_state;
  if (planet_np.is_empty()) return;
  auto it = std::find_if(s.orbital_atmos.begin(), s.orbital_atmos.end(), [&](const OrbitalAtmosphere& e) {
    return !e.planet.is_empty() && e.planet == planet_np;
  });
  if (it == s.orbital_atmos.end() && !planet_radius)
    throw std::invalid_argument("set_orbital_atmosphere needs planet_radius on first registration");
  // A radius of zero or below would make the default scale height 0 and the density infinite.
  if (planet_radius && !(std::isfinite(*planet_radius) && *planet_radius > 0.0))
    throw std::invalid_argument("set_orbital_atmosphere: planet_radius must be finite and positive, got " +
                                value_text(*planet_radius));
  require_finite("scale_height", scale_height);
  require_finite("thickness", thickness);
  require_finite("density", density);
  require_finite("intensity", intensity);
  if (scatter_tint)
    for (int i = 0; i < 3; ++i) require_finite("scatter_tint", (*scatter_tint)[i]);

  if (it == s.orbital_atmos.end()) {
    const auto& [ext, ins] = s.orbital_shaders();
    OrbitalAtmosphere e;
    e.planet = planet_np;
    e.holder = s.settings.render_node.attach_new_node(HOLDER_NAME);
    e.holder.hide(1u << ORBITAL_HIDE_BIT);
    // Each planet takes two neighbouring sorts, the multiplying card first, so its own glow is not
    // dimmed by its own transmittance. Clearing a planet does not lower the counter, so later
    // registrations sort after earlier ones.
    e.sort_base = s.orbital_sort_next;
    s.orbital_sort_next += 2;
    // The picture times the transmittance, then the in-scattered light added.
    e.ext_np = make_card(e.holder, ext, e.sort_base, BlendFactor::dst_color, BlendFactor::zero);
    // A picture value of 0.5 under transmittance 0.6 becomes 0.3 after the first card;
    // in-scattered light of 0.2 then lifts it to 0.5.
    e.ins_np = make_card(e.holder, ins, e.sort_base + 1, BlendFactor::one, BlendFactor::one);
    s.orbital_atmos.push_back(std::move(e));
    // push_back may move the entries, so the iterator is taken afresh.
    it = s.orbital_atmos.end() - 1;
  }
  OrbitalAtmosphere& e = *it;
  if (planet_radius) e.radius = *planet_radius;
  // The floors keep a zero or negative height or thickness from reaching a division; a negative
  // density becomes 0. Tint and intensity are stored as given.
  if (scale_height) e.scale_height = std::max(*scale_height, 1e-6);
  if (thickness) e.thickness = std::max(*thickness, 1e-6);
  if (density) e.density = std::max(*density, 0.0);
  if (scatter_tint) e.tint = *scatter_tint;
  if (intensity) e.intensity = *intensity;
  s.write_orbital_inputs(e);
  // Placed at once from the camera's present position, so the shell is right before the next
  // placement call.
  s.place_orbital(e, s.settings.camera_node.get_pos(s.settings.render_node));
}

void Pipeline::clear_orbital_atmosphere(const NodePath& planet_np) {
  PipelineState& s = *_state;
  // An unknown planet removes nothing. Entries whose planet is already empty are passed over here
  // and left to place_orbitals.
  std::erase_if(s.orbital_atmos, [&](const OrbitalAtmosphere& e) {
    if (e.planet.is_empty() || !(e.planet == planet_np)) return false;
    if (!e.holder.is_empty()) e.holder.remove_node();
    return true;
  });
}

void Pipeline::place_orbital_atmospheres(const glm::vec3& camera_pos) { _state->place_orbitals(camera_pos); }

const std::vector<OrbitalAtmosphere>& Pipeline::orbital_atmospheres() const { return _state->orbital_atmos; }

}  // namespace qorlume
