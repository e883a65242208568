/*
 * Computes the checksum with zlib's crc32_z, which takes a size_t length, so large data needs no
 * splitting; text is viewed as bytes first.
 */
#include "util/crc32.h"

#include <zlib.h>

namespace util {

std::uint32_t crc32(std::span<const std::uint8_t> data, std::uint32_t crc) {
  return static_cast<std::uint32_t>(::crc32_z(crc, data.data(), data.size()));
}

std::uint32_t crc32(std::string_view text, std::uint32_t crc) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  return crc32(std::span<const std::uint8_t>(p, text.size()), crc);
}

}  // namespace util
