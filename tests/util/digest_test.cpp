#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/crc32.h"
#include "util/sha1.h"

namespace {

// Expected values from Python's zlib.crc32 and hashlib.sha1.
TEST(Digest, crc32_matches_zlib_and_continues_across_pieces) {
  EXPECT_EQ(util::crc32(""), 0u);
  EXPECT_EQ(util::crc32("hello world"), 0x0d4a1185u);
  const std::string fox = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(util::crc32(fox), 0x414fa339u);
  EXPECT_EQ(util::crc32(fox.substr(10), util::crc32(fox.substr(0, 10))), 0x414fa339u);
  const std::vector<std::uint8_t> bytes(fox.begin(), fox.end());
  EXPECT_EQ(util::crc32(bytes), 0x414fa339u);
}

TEST(Digest, sha1_hex_and_incremental_digest_agree) {
  EXPECT_EQ(util::sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(util::sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  util::Sha1 h;
  h.update("a");
  EXPECT_EQ(h.hex_digest(), util::sha1_hex("a"));
  h.update("bc");  // still usable after a digest was taken
  EXPECT_EQ(h.hex_digest(), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
