/*
 * Turns bytes into base64 text and back, carrying three bytes as four characters through one
 * 24-bit value. Both encoders end in the span overload, which cuts that value into 6-bit indexes
 * for the table; the decoder looks each character up in reverse and throws at the first that does
 * not fit, so a caller gets the whole result or none.
 */
#include "util/base64.h"

#include <stdexcept>

namespace util {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for '=' too, which is how the decoder notices padding standing where it does not
// belong.
int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // The bytes of "Man" make 0x4D616E, whose 6-bit pieces 19, 22, 5 and 46 give "TWFu".
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += ALPHABET[v >> 18];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
  const std::size_t rest = data.size() - i;
  // One byte left over gives two characters and "==", two give three and "=": "M" becomes
  // 0x4D0000, pieces 19 and 16, so "TQ==".
  if (rest) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (rest == 2) v |= std::uint32_t{data[i + 1]} << 8;
    out += ALPHABET[v >> 18];
    out += ALPHABET[(v >> 12) & 63];
    out += rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string base64_encode(std::string_view data) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
  return base64_encode(std::span<const std::uint8_t>(p, data.size()));
}

std::vector<std::uint8_t> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) throw std::invalid_argument("base64 text length is not a multiple of 4");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    // Padding counts in the last group alone and from its end, so the '=' in "TQ=A" is looked up
    // as a character and throws.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      // Padded places still shift in six zero bits, so the bytes below sit at the same positions
      // in every group.
      if (k >= 4 - static_cast<std::size_t>(pad)) {
        v <<= 6;
        continue;
      }
      const int d = value_of(text[i + k]);
      if (d < 0)
        throw std::invalid_argument(text[i + k] == '=' ? "misplaced base64 padding"
                                                       : "invalid base64 character");
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  }
  return out;
}

}  // namespace util
