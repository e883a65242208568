#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding), as Python's base64.b64encode writes it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace util {

std::string base64_encode(std::span<const std::uint8_t> data);
std::string base64_encode(std::string_view data);
// Strict: throws std::invalid_argument for a character outside the alphabet, misplaced
// or missing padding, or a length that is not a multiple of 4.
std::vector<std::uint8_t> base64_decode(std::string_view text);

}  // namespace util
