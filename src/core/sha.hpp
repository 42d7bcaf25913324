#pragma once
// SHA-2 digests and HMAC through OpenSSL. OpenSSL only fails these for lack
// of memory, which ends the process the same way a failed allocation would.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/hex.hpp"  // to_hex_lower / to_hex_upper, for printing digests

struct evp_md_ctx_st;

namespace velmora::core {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha512Digest = std::array<std::uint8_t, 64>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha512Digest sha512(std::span<const std::uint8_t> bytes);
Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

// Whether two secrets are equal, in time that depends on their lengths only
// (a length is no secret).
bool constant_time_equal(std::string_view a, std::string_view b);

// SHA-256 fed piece by piece, for files too large to hold at once. A
// moved-from instance may only be assigned to or destroyed.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  // Returns the digest of everything fed so far and starts over empty.
  Sha256Digest finish();

 private:
  struct ContextDeleter {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, ContextDeleter> context_;
};

}  // namespace velmora::core
