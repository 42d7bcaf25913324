#pragma once
// Ed25519 signature checks in the strict form of RFC 8032, through
// libsodium: a non-canonical S, a small-order R and a small-order or
// non-canonical public key are refused, so one message has one valid
// signature per key and no key verifies everything.
#include <cstdint>
#include <span>

namespace velmora::core {

inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

// Whether 32 bytes encode a usable public key: a canonical point on the
// curve, in the main subgroup and not of small order. Sizes other than 32
// are never valid.
bool ed25519_public_key_is_valid(std::span<const std::uint8_t> public_key);

// Whether `signature` (64 bytes) is `public_key`'s (32 bytes) signature of
// exactly `message`. Wrong sizes never verify.
bool ed25519_verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature,
                    std::span<const std::uint8_t> public_key);

}  // namespace velmora::core
