// Deterministic mutation fuzzing of the files that people the world: a traffic district and
// the save's interiors registry (its index and a building's rooms). Each mutation is refused
// or read into lanes, signals and rooms whose every position the game computes is finite.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "game/living/interiors.h"
#include "game/living/traffic.h"
#include "game/living/traffic_core.h"
#include "game/world/world_test_fixture.h"
#include "tests/support/fuzz_mutator.h"
#include "util/fs.h"
#include "util/json.h"

namespace qorvale::testing {
namespace {

namespace fs = std::filesystem;

// A fixed seed repeats the same mutations on each run, so a failing case can be reproduced.
constexpr std::uint32_t LIVING_SEED = 20261220;

class HostileLivingFiles : public WorldTest {};

TEST_F(HostileLivingFiles, mutated_districts_are_refused_or_drive_cars_on_finite_lanes) {
  // A small but complete district: one incoming lane whose link leads to two others, a signal over
  // it and a lamp. Only "in:f" has a link, so the other two lanes have no way onward listed.
  const Bytes seed = R"({"frame": {"scale": 1.0}, "anchor": {"x": 100, "y": 200, "z": 50},
    "window": [-100, -100, 100, 100],
    "links": {"in:f": {"out": ["east:f", "north:f"], "exit": 2.5}},
    "signals": [{"node": 7, "cycle": 60, "offset": 5, "green_a": 25, "green_b": 20, "yellow": 3, "allred": 2,
                 "approaches": [{"group": "in:f", "lanes": ["in0"], "back": 30, "stop": [-5, 1.5]}]}],
    "furniture": {"lamp": [{"x": 3, "y": 4, "h": 90}]},
    "lanes": [{"id": "in0", "edge": "in", "dir": "f", "i": 0, "poly": [[-40, 1.5], [-5, 1.5]], "len": 35, "v0": 10,
               "class": "primary", "name": "High St"},
              {"id": "e0", "edge": "east", "dir": "f", "i": 0, "poly": [[5, 1.5], [40, 1.5]], "len": 35, "v0": 12,
               "class": "secondary"},
              {"id": "n0", "edge": "north", "dir": "f", "i": 0, "poly": [[-1.5, 5], [-1.5, 20], [-3, 40]],
               "len": 35.03, "v0": 8, "class": "residential", "blocked": false}]})";
  // The unharmed text must parse in full; otherwise the mutations would only exercise refusals.
  ASSERT_EQ(parse_asset(seed).lanes.size(), 3u);
  Mutator mutate(LIVING_SEED);
  int driven = 0;
  for (int i = 0; i < 1500; ++i) {
    // Odd cases damage the raw bytes and may break the syntax. Even cases change the parsed value
    // and write it out again, so the text stays well-formed and the damage reaches the checks
    // behind the JSON parser.
    const Bytes text = i % 2 ? mutate(seed) : util::dumps(mutate_value(util::loads(seed), mutate), 1);
    refuse_or_accept(
        [&] {
          // Parsing happens inside the lambda, so a refusal is met by refuse_or_accept and not by
          // the test body.
          const DistrictAsset asset = parse_asset(text);
          const Junctions junctions(asset);
          const IdmParams p = params(asset.scale);
          for (const Lane& lane : asset.lanes) {
            // Samples both ends, the middle and 5 beyond either end, since a position may run past
            // the lane.
            for (const double s : {0.0, lane.len / 2.0, lane.len, -5.0, lane.len + 5.0}) {
              const LanePoint at = lane_point(lane, s);
              // A fatal assertion returns from the lambda only; the loop goes on to the next case.
              // The text is printed so the failing input can be read.
              ASSERT_TRUE(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.heading)) << text;
            }
            VisibleCar car(static_cast<std::uint32_t>(i));
            car.sim.lane = lane.id;
            // Null means there is no lane to turn into, and the sweep is skipped. Where there is
            // one, the sweep is planned before _sweep_u is asked about the same car.
            if (const Lane* next = junctions._next_lane(car, lane)) {
              junctions._plan_sweep(car, lane, *next);
              (void)junctions._sweep_u(car);
            }
            for (int step = 0; step < 5; ++step) {
              (void)step_car(car.sim, 0.1, p, lane.v0);
              ASSERT_TRUE(std::isfinite(car.sim.s) && std::isfinite(car.sim.v)) << text;
            }
            // Counts lanes, not cases: a district that keeps its three lanes adds three.
            ++driven;
          }
          for (const SignalPlan& plan : asset.signals)
            for (const double t : {0.0, 17.5, 1e6})
              for (const Approach& a : plan.approaches) (void)approach_state(plan, a, t);
        },
        text);
  }
  RecordProperty("lanes_driven", driven);
  // Without this the test would pass even if every mutation were refused.
  EXPECT_GT(driven, 0);
}

TEST_F(HostileLivingFiles, mutated_interiors_registries_are_skipped_or_give_finite_rooms) {
  const fs::path reg = world_dir() / "interiors";
  const Bytes index =
      R"({"version": 1, "buildings": {"b": {"bbox": [[0, 0, 1], [80, 31, 12]], "label": "Row"},
      "c": {"bbox": [[100, 0, 1], [120, 31, 12]], "label": "Corner"}}})";
  // The first room leaves out "box" and the second gives one, so mutations start from both forms.
  const Bytes shard = R"({"rooms": [
      {"room": "den", "anchor": [2, 2, 1], "doors": [[6, 15, 1]], "gate": "door", "label": "study", "rot": 0},
      {"room": "den", "anchor": [13, 2, 1], "doors": [[17, 15, 1]], "gate": "always", "box": [9, 13, 5], "rot": 2}]})";
  fs::create_directories(reg);
  util::atomic_write(reg / "index.json", std::string_view(index), false);
  util::atomic_write(reg / "b.json", std::string_view(shard), false);
  util::atomic_write(reg / "c.json", std::string_view(shard), false);
  {
    // Proves the files good before any damage; the scope ends this registry before they are
    // overwritten.
    InteriorRegistry sound(world_dir());
    ASSERT_EQ(sound.rooms("b").size(), 2u);
  }
  // Another seed gives this test its own run of mutations.
  Mutator mutate(LIVING_SEED + 1);
  int rooms = 0;
  for (int i = 0; i < 1200; ++i) {
    // Half the cases damage the index, half a building's rooms.
    const Bytes& seed = i % 4 < 2 ? index : shard;
    // The remainders of i by 4 pair up the choices: 0 and 1 damage the index, 2 and 3 the rooms,
    // with the odd ones at byte level.
    const Bytes text = i % 2 ? mutate(seed) : util::dumps(mutate_value(util::loads(seed), mutate), 1);
    // Both files are written in each case, one damaged and one whole, so damage from the case
    // before cannot linger.
    util::atomic_write(reg / "index.json", std::string_view(i % 4 < 2 ? text : index), false);
    util::atomic_write(reg / "b.json", std::string_view(i % 4 < 2 ? shard : text), false);
    refuse_or_accept(
        [&] {
          InteriorRegistry registry(world_dir());
          // In the undamaged index the first point lies in "b" and the second in "c".
          for (const auto& [x, y, z] : {std::tuple{5.0, 5.0, 2.0}, std::tuple{110.0, 3.0, 4.0}})
            (void)registry.building_at(x, y, z);
          for (const Building& b : registry.buildings()) {
            for (const RoomRecord& r : registry.rooms(b.key)) {
              RoomInstance room(b.key, r);
              // The eye follows the anchor as read, so a mutated anchor carries it along.
              const glm::dvec3 eye{r.anchor[0] + 1.0, r.anchor[1] + 1.0, r.anchor[2] + 1.6};
              (void)room.inside(eye);
              (void)room.near(eye);
              // Only NaN fails here. It compares false with any number, while an infinite distance
              // can still be ordered.
              ASSERT_FALSE(std::isnan(room.door_dist2(eye))) << text;
              ++rooms;
            }
          }
        },
        text);
  }
  RecordProperty("rooms_read", rooms);
  EXPECT_GT(rooms, 0);
}

}  // namespace
}  // namespace qorvale::testing
