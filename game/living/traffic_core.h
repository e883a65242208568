#pragma once

// The headless half of road traffic: the district asset, the signal timeline and the
// car-following law (the Intelligent Driver Model). Pure functions of their inputs: no scene,
// no sound, no randomness. Units are blocks and seconds.

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qorvale {

// A district asset that cannot be used; what() says what is wrong with it.
class TrafficAssetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LanePoint2 {
  double x = 0.0, y = 0.0;
};

struct Lane {
  // Ids, edges and directions may be numbers in the file; these are their texts.
  std::string id, edge, dir;
  std::string group;  // edge + ":" + dir
  long long i = 0;
  std::vector<LanePoint2> poly;
  std::vector<double> cum;  // arclength at each vertex, first 0
  double len = 0.0;
  double v0 = 0.0;
  std::string cls;
  std::optional<std::string> name;
  bool blocked = false;
};

struct Link {
  std::vector<std::string> out;
  double exit = 0.0;
};

struct Approach {
  std::string group;
  std::vector<std::string> lanes;
  double back = 0.0;
  LanePoint2 stop;
};

struct SignalPlan {
  std::string node;
  double cycle = 60.0, offset = 0.0, green_a = 0.0, green_b = 0.0, yellow = 0.0, allred = 0.0;
  std::vector<Approach> approaches;
};

struct FurnitureSite {
  double x = 0.0, y = 0.0, h = 0.0;
};

struct DistrictAsset {
  double scale = 1.0;
  std::array<double, 3> anchor{0.0, 0.0, 0.0};
  std::array<double, 4> window{0.0, 0.0, 0.0, 0.0};
  std::vector<Lane> lanes;
  std::map<std::string, Link> links;
  std::vector<SignalPlan> signals;
  // In the asset's order.
  std::vector<std::pair<std::string, std::vector<FurnitureSite>>> furniture;
  std::unordered_map<std::string, std::size_t> lane_map;

  const Lane* lane(const std::string& id) const {
    const auto it = lane_map.find(id);
    return it == lane_map.end() ? nullptr : &lanes[it->second];
  }
};

struct IdmParams {
  double a = 0.0, b = 0.0, bmax = 0.0, s0 = 0.0, T = 1.1;
};

struct Car {
  std::string lane;
  double s = 0.0;
  double v = 0.0;
  bool committed = false;
};

struct LanePoint {
  double x = 0.0, y = 0.0, heading = 0.0;
};

// Signal states: green, yellow, red.
inline constexpr char GREEN = 'g', YELLOW = 'y', RED = 'r';

// Reads and checks the asset; a file that is missing or unreadable, is not JSON, lacks a
// required key or holds an unusable value throws TrafficAssetError.
DistrictAsset load_asset(const std::filesystem::path& path);
// The same from JSON text.
DistrictAsset parse_asset(const std::string& text);

IdmParams params(double scale);
LanePoint lane_point(const Lane& lane, double s);
char group_state(const SignalPlan& plan, const std::string& group, double t);
char approach_state(const SignalPlan& plan, const Approach& approach, double t);
double idm_accel(double v, double v0, double gap, double closing, const IdmParams& p);
bool can_stop(double v, double dist, const IdmParams& p);
double step_car(Car& car, double dt, const IdmParams& p, double v0,
                std::optional<double> stop_s = std::nullopt, char light = GREEN,
                std::optional<double> lead_gap = std::nullopt, double lead_v = 0.0);

}  // namespace qorvale
