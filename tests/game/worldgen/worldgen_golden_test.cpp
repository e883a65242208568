// Whole chunks and column queries pinned to digests recorded from the generator, so that
// speed work on it cannot move a single block of a saved world's ground.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "game/world/blocks.h"
#include "game/world/config.h"
#include "game/worldgen/noise.h"
#include "game/worldgen/worldgen.h"
#include "util/sha1.h"

using namespace qorvale;

namespace {

template <class T>
std::string digest(const std::vector<T>& v) {
  return util::sha1_hex(std::span(reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof(T)));
}

std::string chunk_digest(const ChunkCells& cells) {
  return util::sha1_hex(
      std::span(reinterpret_cast<const std::uint8_t*>(cells.ids.data()), sizeof(cells.ids)));
}

struct ChunkCase {
  std::int64_t seed;
  const char* archetype;
  std::int64_t cx, cy;
  const char* sha1;
};

// Several archetypes, both grammar sets, negative coordinates, mountains, coast and sea.
const ChunkCase CHUNKS[] = {
    {1, "earth_v1", 0, 0, "9b2cdad55bfc29235c41314e51db47af63ff25af"},
    {1, "earth_v1", -3, -5, "bc042fcf7fdd590f9d61051ef7354ea34d381255"},
    {1, "earth_v1", 40, -61, "2bc9ab2c1ba6f5dddb85d16d278ea956f8438e2e"},
    {4242, "earth_v1", -17, 9, "93a2ad339bb6285a5bde39d3695edb88f66eb966"},
    {77, "earth_v2", 13, -21, "0c7f099f76faadcc02bc48e8c8e9ec644f5ebd72"},
    {77, "earth_v2", -120, -88, "44afe534d029524aae779066e7d853b66663119e"},
    {77, "earth_v2", 55, 70, "c98a95066b3562f4049556fb77e01eaa09d7f8fc"},
    {-9, "earth_v2", -1, -1, "26cdefe0756f770629249309b14da92bef1dbe09"},
    {3, "dev_provinces", -200, 150, "f3549bf542726f88ebfcf28499f7ec2504b1d605"},
    {1, "earth_v1", -96, 236, "57866f9f130f90c3315dbba318392f5dec83f09a"},
    {77, "earth_v2", -232, -92, "76bab41a68d0c9433f8cd5545720a189b182f377"},
    {3, "dev_provinces", -96, 220, "35147338214bd37d7d9cdfaee9befb4168c3a572"},
    {3, "dev_provinces", 31, -7, "3c170b33ba1c7a49b3e17a3748f8f3ac5a8cba23"},
};

}  // namespace

TEST(WorldGenGolden, chunks_match_recorded_digests) {
  for (const ChunkCase& c : CHUNKS) {
    WorldGen g(c.seed, c.archetype);
    EXPECT_EQ(chunk_digest(*g.generate_chunk(c.cx, c.cy)), c.sha1)
        << c.archetype << " seed " << c.seed << " chunk " << c.cx << "," << c.cy;
  }
}

// The portable build of the column kernel, which machines without AVX2 run, gives the same
// chunks as the build this machine picks.
TEST(WorldGenGolden, portable_noise_kernel_matches_recorded_digests) {
  force_portable_noise(true);
  EXPECT_FALSE(noise_kernel_is_avx2());
  for (const ChunkCase& c : CHUNKS) {
    WorldGen g(c.seed, c.archetype);
    EXPECT_EQ(chunk_digest(*g.generate_chunk(c.cx, c.cy)), c.sha1)
        << c.archetype << " seed " << c.seed << " chunk " << c.cx << "," << c.cy;
  }
  force_portable_noise(false);
}

// The columns of the n x n square whose lowest corner is (x0, y0), column by column.
std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> square_columns(std::int64_t x0,
                                                                               std::int64_t y0,
                                                                               std::int64_t n) {
  std::vector<std::int64_t> xs, ys;
  for (std::int64_t i = 0; i < n; ++i)
    for (std::int64_t j = 0; j < n; ++j) {
      xs.push_back(x0 + i);
      ys.push_back(y0 + j);
    }
  return {xs, ys};
}

// A baked claim with its rivers and a flat one with dress lines off, both reaching into
// the chunk: claim blending, the claimed-cave guard and the dress blend all take part.
TEST(WorldGenGolden, claimed_chunks_match_recorded_digests) {
  WorldGen g(4242, "earth_v2");
  ClaimList claims;
  {
    // A snapshot of the live ground with its rivers, over a 24 x 24 rectangle.
    const std::int64_t x0 = -20, y0 = -20, side = 24, apron = 8, n = side + 2 * apron;
    const auto [xs, ys] = square_columns(x0 - apron, y0 - apron, n);
    const ColumnInfo ci = g.column_info(xs, ys);
    std::vector<std::uint8_t> river;
    for (double r : g.river_field(xs, ys))
      river.push_back(static_cast<std::uint8_t>(std::nearbyint(std::clamp(r, 0.0, 1.0) * 255)));
    claims.emplace_back("baked", x0, y0, side, side, apron, std::array<std::int64_t, 2>{n, n}, ci.height,
                        ci.biome, river);
  }
  const std::int64_t w = 12, h = 12, apron = 10, nx = w + 2 * apron, ny = h + 2 * apron;
  const auto n = static_cast<std::size_t>(nx * ny);
  claims.emplace_back("flat", 30, -40, w, h, apron, std::array<std::int64_t, 2>{nx, ny},
                      std::vector<std::int32_t>(n, 120), std::vector<BiomeId>(n, PLAINS),
                      std::vector<std::uint8_t>(n, 0), WORLD_H, "",
                      std::array<std::int32_t, 3>{DRESS_OFF, DRESS_OFF, DRESS_OFF});
  g.set_claims(std::move(claims));
  const std::pair<std::int64_t, std::int64_t> keys[] = {{-1, -1}, {0, 0}, {-2, 0}, {2, -3}};
  const char* expected[] = {
      "82415e2d5bea84a70f0a2468756ab12008e5d158", "8ccfe782cd36b25f31d696037c7cdcefafefea93",
      "ceefb003186abb710c7ebdf45cc1fcde9567f70a", "b37328b59f4c5358fea1edbcfa8ba7468e51e2d3"};
  for (std::size_t i = 0; i < std::size(keys); ++i)
    EXPECT_EQ(chunk_digest(*g.generate_chunk(keys[i].first, keys[i].second)), expected[i])
        << "chunk " << keys[i].first << "," << keys[i].second;
}

TEST(WorldGenGolden, column_queries_match_recorded_digests) {
  std::vector<std::int64_t> xs, ys;
  for (int i = 0; i < 48; ++i)
    for (int j = 0; j < 48; ++j) {
      xs.push_back(-700 + 31 * i);
      ys.push_back(500 - 29 * j);
    }
  struct Case {
    std::int64_t seed;
    const char* archetype;
    const char *height, *biome, *river, *province;
  } cases[] = {
      {1, "earth_v1", "c1ffc7fac04820edf26c91e33f8d0125e1c630b5", "256b22b25e245d4ec5a24c2403932e36996858bb",
       "58ba177030b8863fd52327c1aabb4747a99dfffe",
       "6ea855a3bb556a478092b9bbf91cd4d25776b1dfc8e53401245f1fd28c304e5b51b89664c58f2764"},
      {77, "earth_v2", "7e2aa79299bd26a5a527080b809733cdb7cf55c5", "2084b613f913a2c8c9f9166668c10c0589dbfa97",
       "9d795e94b894acf0ce27124114614219b63b41b6",
       "6ea855a3bb556a478092b9bbf91cd4d25776b1dfc8e53401245f1fd28c304e5b51b89664c58f2764"},
      {3, "dev_provinces", "753997eb5e98a4ffcf7230c03f282d3824d6338a",
       "01d4575ba059c72f163ce43adc92e6ef816ae1de", "04bd2e4c192862c26c7b33e2db557ccc7b75b446",
       "1d654aa8982f49520acdf5ece49136af4f7b07d4f792459bb0bf3072d0adfa2b782d06d7606ba7d6"},
  };
  for (const Case& c : cases) {
    WorldGen g(c.seed, c.archetype);
    const ColumnInfo ci = g.column_info(xs, ys);
    const ProvinceField pf = g.province_field(xs, ys);
    EXPECT_EQ(digest(ci.height), c.height) << c.archetype;
    EXPECT_EQ(digest(ci.biome), c.biome) << c.archetype;
    EXPECT_EQ(digest(g.river_field(xs, ys)), c.river) << c.archetype;
    EXPECT_EQ(digest(pf.id) + digest(pf.weight), c.province) << c.archetype;
  }
}

namespace {

// One digest over a block of chunks, each fed whole in turn.
std::string block_digest(const WorldGen& g, std::int64_t cx0, std::int64_t cy0, int n) {
  util::Sha1 sha;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const auto cells = g.generate_chunk(cx0 + i, cy0 + j);
      sha.update(std::span(reinterpret_cast<const std::uint8_t*>(cells->ids.data()), sizeof(cells->ids)));
    }
  return sha.hex_digest();
}

// Two claims that pave: a snapshot of the live ground paved in a street grid (mixed
// paved and bare columns), and a flat pad below sea level, half paved, whose unpaved
// half is a guarded claimed column.
ClaimList paved_claims(const WorldGen& g) {
  ClaimList claims;
  const BlockId asphalt = block_id("asphalt"), concrete = block_id("concrete");
  {
    const std::int64_t x0 = -40, y0 = 8, side = 40, apron = 8, n = side + 2 * apron;
    const auto [xs, ys] = square_columns(x0 - apron, y0 - apron, n);
    const ColumnInfo ci = g.column_info(xs, ys);
    std::vector<BlockId> surface(xs.size(), AIR);
    for (std::size_t q = 0; q < xs.size(); ++q)
      if (xs[q] % 7 == 0 || ys[q] % 5 == 0) surface[q] = (xs[q] + ys[q]) % 2 ? asphalt : concrete;
    claims.emplace_back("street", x0, y0, side, side, apron, std::array<std::int64_t, 2>{n, n}, ci.height,
                        ci.biome, std::vector<std::uint8_t>(xs.size(), 0), WORLD_H, "", std::nullopt,
                        surface);
  }
  const std::int64_t x0 = 20, y0 = 20, w = 30, h = 20, apron = 10, nx = w + 2 * apron, ny = h + 2 * apron;
  const auto n = static_cast<std::size_t>(nx * ny);
  std::vector<BlockId> surface(n, AIR);
  for (std::size_t q = 0; q < n; ++q)
    if (static_cast<std::int64_t>(q) / ny < nx / 2) surface[q] = concrete;
  claims.emplace_back("pad", x0, y0, w, h, apron, std::array<std::int64_t, 2>{nx, ny},
                      std::vector<std::int32_t>(n, 110), std::vector<BiomeId>(n, PLAINS),
                      std::vector<std::uint8_t>(n, 0), WORLD_H, "", std::nullopt, surface);
  return claims;
}

}  // namespace

// Blocks of whole chunks, recorded before the cave and ore passes learned to skip the cells
// whose noise cannot change them: mountains (tall cave ranges), lowland and sea, and the
// paved and guarded claim columns.
TEST(WorldGenGolden, chunk_blocks_match_recorded_digests) {
  struct Case {
    std::int64_t seed;
    const char* archetype;
    std::int64_t cx0, cy0;
    const char* sha1;
  } cases[] = {
      {1, "earth_v1", -6, -6, "3e2280ce7bcef514970a287564c8090b821440ba"},
      {2024, "earth_v1", 30, -45, "b963de20445f44ca5dbd6af78357e37c81f572b2"},
      {77, "earth_v2", -60, 25, "7eacdddc9bcc7ac5bfff092d16d66fe3a780da12"},
      {3, "dev_provinces", 12, 12, "ead0b6878f354fd1513ccafabdb7a5f5d4adec4c"},
  };
  for (const Case& c : cases) {
    WorldGen g(c.seed, c.archetype);
    EXPECT_EQ(block_digest(g, c.cx0, c.cy0, 4), c.sha1) << c.archetype << " seed " << c.seed;
  }
  WorldGen g(4242, "earth_v2");
  g.set_claims(paved_claims(g));
  EXPECT_EQ(block_digest(g, -4, -1, 4), "41bce05c0eccde944e9c73a35836b9ba36c25ce0") << "street claim";
  EXPECT_EQ(block_digest(g, 0, 0, 4), "ea1063fee1e0dccbbc9ded93bca513a0caddd7ac") << "pad claim";
}

// The fast path against the rules evaluated cell by cell over the whole cave and ore
// ranges, on the paved and guarded claim columns and on open ground.
TEST(WorldGenGolden, fast_path_matches_literal_rules_on_claims) {
  WorldGen g(4242, "earth_v2");
  g.set_claims(paved_claims(g));
  const std::pair<std::int64_t, std::int64_t> keys[] = {{-3, 0}, {-2, 1}, {-1, 2}, {1, 1},
                                                        {2, 2},  {3, 1},  {6, 6}};
  for (auto [cx, cy] : keys) {
    const auto fast = g.generate_chunk(cx, cy), slow = g.generate_chunk_literal(cx, cy);
    EXPECT_EQ(chunk_digest(*fast), chunk_digest(*slow)) << "chunk " << cx << "," << cy;
  }
}
