#include "game/living/sanctuary.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "util/console.h"

namespace qorvale {

namespace {

// A stored coordinate as stored; absent for anything that is not a finite number in the
// range of a cell.
std::optional<double> stored_coordinate(const util::Json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d) || std::abs(d) >= double(std::numeric_limits<int>::max())) return std::nullopt;
  return d;
}

// The cell a listed banner stands for: its numbers truncated toward zero, as `add` converts
// the cell it is given.
bool stands_for(const Sanctuary::Place& b, const Sanctuary::Cell& cell) {
  for (int i = 0; i < 3; ++i)
    if (static_cast<int>(std::trunc(b[i])) != cell[i]) return false;
  return true;
}

// A whole number goes back into the meta as an integer, a fraction as it was read.
util::Json coordinate_json(double d) {
  if (d == std::trunc(d)) return static_cast<long long>(d);
  return d;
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
    std::optional<double> x, y, z;
    if (e.is_array() && e.size() == 3) {
      x = stored_coordinate(e[0]);
      y = stored_coordinate(e[1]);
      z = stored_coordinate(e[2]);
    }
    if (!x || !y || !z) {
      util::say(fmt::format("[animals] skipped a sanctuary banner that is not three numbers: {}", e.dump()));
      continue;
    }
    banners.push_back({*x, *y, *z});
  }
}

void Sanctuary::add(const Cell& pos) {
  if (std::none_of(banners.begin(), banners.end(), [&](const Place& b) { return stands_for(b, pos); }))
    banners.push_back({double(pos[0]), double(pos[1]), double(pos[2])});
  if (_peers.flash) _peers.flash("sanctuary claimed \u2014 lead friends here");
}

void Sanctuary::remove(const Cell& pos) {
  // Residents are released by their home, whether or not the cell was listed: homes at the
  // cell's centre and at the centre of each banner that leaves with it.
  std::vector<Point2> centres{{pos[0] + 0.5, pos[1] + 0.5}};
  std::erase_if(banners, [&](const Place& b) {
    if (!stands_for(b, pos)) return false;
    centres.push_back({b[0] + 0.5, b[1] + 0.5});
    return true;
  });
  if (!_peers.tamed_animals) return;
  for (const auto& a : _peers.tamed_animals())
    for (const Point2& c : centres)
      if (a->home && std::hypot((*a->home)[0] - c[0], (*a->home)[1] - c[1]) < 1.0) a->home.reset();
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
  for (const auto& b : banners)
    out.push_back({coordinate_json(b[0]), coordinate_json(b[1]), coordinate_json(b[2])});
  return out;
}

}  // namespace qorvale
