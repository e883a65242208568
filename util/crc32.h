#pragma once
// CRC-32 (the zlib / ZIP polynomial), as Python's zlib.crc32 computes it.
#include <cstdint>
#include <span>
#include <string_view>

namespace util {

// `crc` continues an earlier checksum, so data can be fed in pieces.
std::uint32_t crc32(std::span<const std::uint8_t> data, std::uint32_t crc = 0);
std::uint32_t crc32(std::string_view text, std::uint32_t crc = 0);

}  // namespace util
