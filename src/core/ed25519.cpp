#include "core/ed25519.hpp"

#include <sodium.h>

#include <stdexcept>

namespace velmora::core {
namespace {

// sodium_init is safe to call from several threads and more than once; it
// fails only when the system gives no randomness, which verification does
// not need but libsodium refuses to run without.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace

bool ed25519_public_key_is_valid(std::span<const std::uint8_t> public_key) {
  if (public_key.size() != kEd25519PublicKeySize) return false;
  ensure_sodium();
  return crypto_core_ed25519_is_valid_point(public_key.data()) == 1;
}

bool ed25519_verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature,
                    std::span<const std::uint8_t> public_key) {
  if (signature.size() != kEd25519SignatureSize || public_key.size() != kEd25519PublicKeySize) return false;
  ensure_sodium();
  // libsodium 1.0.18 verifies strictly by default: canonical S, R and the
  // key not of small order.
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

}  // namespace velmora::core
