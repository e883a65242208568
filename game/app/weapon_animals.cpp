/*
 * Presents animals to the weapons as WeaponTargets. Each query asks the callback for the manager,
 * wraps what it finds and returns raw pointers that the link owns. Both queries empty the same
 * list first, so either one invalidates the pointers from the other; disturb leaves them valid.
 */
#include "game/app/weapon_animals.h"

#include "game/living/animal.h"
#include "game/living/animals.h"

namespace qorvale {

// Shares ownership of the animal, so it stays readable even if the manager drops it meanwhile.
class WeaponAnimalsLink::Target final : public WeaponTarget {
 public:
  explicit Target(std::shared_ptr<Animal> a) : _a(std::move(a)) {}
  std::string species() const override { return _a->species; }
  std::string behaviour() const override { return _a->cls; }
  glm::dvec3 feet() const override { return {_a->pos[0], _a->pos[1], _a->z}; }
  bool apply_damage(double amount, const glm::dvec2& source) override {
    return _a->apply_damage(amount, {source.x, source.y});
  }
  void launch_from(const glm::dvec2& blast, double strength) override {
    _a->launch_from({blast.x, blast.y}, strength);
  }

 private:
  std::shared_ptr<Animal> _a;
};

WeaponAnimalsLink::WeaponAnimalsLink(std::function<AnimalManager*()> manager)
    : _manager(std::move(manager)) {}
// Defined here because destroying the target list needs the complete Target type.
WeaponAnimalsLink::~WeaponAnimalsLink() = default;

std::pair<WeaponTarget*, double> WeaponAnimalsLink::nearest_on_ray(const glm::dvec3& origin,
                                                                   const glm::dvec3& dir, double t_max) {
  _targets.clear();
  AnimalManager* m = _manager();
  if (!m) return {nullptr, t_max};
  auto [a, t] = m->nearest_on_ray(origin, dir, t_max);
  if (!a) return {nullptr, t};
  _targets.push_back(std::make_unique<Target>(std::move(a)));
  return {_targets.back().get(), t};
}

std::vector<WeaponTarget*> WeaponAnimalsLink::all() {
  _targets.clear();
  std::vector<WeaponTarget*> out;
  if (AnimalManager* m = _manager()) {
    for (const auto& a : m->animals()) {
      _targets.push_back(std::make_unique<Target>(a));
      // Growing the list moves the owning pointers, not the Targets, so pointers already collected
      // stay valid.
      out.push_back(_targets.back().get());
    }
  }
  return out;
}

void WeaponAnimalsLink::disturb(const glm::dvec2& pos, double radius) {
  if (AnimalManager* m = _manager()) m->disturb({pos.x, pos.y}, radius);
}

}  // namespace qorvale
