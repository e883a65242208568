#pragma once

// What one world start carries from row to row: its arguments, then what the early rows
// work out for the later ones (the arrival, the saved pose).

#include <glm/glm.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "game/world/savelock.h"

namespace qorvale {

struct WorldStart {
  std::string name;
  bool new_world = false;
  std::optional<long long> seed;  // the menu's seed field
  std::optional<std::string> archetype;
  std::optional<Lock> lock;  // the save's lock when the caller already holds it

  // The player's pose as the save left it, when it holds a usable one (never for a new world).
  std::optional<nlohmann::ordered_json> saved_pose;
  glm::dvec3 arrival{0.0};
  double heading = 135.0;
  bool exact = false;  // a saved pose or the home beacon: the loading gate keeps its height
};

// A number of a meta object, or `fallback` when it is missing or not a finite number.
double json_number(const nlohmann::ordered_json& object, const char* key, double fallback);

}  // namespace qorvale
