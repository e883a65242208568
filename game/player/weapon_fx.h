#pragma once

// Weapon effects: the muzzle flash with its light, the flying bolts (visual tracers and real
// lobbed projectiles), their impacts, the explosion light and the explosion flipbook. All
// sprites are additive, unlit and drawn without shaders; the two lights are made once and
// parked at black, so firing never changes the scene's light list. Main thread only.

#include <array>
#include <filesystem>
#include <functional>
#include <glm/vec3.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "engine/scene/node_path.h"
#include "game/player/weapon_data.h"
#include "render/effects.h"

namespace engine {
class Texture;
}

namespace qorvale {

class World;
using Cell = std::array<int, 3>;

// A size x size white RGBA texture whose alpha falls from 1 at the centre to 0 at the rim as
// 1 - d^power, lightly dithered. Cached by (size, power): the same object for the same pair,
// identical texels in every run. Main thread.
std::shared_ptr<engine::Texture> radial_glow_tex(int size, float power);
// 32 x 64 white RGBA: a soft vertical band, full at the top row and gone at the bottom.
std::shared_ptr<engine::Texture> trail_tex();

// One explosion flipbook as the pipeline's one-call effect plays it.
struct ExplosionEffect {
  std::shared_ptr<engine::Texture> atlas;
  qorlume::FlipbookMeta meta;
  glm::dvec3 pos{0.0};
  double size = 1.0;
  double emission_scale = 1.0;
  double fade_out = 0.0;
};

struct WeaponFxPeers {
  engine::NodePath scene_root;
  engine::NodePath camera;  // the streaks turn toward it
  // Keeps the bolts out of the sun's shadow map; skipped when empty.
  std::function<void(const engine::NodePath&)> exclude_from_shadows;
  // The pipeline's one-call flipbook effect; empty: explosions without the flipbook.
  std::function<void(const ExplosionEffect&)> spawn_effect;
  std::filesystem::path effects_dir;  // holds explosion_5_1_flipbook.{png,json}
};

// The segment's first solid cell: the last free point before it, the cell and its entry face.
struct VoxelHit {
  glm::dvec3 free_point;
  Cell cell;
  Cell face;
};
std::optional<VoxelHit> _voxel_hit(const World& world, const glm::dvec3& a, const glm::dvec3& b);

class WeaponFx {
 public:
  // cell and face are absent for a burst in the air.
  using Detonate =
      std::function<void(const glm::dvec3& pos, std::optional<Cell> cell, std::optional<Cell> face)>;

  WeaponFx(WeaponFxPeers app, const World& world, const engine::NodePath& vm_root);
  ~WeaponFx();
  WeaponFx(const WeaponFx&) = delete;
  WeaponFx& operator=(const WeaponFx&) = delete;

  void set_muzzle(const glm::dvec3& pos);  // in the view model's space
  void flash(double scale);
  void spawn_tracer(const WeaponSpec& spec, const glm::dvec3& pos, const glm::dvec3& direction,
                    double max_dist);
  void spawn_lob(const WeaponSpec& spec, const glm::dvec3& pos, const glm::dvec3& direction,
                 Detonate on_detonate);
  void update(double dt);
  void cleanup();

  struct Bolt {
    engine::NodePath root, core, corona, streak;
    WeaponSpec spec;
    glm::dvec3 prev{0.0}, vel{0.0};
    double accel = 0.0;
    double life = 0.0;
    double travelled = 0.0;
    std::optional<double> stop;
    double impact = 0.0;  // time left of the impact fade, 0 while flying
    Detonate on_detonate;
    std::optional<Cell> cell, face;
  };

  engine::NodePath flash_np, muzzle_light, bolt_root, explosion_light;
  std::array<engine::NodePath, 3> flash_cards;
  std::vector<Bolt> bolts;
  bool has_flipbook() const { return _atlas != nullptr; }

 private:
  Bolt* spawn(const WeaponSpec& spec, const glm::dvec3& pos, const glm::dvec3& direction);
  void begin_impact(Bolt& b);
  void orient_streak(Bolt& b, const glm::dvec3& from, const glm::dvec3& to, const glm::dvec3& eye);
  void update_lights(double dt);

  WeaponFxPeers _app;
  const World& _world;
  double _flash_left = 0.0;
  double _explode_span, _explode_left = 0.0, _explode_gain;
  std::shared_ptr<engine::Texture> _atlas;
  qorlume::FlipbookMeta _meta;
};

}  // namespace qorvale
