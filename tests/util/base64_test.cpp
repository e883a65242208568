/*
 * Runs fixed byte and text pairs through the base64 encoder and decoder, then feeds the decoder
 * malformed texts that must throw.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(Base64, encodes_like_python_and_decodes_back) {
  // Expected texts from Python's base64.b64encode.
  struct Case {
    std::string bytes, text;
  };
  // Lengths 0 to 6 give each remainder modulo 3, so two, one and no '=' occur; the last row needs
  // '+' and '/'.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfa\xfb\xfc\xfd\xfe\xff", "+vv8/f7/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::base64_encode(c.bytes), c.text);
    const auto back = util::base64_decode(c.text);
    EXPECT_EQ(std::string(back.begin(), back.end()), c.bytes) << c.text;
  }
}

TEST(Base64, malformed_text_is_refused) {
  // Wrong padding, a foreign character, a space and data after the padding.
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v!A==", "Zg==Zg==", "=Zg=", "Zm 9v"})
    EXPECT_THROW(util::base64_decode(bad), std::invalid_argument) << bad;
}

}  // namespace
