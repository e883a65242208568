/*
 * Holds the weapon table and the arithmetic that adapts it to a shot. Each record starts from the
 * WeaponSpec defaults, gets its own overrides in build_specs and is then shared through SPECS as a
 * const map built on first use. nuke_scaled works on a copy, so the table keeps its base values,
 * and nuke_boom computes sound values from level and distance alone.
 */
#include "game/player/weapon_data.h"

#include <algorithm>
#include <cmath>

#include "game/world/config_sound.h"
#include "game/world/config_weapons.h"

namespace qorvale {

namespace {

WeaponSpec base(std::string key, std::string label, std::string mode, int mag, double cooldown,
                double damage) {
  WeaponSpec s;
  s.key = std::move(key);
  s.label = std::move(label);
  s.mode = std::move(mode);
  s.mag = mag;
  s.cooldown = cooldown;
  s.damage = damage;
  return s;
}

std::map<std::string, WeaponSpec> build_specs() {
  WeaponSpec pistol = base("pistol", "PISTOL", "semi", 15, 0.18, 4.0);
  pistol.fire_pool = "pistol_fire";
  pistol.reload_pool = "pistol_reload";
  pistol.draw_pool = "pistol_draw";
  pistol.speed = 300.0;
  pistol.life = 0.7;
  pistol.flash = 1.2;

  WeaponSpec gatling = base("gatling", "GATLING", "auto", 100, 0.05, 2.0);
  gatling.fire_pool = "gatling_fire";
  gatling.reload_pool = "gatling_reload";
  gatling.speed = 340.0;
  gatling.life = 0.8;
  gatling.core_size = 0.055;
  gatling.corona_size = 0.14;
  gatling.streak_width = 0.045;
  gatling.flash = 1.7;

  WeaponSpec launcher = base("launcher", "LAUNCHER", "lobbed", 6, 0.8, 30.0);
  launcher.fire_pool = "launcher_fire";
  launcher.reload_pool = "launcher_reload";
  // This, rather than mode, is what the bolt update tests to choose block collision over a fixed
  // stop distance.
  launcher.kind = "lob";
  launcher.core = GRENADE_CORE;
  launcher.corona = GRENADE_CORONA;
  launcher.speed = 42.0;
  launcher.life = 5.0;
  launcher.core_size = 0.09;
  launcher.corona_size = 0.18;
  // Zero means that no streak card is created for the bolt.
  launcher.streak_width = 0.0;
  launcher.gravity = 1.0;
  launcher.pitch = 4.0;
  launcher.flash = 1.3;
  launcher.impact_swell = 14.0;
  // A non-empty value also makes the impact animation run over fx_time instead of IMPACT_TIME.
  launcher.explode_pool = "launcher_explosion";
  launcher.splash_radius = 4.5;

  WeaponSpec nuke = base("nuke", "NUKE", "lobbed", 4, 1.6, 150.0);
  nuke.fire_pool = "launcher_fire";
  nuke.reload_pool = "launcher_reload";
  nuke.kind = "lob";
  nuke.core = GRENADE_CORE;
  nuke.corona = GRENADE_CORONA;
  nuke.speed = 42.0;
  nuke.life = 5.0;
  nuke.core_size = 0.14;
  nuke.corona_size = 0.3;
  nuke.streak_width = 0.0;
  nuke.gravity = 1.0;
  nuke.pitch = 4.0;
  nuke.flash = 1.6;
  nuke.impact_swell = 22.0;
  nuke.explode_pool = "explosions";
  nuke.explode_rate = 0.62;
  nuke.splash_radius = 13.0;
  nuke.splash_z = 8.0;
  nuke.model = "launcher";
  nuke.fx_size = 22.0;
  nuke.fx_time = 1.1;
  nuke.fx_light = 2.5;
  nuke.launch_power = 3.0;
  nuke.crater_radius = 5.0;
  nuke.nuke_level = 1;

  std::map<std::string, WeaponSpec> out;
  for (WeaponSpec* s : {&pistol, &gatling, &launcher, &nuke}) {
    // The key is copied out first, because moving the record would take its key along.
    std::string key = s->key;
    out.emplace(std::move(key), std::move(*s));
  }
  return out;
}

}  // namespace

const std::map<std::string, WeaponSpec>& SPECS() {
  static const std::map<std::string, WeaponSpec> specs = build_specs();
  return specs;
}

const std::map<int, double>& NUKE_LEVEL_MULT() {
  static const std::map<int, double> mult{{1, 1.0}, {2, 2.0}, {3, 4.0}};
  return mult;
}

// Pass the base record: scaling an already scaled one multiplies it again. At level 3 the factor
// is 4, so the nuke's crater grows from 5 to 20 and its splash from 13 to 52, while fx_time only
// doubles to 2.2.
WeaponSpec nuke_scaled(const WeaponSpec& spec, int level) {
  const auto it = NUKE_LEVEL_MULT().find(level);
  const double m = it == NUKE_LEVEL_MULT().end() ? 1.0 : it->second;
  // Unknown levels count as factor 1, and a zero crater radius marks a record that does not scale.
  if (m == 1.0 || spec.crater_radius == 0.0) return spec;
  WeaponSpec s = spec;
  s.nuke_level = level;
  s.crater_radius *= m;
  s.splash_radius *= m;
  s.splash_z *= m;
  s.fx_size *= m;
  s.fx_light *= m;
  s.impact_swell *= m;
  // A bigger blast lasts somewhat longer and booms deeper.
  s.fx_time *= std::sqrt(m);
  s.launch_power *= std::sqrt(m);
  s.explode_rate /= std::pow(m, 0.25);
  return s;
}

std::pair<double, double> nuke_boom(int level, double distance) {
  double volume = NUKE_BOOM_VOLUME;
  // Below level 2 the volume falls in a straight line with distance down to the floor; from level
  // 2 on it ignores distance.
  if (level < 2) volume *= std::max(NUKE_BOOM_FLOOR, 1.0 - distance / NUKE_BOOM_RANGE);
  // A far blast is seen before it is heard.
  return {volume, distance / SOUND_SPEED};
}

}  // namespace qorvale
