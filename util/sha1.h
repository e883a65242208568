#pragma once
// SHA-1 digests as lower-case hex text (Python's hashlib.sha1().hexdigest()).
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace util {

std::string sha1_hex(std::span<const std::uint8_t> data);
std::string sha1_hex(std::string_view text);

// Incremental form, for a fingerprint fed from many inputs.
class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(Sha1&&) noexcept;
  Sha1& operator=(Sha1&&) noexcept;

  Sha1& update(std::span<const std::uint8_t> data);
  Sha1& update(std::string_view text);
  // The digest of everything fed so far; the hasher can keep going afterwards.
  std::string hex_digest() const;

 private:
  struct Ctx;
  std::unique_ptr<Ctx> _ctx;
};

}  // namespace util
