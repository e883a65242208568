#include "game/living/sanctuary.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "util/console.h"

namespace qorvale {

namespace {

// A stored coordinate truncated toward zero, as `add` converts it; absent for anything that
// is not a finite number in the range of a cell.
std::optional<int> cell_coordinate(const util::Json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d) || std::abs(d) >= double(std::numeric_limits<int>::max())) return std::nullopt;
  return static_cast<int>(std::trunc(d));
}

}  // namespace

Sanctuary::Sanctuary(SanctuaryPeers peers, const std::optional<util::Json>& stored)
    : _peers(std::move(peers)) {
  if (!stored) return;
  if (!stored->is_array()) {
    util::say("[animals] the world meta's banners are not a list; no sanctuary banner was read");
    return;
  }
  for (const auto& e : *stored) {
    std::optional<int> x, y, z;
    if (e.is_array() && e.size() == 3) {
      x = cell_coordinate(e[0]);
      y = cell_coordinate(e[1]);
      z = cell_coordinate(e[2]);
    }
    if (!x || !y || !z) {
      util::say(fmt::format("[animals] skipped a sanctuary banner that is not three numbers: {}", e.dump()));
      continue;
    }
    banners.push_back({*x, *y, *z});
  }
}

void Sanctuary::add(const Cell& pos) {
  if (std::find(banners.begin(), banners.end(), pos) == banners.end()) banners.push_back(pos);
  if (_peers.flash) _peers.flash("sanctuary claimed \u2014 lead friends here");
}

void Sanctuary::remove(const Cell& pos) {
  std::erase(banners, pos);
  if (!_peers.tamed_animals) return;
  // Residents are released by their home, whether or not the cell was listed.
  const double cx = pos[0] + 0.5, cy = pos[1] + 0.5;
  for (const auto& a : _peers.tamed_animals())
    if (a->home && std::hypot((*a->home)[0] - cx, (*a->home)[1] - cy) < 1.0) a->home.reset();
}

std::optional<Point2> Sanctuary::claim_at(double x, double y) const {
  for (const auto& b : banners) {
    const double cx = b[0] + 0.5, cy = b[1] + 0.5;
    if (std::hypot(x - cx, y - cy) <= RADIUS) return Point2{cx, cy};
  }
  return std::nullopt;
}

util::Json Sanctuary::meta() const {
  util::Json out = util::Json::array();
  for (const auto& b : banners) out.push_back({b[0], b[1], b[2]});
  return out;
}

}  // namespace qorvale
