#include "game/film/camerapath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "game/world/config_film.h"

namespace qorvale {
namespace {

constexpr double PI = std::numbers::pi;

Key key(double x, double y, double z, double h = 0.0, double p = 0.0) { return Key{{x, y, z}, h, p}; }

TEST(SplinePath, two_keys_give_one_span_with_exact_ends_and_clamping) {
  const Key a = key(1, 2, 3, 30, -10), b = key(1, 12, 3, 60, 20);
  const SplinePath path({a, b});
  ASSERT_EQ(path.samples().size(), std::size_t(SplinePath::SAMPLES + 1));
  EXPECT_NEAR(path.length(), 10.0, 1e-9);
  EXPECT_EQ(path.pose(0.0), (Pose{1, 2, 3, 30, -10}));
  EXPECT_EQ(path.pose(path.length()), (Pose{1, 12, 3, 60, 20}));
  EXPECT_EQ(path.pose(-5.0), path.pose(0.0));
  EXPECT_EQ(path.pose(path.length() + 5.0), path.pose(path.length()));
  EXPECT_EQ(path.pose(std::nan("")), path.pose(0.0));
  // Halfway along a straight, evenly keyed span is halfway in every component.
  const Pose mid = path.pose(5.0);
  EXPECT_NEAR(mid.y, 7.0, 1e-9);
  EXPECT_NEAR(mid.h, 45.0, 1e-6);
  EXPECT_NEAR(mid.p, 5.0, 1e-6);
}

TEST(SplinePath, passes_through_every_key_at_constant_speed) {
  const std::vector<Key> keys{key(0, 0, 10), key(20, 5, 12), key(30, 30, 10), key(0, 40, 20)};
  const SplinePath path(keys);
  const auto& samples = path.samples();
  ASSERT_EQ(samples.size(), std::size_t(3 * SplinePath::SAMPLES + 1));
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const Pose& at = samples[k * SplinePath::SAMPLES];
    EXPECT_EQ((std::array<double, 3>{at.x, at.y, at.z}), keys[k].pos) << k;
  }
  // Equal steps of s cover equal distances along the curve.
  const double step = path.length() / 200.0;
  for (int i = 0; i < 200; ++i) {
    const Pose a = path.pose(i * step), b = path.pose((i + 1) * step);
    const double d =
        std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y) + (b.z - a.z) * (b.z - a.z));
    EXPECT_NEAR(d, step, step * 0.02) << i;
  }
}

TEST(SplinePath, keys_within_a_centimetre_are_cleaned_away) {
  EXPECT_THROW(SplinePath({key(5, 5, 5)}), std::invalid_argument);
  try {
    SplinePath({key(5, 5, 5), key(5.005, 5, 5, 90), key(5, 5.009, 5, 0, 40)});
    ADD_FAILURE() << "coinciding keys made a path";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "keyframes coincide");
  }
  // The repeated key goes, turn and all: two keys remain, one span.
  const SplinePath path({key(0, 0, 0), key(0, 0, 0, 90, 30), key(0, 10, 0)});
  EXPECT_EQ(path.samples().size(), std::size_t(SplinePath::SAMPLES + 1));
  EXPECT_EQ(path.pose(0.0), (Pose{0, 0, 0, 0, 0}));
}

TEST(SplinePath, headings_turn_the_short_way_round) {
  const SplinePath path({key(0, 0, 0, 350), key(0, 10, 0, 10)});
  EXPECT_EQ(path.pose(path.length()).h, 370.0);
  const double mid = path.pose(path.length() / 2).h;
  EXPECT_GT(mid, 350.0);
  EXPECT_LT(mid, 370.0);
}

TEST(CameraPaths, unwrap_keeps_each_step_within_half_a_turn) {
  struct Case {
    std::vector<double> in, out;
  };
  const Case cases[] = {
      {{}, {}},
      {{350, 10}, {350, 370}},
      {{10, 350}, {10, -10}},
      {{0, 180}, {0, -180}},  // exactly half a turn reads as -180
      {{0, 540, 90}, {0, -180, -270}},
      {{-720, 0}, {-720, -720}},
  };
  for (const Case& c : cases) EXPECT_EQ(unwrap(c.in), c.out);
}

TEST(OrbitPath, circles_the_centre_facing_it) {
  const OrbitPath full({5, 5, 0}, 10, 10, PI / 2);
  EXPECT_NEAR(full.length(), 62.8318530718, 1e-9);
  const Pose start = full.pose(0.0);
  EXPECT_NEAR(start.x, 5.0, 1e-12);
  EXPECT_NEAR(start.y, 15.0, 1e-12);
  EXPECT_EQ(start.z, 10.0);
  EXPECT_NEAR(std::abs(start.h), 180.0, 1e-9);  // north of the centre, facing south
  EXPECT_NEAR(start.p, -45.0, 1e-12);           // down at the centre, 10 below over 10 out
  // A quarter of the way round counter-clockwise from north lies west, facing east.
  const Pose quarter = full.pose(full.length() / 4);
  EXPECT_NEAR(quarter.x, -5.0, 1e-9);
  EXPECT_NEAR(quarter.y, 5.0, 1e-9);
  EXPECT_NEAR(quarter.h, -90.0, 1e-9);
  EXPECT_EQ(full.pose(-3.0), start);
}

TEST(OrbitPath, a_negative_sweep_runs_clockwise_and_stops_at_its_end) {
  const OrbitPath cw({0, 0, 0}, 10, 0, 0.0, -PI / 2);
  EXPECT_NEAR(cw.length(), 5 * PI, 1e-12);
  EXPECT_LT(cw.pose(1.0).y, 0.0);  // from east, south first
  const Pose end = cw.pose(cw.length());
  EXPECT_NEAR(end.x, 0.0, 1e-9);
  EXPECT_NEAR(end.y, -10.0, 1e-9);
  EXPECT_EQ(cw.pose(cw.length() + 50.0), end);
  // A zero sweep stands still at its start.
  const OrbitPath none({0, 0, 0}, 10, 0, 0.0, 0.0);
  EXPECT_EQ(none.length(), 0.0);
  EXPECT_NEAR(none.pose(3.0).x, 10.0, 1e-12);
}

TEST(StillPath, holds_its_key_for_its_duration) {
  const StillPath still(key(1, 2, 3, 45, -20), 6.0);
  const CameraPath path(still);
  EXPECT_EQ(path.length(), 6.0);
  for (double s : {-1.0, 0.0, 3.0, 6.0, 99.0}) EXPECT_EQ(path.pose(s), (Pose{1, 2, 3, 45, -20})) << s;
}

TEST(CameraPaths, ramp_hour_sweeps_forward_across_midnight) {
  struct Case {
    double a, b, u, hour;
  };
  const Case cases[] = {
      {18, 6, 1, 30}, {6, 18, 0.5, 12}, {5, 5, 1, 29}, {22, 2, 0.5, 24}, {6, 18, -1, 6}, {6, 18, 2, 18},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(ramp_hour(c.a, c.b, c.u), c.hour) << c.a << " " << c.b << " " << c.u;
}

TEST(CameraPaths, advance_eases_in_cruises_and_brakes_onto_the_end) {
  const double speed = 10.0, length = 100.0, dt = 1.0 / 60.0;
  EXPECT_EQ(advance(5.0, 0.0, speed, length, dt), 5.0);
  // After the ease time and far from the end: full cruise.
  EXPECT_DOUBLE_EQ(advance(20.0, CINE_EASE_S + 1.0, speed, length, dt), 20.0 + speed * dt);
  // Halfway through the ease-in: half speed (smoothstep of one half).
  EXPECT_NEAR(advance(0.0, CINE_EASE_S / 2, speed, length, dt), 0.5 * speed * dt, 1e-12);
  // Inside the braking distance (8 m at 10 m/s) it slows, never below 0.12 of cruise.
  const double brake = speed * CINE_EASE_S * 0.5;
  double last = speed * dt;
  for (double left : {brake, brake * 0.6, brake * 0.3, brake * 0.1, 0.01, 0.0}) {
    const double s = length - left;
    // Read back as a difference near s = 100, a step carries rounding of about 1e-14.
    const double step = advance(s, 10.0, speed, length, dt) - s;
    EXPECT_LE(step, last + 1e-12) << left;
    EXPECT_GE(step, 0.12 * speed * dt - 1e-12) << left;
    last = step;
  }
  EXPECT_NEAR(last, 0.12 * speed * dt, 1e-12);
  // A slow flight still brakes over at least half a metre.
  EXPECT_LT(advance(99.6, 10.0, 0.2, 100.0, 1.0) - 99.6, 0.2);
}

}  // namespace
}  // namespace qorvale
