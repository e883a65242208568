#pragma once

// The animals as the weapons see them: the open world's animal manager, read at each call so
// that weapons built before it (and across a world switch) always reach the current one.

#include <functional>
#include <memory>
#include <vector>

#include "game/player/weapons.h"

namespace qorvale {

class Animal;
class AnimalManager;

class WeaponAnimalsLink final : public WeaponAnimals {
 public:
  explicit WeaponAnimalsLink(std::function<AnimalManager*()> manager);
  ~WeaponAnimalsLink() override;

  std::pair<WeaponTarget*, double> nearest_on_ray(const glm::dvec3& origin, const glm::dvec3& dir,
                                                  double t_max) override;
  // A copy of the list: a splash may kill while it walks.
  std::vector<WeaponTarget*> all() override;
  void disturb(const glm::dvec2& pos, double radius) override;

 private:
  class Target;
  std::function<AnimalManager*()> _manager;
  // The targets handed out by the last call, kept alive until the next one.
  std::vector<std::unique_ptr<Target>> _targets;
};

}  // namespace qorvale
