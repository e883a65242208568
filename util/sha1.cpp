/*
 * Feeds bytes to an OpenSSL digest context and turns the result into hex text. Sha1 owns that
 * context through a pointer; update returns the hasher so that calls chain, and the sha1_hex
 * functions run the whole chain on a temporary. A failing OpenSSL call ends in std::runtime_error.
 */
#include "util/sha1.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace util {

struct Sha1::Ctx {
  EVP_MD_CTX* md = nullptr;
  ~Ctx() { EVP_MD_CTX_free(md); }
};

namespace {

[[noreturn]] void fail() { throw std::runtime_error("SHA-1 digest failed"); }

}  // namespace

Sha1::Sha1() : _ctx(std::make_unique<Ctx>()) {
  _ctx->md = EVP_MD_CTX_new();
  // If this throws, _ctx is already built, so its destructor still frees md.
  if (!_ctx->md || EVP_DigestInit_ex(_ctx->md, EVP_sha1(), nullptr) != 1) fail();
}

// Defaulted here, where Ctx is complete, since unique_ptr needs that to delete it.
Sha1::~Sha1() = default;
Sha1::Sha1(Sha1&&) noexcept = default;
Sha1& Sha1::operator=(Sha1&&) noexcept = default;

Sha1& Sha1::update(std::span<const std::uint8_t> data) {
  if (!data.empty() && EVP_DigestUpdate(_ctx->md, data.data(), data.size()) != 1) fail();
  return *this;
}

Sha1& Sha1::update(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  return update(std::span<const std::uint8_t>(p, text.size()));
}

std::string Sha1::hex_digest() const {
  // Finalise a copy so that more data can still be fed to this one.
  Ctx copy;
  copy.md = EVP_MD_CTX_new();
  if (!copy.md || EVP_MD_CTX_copy_ex(copy.md, _ctx->md) != 1) fail();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(copy.md, digest, &len) != 1) fail();
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: 0x4b gives "4b".
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string sha1_hex(std::span<const std::uint8_t> data) { return Sha1().update(data).hex_digest(); }
std::string sha1_hex(std::string_view text) { return Sha1().update(text).hex_digest(); }

}  // namespace util
