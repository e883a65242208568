#pragma once

// Sanctuary banners: the banner cells of the open world, which banner claims a point, and the
// release of a removed banner's residents. The list comes from and goes back to the world
// meta's "banners". Plain state, main thread only.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/living/animal.h"
#include "util/json.h"

namespace qorvale {

struct SanctuaryPeers {
  std::function<void(const std::string&)> flash;                        // empty: no HUD
  std::function<std::vector<std::shared_ptr<Animal>>()> tamed_animals;  // empty: no animals
};

class Sanctuary {
 public:
  using Cell = std::array<int, 3>;
  // A listed banner: a cell, or the numbers the world meta stored for it, which may be
  // fractions.
  using Place = std::array<double, 3>;
  static constexpr double RADIUS = 24.0;

  // `banners`: the meta's list, absent when the key is.
  Sanctuary(SanctuaryPeers peers, const std::optional<util::Json>& banners);

  // A listed banner stands for the cell its numbers truncate to: that cell is not listed
  // again, and removing it removes the banner.
  void add(const Cell& pos);
  void remove(const Cell& pos);
  // The centre of the first banner, in list order, within RADIUS of the point (boundary
  // included).
  std::optional<Point2> claim_at(double x, double y) const;
  util::Json meta() const;

  std::vector<Place> banners;

 private:
  SanctuaryPeers _peers;
};

}  // namespace qorvale
