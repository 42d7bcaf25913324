#pragma once
// A minisign key pair made at test time, and signatures of packages in the
// form the updater reads (both texts base64 of the minisign files).
#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.hpp"

namespace velmora::updates::testing {

class TestSigningKey {
 public:
  TestSigningKey() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    crypto_sign_keypair(public_.data(), secret_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }

  // The configured "pubkey" text.
  std::string public_key_text() const {
    std::vector<std::uint8_t> raw = {'E', 'd'};
    raw.insert(raw.end(), key_id_.begin(), key_id_.end());
    raw.insert(raw.end(), public_.begin(), public_.end());
    return b64("untrusted comment: minisign public key\n" + core::base64_encode(raw) + "\n");
  }

  // A trusted comment binding a package to `version`, as a release signs it.
  static std::string comment(std::string_view version) {
    return "timestamp:1\tfile:velmora.tar.gz\tversion:" + std::string(version);
  }

  // A manifest "signature": "ED" signs the BLAKE2b-512 digest, "Ed" the bytes.
  std::string sign(std::string_view package, std::string_view algorithm = "ED",
                   std::string trusted_comment = "timestamp:1\tfile:velmora.tar.gz") const {
    std::vector<std::uint8_t> message(package.begin(), package.end());
    if (algorithm == "ED") {
      std::array<std::uint8_t, 64> digest{};
      crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
      message.assign(digest.begin(), digest.end());
    }
    std::array<std::uint8_t, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_.data());
    std::vector<std::uint8_t> raw(algorithm.begin(), algorithm.end());
    raw.insert(raw.end(), key_id_.begin(), key_id_.end());
    raw.insert(raw.end(), signature.begin(), signature.end());
    std::vector<std::uint8_t> global_message(signature.begin(), signature.end());
    global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
    std::array<std::uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(), secret_.data());
    return b64("untrusted comment: signature from minisign secret key\n" + core::base64_encode(raw) +
               "\ntrusted comment: " + trusted_comment + "\n" + core::base64_encode(global) + "\n");
  }

 private:
  static std::string b64(std::string_view text) {
    return core::base64_encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_{};
  std::array<std::uint8_t, 8> key_id_{};
};

}  // namespace velmora::updates::testing
