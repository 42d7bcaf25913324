// Strict Ed25519: the RFC 8032 test vector verifies, and the forms a lax
// verifier lets through (S + L, a small-order key) are refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/ed25519.hpp"
#include "core/hex.hpp"

namespace velmora::core {
namespace {

std::vector<std::uint8_t> bytes(const std::string& hex) { return *from_hex(hex); }

// RFC 8032, section 7.1, test 1: the empty message.
const std::string kKey = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
const std::string kSignature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";

TEST(Ed25519, TheStandardVectorVerifiesAndAnyChangeFails) {
  const auto key = bytes(kKey);
  const auto signature = bytes(kSignature);
  const std::vector<std::uint8_t> empty;
  EXPECT_TRUE(ed25519_public_key_is_valid(key));
  EXPECT_TRUE(ed25519_verify(empty, signature, key));

  const std::vector<std::uint8_t> one_byte{0x00};
  EXPECT_FALSE(ed25519_verify(one_byte, signature, key));
  auto flipped = signature;
  flipped[10] ^= 0x01;
  EXPECT_FALSE(ed25519_verify(empty, flipped, key));
  EXPECT_FALSE(ed25519_verify(empty, std::span(signature).first(63), key));
  EXPECT_FALSE(ed25519_verify(empty, signature, std::span(key).first(31)));
}

TEST(Ed25519, MalleableAndWeakFormsAreRefused) {
  // The same signature with L added to S: equal modulo the group order, so a
  // lax verifier accepts it.
  const auto s_plus_l = bytes(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901554c8c7872aa064e049dbb3013fbf29380d25bf5f0595bbe24655141438e7a101b");
  EXPECT_FALSE(ed25519_verify({}, s_plus_l, bytes(kKey)));

  // The neutral point (y = 1) has small order: any key check refuses it.
  auto neutral = std::vector<std::uint8_t>(32, 0);
  neutral[0] = 1;
  EXPECT_FALSE(ed25519_public_key_is_valid(neutral));
  // With it and R also the neutral point and S = 0, every message "verifies"
  // under a lax check.
  std::vector<std::uint8_t> trivial(64, 0);
  trivial[0] = 1;
  EXPECT_FALSE(ed25519_verify(std::vector<std::uint8_t>{'x'}, trivial, neutral));
  EXPECT_FALSE(ed25519_public_key_is_valid(std::vector<std::uint8_t>(31, 7)));
}

}  // namespace
}  // namespace velmora::core
