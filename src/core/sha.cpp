/*
 * Computes SHA-1, SHA-2 and HMAC-SHA-256 through OpenSSL: buffers held in memory go through a
 * single call, longer input through a context that can be used again after each result. No
 * function here returns an error. The status and output length of the digest calls pass through
 * one check that ends the process, so callers get a full digest or do not continue.
 */
#include "core/sha.hpp"
#include "core/sha1.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstdlib>

namespace velmora::core {
namespace {

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "velmora: OpenSSL %s failed (out of memory?)\n", what);
  std::abort();
}

// `Size` must be the digest length of `algorithm`: OpenSSL writes the whole digest before the
// length is compared, so the comparison does not protect an array that is too small.
template <std::size_t Size>
std::array<std::uint8_t, Size> digest_once(const EVP_MD* algorithm, std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, Size> out{};
  unsigned int length = 0;
  require(EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, algorithm, nullptr) == 1 && length == Size,
          "digest");
  return out;
}

}  // namespace

Sha1Digest sha1(std::span<const std::uint8_t> bytes) { return digest_once<20>(EVP_sha1(), bytes); }

Sha256Digest sha256(std::span<const std::uint8_t> bytes) { return digest_once<32>(EVP_sha256(), bytes); }

Sha512Digest sha512(std::span<const std::uint8_t> bytes) { return digest_once<64>(EVP_sha512(), bytes); }

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  Sha256Digest out{};
  unsigned int length = 0;
  // OpenSSL refuses a null key pointer even with length zero.
  static constexpr std::uint8_t empty_key = 0;
  const std::uint8_t* key_data = key.empty() ? &empty_key : key.data();
  require(HMAC(EVP_sha256(), key_data, static_cast<int>(key.size()), message.data(), message.size(), out.data(),
               &length) != nullptr &&
              length == out.size(),
          "HMAC");
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both buffers.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void Sha256::ContextDeleter::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  require(context_ != nullptr && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1, "SHA-256 init");
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  require(EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) == 1, "SHA-256 update");
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int length = 0;
  require(EVP_DigestFinal_ex(context_.get(), out.data(), &length) == 1 && length == out.size(), "SHA-256 final");
  // A finalised context takes no more updates until it is initialised again. Doing so here lets
  // the next update() begin a new message; a second finish() straight away returns the digest of
  // empty input.
  require(EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1, "SHA-256 init");
  return out;
}

}  // namespace velmora::core
