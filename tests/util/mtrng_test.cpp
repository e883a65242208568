#include "util/mtrng.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(MtRng, is_the_standard_twister_under_our_conversions) {
  // The standard's check value: the 10000th output of the default-seeded engine.
  util::MtRng rng(5489u);
  std::uint32_t v = 0;
  for (int i = 0; i < 10000; ++i) v = rng.next();
  EXPECT_EQ(v, 4123659995u);

  util::MtRng a(101), b(101);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(a.uniform(), b.uniform());
}

TEST(MtRng, draws_stay_within_their_ranges) {
  util::MtRng rng(7);
  std::set<std::int64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const double u = rng.uniform();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    const double w = rng.uniform(-0.5, 0.5);
    ASSERT_GE(w, -0.5);
    ASSERT_LT(w, 0.5);
    const auto k = rng.randint(2, 5);
    ASSERT_GE(k, 2);
    ASSERT_LE(k, 5);
    seen.insert(k);
    ASSERT_EQ(rng.randint(3, 3), 3);
  }
  EXPECT_EQ(seen, (std::set<std::int64_t>{2, 3, 4, 5})) << "both ends are reached";
  const auto big = rng.randint(0, (std::int64_t(1) << 40));
  EXPECT_LE(big, std::int64_t(1) << 40);
}

}  // namespace
