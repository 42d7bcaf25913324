#include "core/sha.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/sha1.hpp"
#include "core/shared_library.hpp"

namespace velmora::core {
namespace {

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "velmora: OpenSSL %s failed (out of memory?)\n", what);
  std::abort();
}

// libcrypto is opened by the first digest, not linked: few runs need one,
// and its relocation alone costs a command line call a tenth of its start.
#define VELMORA_CRYPTO_FUNCTIONS(X)                                                                                  \
  X(EVP_Digest) X(EVP_sha1) X(EVP_sha256) X(EVP_sha512) X(HMAC) X(EVP_MD_CTX_new) X(EVP_MD_CTX_free)                 \
  X(EVP_DigestInit_ex) X(EVP_DigestUpdate) X(EVP_DigestFinal_ex) X(CRYPTO_memcmp)

struct CryptoFunctions {
  VELMORA_CRYPTO_FUNCTIONS(VELMORA_LIBRARY_FIELD)
};

const CryptoFunctions& libcrypto() {
  static const LoadedFunctions<CryptoFunctions> loaded = [] {
    auto crypto = load_functions<CryptoFunctions>(
        "the cryptography library", {VELMORA_CRYPTO_SONAME},
        [](LibraryLoader& loader, CryptoFunctions& functions) { VELMORA_CRYPTO_FUNCTIONS(VELMORA_LIBRARY_RESOLVE) });
    // Installed with the program as a dependency of its package: without it
    // the process cannot keep its promises (hashes, tokens) and ends.
    if (!crypto.ok()) {
      std::fprintf(stderr, "velmora: %s\n", crypto.error.c_str());
      std::abort();
    }
    return crypto;
  }();
  return loaded;
}

template <std::size_t Size>
std::array<std::uint8_t, Size> digest_once(const EVP_MD* algorithm, std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, Size> out{};
  unsigned int length = 0;
  require(libcrypto().EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, algorithm, nullptr) == 1 &&
              length == Size,
          "digest");
  return out;
}

}  // namespace

Sha1Digest sha1(std::span<const std::uint8_t> bytes) { return digest_once<20>(libcrypto().EVP_sha1(), bytes); }

Sha256Digest sha256(std::span<const std::uint8_t> bytes) { return digest_once<32>(libcrypto().EVP_sha256(), bytes); }

Sha512Digest sha512(std::span<const std::uint8_t> bytes) { return digest_once<64>(libcrypto().EVP_sha512(), bytes); }

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  Sha256Digest out{};
  unsigned int length = 0;
  // OpenSSL refuses a null key pointer even with length zero.
  static constexpr std::uint8_t empty_key = 0;
  const std::uint8_t* key_data = key.empty() ? &empty_key : key.data();
  require(libcrypto().HMAC(libcrypto().EVP_sha256(), key_data, static_cast<int>(key.size()), message.data(),
                           message.size(), out.data(), &length) != nullptr &&
              length == out.size(),
          "HMAC");
  return out;
}

void Sha256::ContextDeleter::operator()(evp_md_ctx_st* context) const { libcrypto().EVP_MD_CTX_free(context); }

bool constant_time_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && libcrypto().CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Sha256::Sha256() : context_(libcrypto().EVP_MD_CTX_new()) {
  require(context_ != nullptr && libcrypto().EVP_DigestInit_ex(context_.get(), libcrypto().EVP_sha256(), nullptr) == 1,
          "SHA-256 init");
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  require(libcrypto().EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) == 1, "SHA-256 update");
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int length = 0;
  require(libcrypto().EVP_DigestFinal_ex(context_.get(), out.data(), &length) == 1 && length == out.size(),
          "SHA-256 final");
  require(libcrypto().EVP_DigestInit_ex(context_.get(), libcrypto().EVP_sha256(), nullptr) == 1, "SHA-256 init");
  return out;
}

}  // namespace velmora::core
