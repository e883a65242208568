#pragma once

// The four weapons: one frozen record per weapon holding every number the weapon system and
// the shot effects read, the cycle order, and the nuke's scaling by destruction level and
// the loudness and delay of its boom. Nothing here changes at run time.

#include <array>
#include <map>
#include <string>
#include <utility>

namespace qorvale {

using WeaponRgb = std::array<double, 3>;

inline constexpr std::array<const char*, 4> WEAPON_ORDER{"pistol", "gatling", "launcher", "nuke"};

inline constexpr WeaponRgb TRACER_CORE{1.0, 0.93, 0.72};
inline constexpr WeaponRgb TRACER_CORONA{1.0, 0.55, 0.18};
inline constexpr WeaponRgb GRENADE_CORE{1.0, 0.82, 0.55};
inline constexpr WeaponRgb GRENADE_CORONA{1.0, 0.45, 0.12};

struct WeaponSpec {
  std::string key;
  std::string label;  // upper case, for the ammo text
  std::string mode;   // "semi", "auto" or "lobbed"
  int mag = 0;
  double cooldown = 0.0;
  double damage = 0.0;
  std::string fire_clip = "Shot";
  std::string fire_pool;
  std::string reload_pool;
  std::string draw_pool;        // empty: "weapon_select"
  std::string kind = "tracer";  // "tracer" (hitscan) or "lob" (a real projectile)
  WeaponRgb core = TRACER_CORE;
  WeaponRgb corona = TRACER_CORONA;
  double speed = 300.0;
  double life = 0.8;
  double core_size = 0.05;
  double corona_size = 0.12;
  double streak_width = 0.035;
  double gravity = 0.0;
  double pitch = 0.0;
  double flash = 1.0;
  double impact_swell = 5.0;
  std::string explode_pool;
  double explode_rate = 1.0;
  double splash_radius = 0.0;
  double splash_z = 4.0;
  double range = 90.0;
  std::string model;  // model and meta stem when it differs from `key`
  double fx_size = 7.0;
  double fx_time = 0.45;
  double fx_light = 1.0;
  double launch_power = 1.0;
  double crater_radius = 0.0;  // 0 carves the launcher's crater pattern
  int nuke_level = 0;

  const std::string& stem() const { return model.empty() ? key : model; }
};

const std::map<std::string, WeaponSpec>& SPECS();
const std::map<int, double>& NUKE_LEVEL_MULT();

// The nuke as fired at a destruction level; any other record comes back unchanged.
WeaponSpec nuke_scaled(const WeaponSpec& spec, int level);
// (volume, delay in seconds) of a nuke boom `distance` blocks from the camera. The volume is
// absolute: it is played without the sound-effect level.
std::pair<double, double> nuke_boom(int level, double distance);

}  // namespace qorvale
