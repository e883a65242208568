/*
 * Sets up the sea as a water plane plus a seafloor map and feeds both as the player moves.
 * build_ocean() decides whether there is a sea at all; the constructor then builds the surface,
 * creates the map and registers two world listeners that pass block and chunk edits on to it. In
 * update() the surface is moved first and then handed to the map.
 */
#include "game/env/ocean.h"

#include <cstdlib>
#include <string>

#include "game/env/daynight.h"
#include "game/env/seafloor.h"
#include "game/world/world.h"
#include "util/console.h"

namespace qorvale {

namespace {

glm::vec3 rgb(const std::array<float, 3>& c) { return {c[0], c[1], c[2]}; }

}  // namespace

qorlume::WaterParams water_params() {
  qorlume::WaterParams p;
  p.deep_color = rgb(DEEP_RGB);
  p.shallow_gain = SHALLOW_GAIN;
  p.shallow_bias = rgb(SHALLOW_BIAS);
  p.absorb = rgb(ABSORB_RGB);
  p.alpha_k = ALPHA_K;
  p.wave_amp = float(WATER_WAVE_AMP);
  p.swell_scale = float(WATER_SWELL_SCALE);
  p.swell_fade = {300.0f, 700.0f};
  p.whitecap = {0.02f, 0.48f, 0.8f, 0.45f};
  p.whitecap_gate = {0.68f, 0.88f};
  // Where the window gives no data (outside it, and before the first one lands) the plane
  // draws nothing.
  p.uncovered = std::string("dry");
  return p;
}

OceanSurface::OceanSurface(OceanPeers peers, World& world) : _peers(std::move(peers)) {
  qorlume::WaterGeometry geometry;
  // The grid spans 2 × 384 = 768 units in 96 cells, so 8 units per cell. The far ring is switched
  // off, which makes this grid's rim the edge of the sea.
  geometry.near_half_extent = float(GRID_HALF_M);
  geometry.near_resolution = GRID_RES;
  geometry.far_annulus.reset();
  geometry.rim_fade = true;
  surface = _peers.build_water_surface(_peers.render, WATER_Z, water_params(), geometry);
  root = surface->root;
  seafloor = std::make_unique<SeafloorMap>(world, _peers.real_time);
  // Both listeners capture a raw pointer to the map, so their registrations must end before the
  // map does.
  _edit_listener = world.add_edit_listener(
      [map = seafloor.get()](int wx, int wy, int wz) { map->notify_edit(wx, wy, wz); });
  _chunk_listener =
      world.add_chunk_edit_listener([map = seafloor.get()](int cx, int cy) { map->notify_chunk(cx, cy); });
}

OceanSurface::~OceanSurface() { cleanup(); }

void OceanSurface::update(const glm::dvec3& player_pos) {
  if (!surface || !seafloor) return;
  const double x = player_pos.x, y = player_pos.y;
  surface->update(x, y, _peers.camera_pos ? _peers.camera_pos() : glm::vec3(0.0f));
  seafloor->update(*surface, x, y);
}

void OceanSurface::update_env(const glm::vec3& light_dir, const glm::vec3& light_color, const SkySample& p) {
  if (surface) surface->set_environment(light_dir, light_color, p.horizon, p.zenith);
}

// Listeners go first, so that no edit reaches the map while it is being taken down.
void OceanSurface::cleanup() {
  _edit_listener.reset();
  _chunk_listener.reset();
  if (seafloor) seafloor->cleanup();
  if (surface) surface->cleanup();
  root = {};
}

std::unique_ptr<OceanSurface> build_ocean(OceanPeers peers, World& world) {
  if (const char* off = std::getenv("QORVALE_NO_OCEAN"); off && *off) return nullptr;
  if (!peers.build_water_surface) {
    util::say("[ocean] render pipeline offers no water module — sea surface disabled");
    return nullptr;
  }
  return std::make_unique<OceanSurface>(std::move(peers), world);
}

}  // namespace qorvale
