/*
 * Checks the digests, the keyed digest and the constant-time comparison against known answers. The
 * streaming hasher is compared with the one-shot function, so the fixed digests of the one-shot
 * tests also support the streaming ones. Digests are compared as lower-case hex text where the
 * expected value is written out, and as raw results where two calls are compared.
 */
#include "core/sha.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bytes.hpp"

namespace velmora::core {
namespace {

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(to_hex_lower(sha256(byte_span("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(to_hex_lower(sha256(byte_span(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, StreamingMatchesOneShotAndStartsOverAfterFinish) {
  Sha256 hasher;
  hasher.update(byte_span("a"));
  // An empty piece between two others must leave the state unchanged.
  hasher.update(byte_span(""));
  hasher.update(byte_span("bc"));
  EXPECT_EQ(hasher.finish(), sha256(byte_span("abc")));
  // No update came since the last finish, so this is the digest of empty input. Leftover state
  // from "abc" would show here.
  EXPECT_EQ(hasher.finish(), sha256(byte_span("")));

  // One million 'a', fed in uneven pieces.
  const std::string chunk(999, 'a');
  std::size_t fed = 0;
  // The loop feeds 1001 chunks, 999,999 bytes, and the line after it adds the one byte left. As
  // 999 is not a multiple of the 64-byte block, the chunks end at shifting places inside a block.
  for (; fed + chunk.size() <= 1'000'000; fed += chunk.size()) hasher.update(byte_span(chunk));
  hasher.update(byte_span(std::string(1'000'000 - fed, 'a')));
  EXPECT_EQ(to_hex_lower(hasher.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, MovedHasherKeepsItsState) {
  Sha256 first;
  first.update(byte_span("ab"));
  Sha256 second = std::move(first);
  // The new object goes on from "ab"; the old one is not used after the move.
  second.update(byte_span("c"));
  EXPECT_EQ(second.finish(), sha256(byte_span("abc")));
}

TEST(Sha512, KnownDigest) {
  EXPECT_EQ(to_hex_lower(sha512(byte_span("abc"))),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

TEST(HmacSha256, Rfc4231AndEmptyKey) {
  const std::vector<std::uint8_t> key(20, 0x0b);
  EXPECT_EQ(to_hex_lower(hmac_sha256(key, byte_span("Hi There"))),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(to_hex_lower(hmac_sha256(byte_span("Jefe"), byte_span("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(to_hex_lower(hmac_sha256({}, {})), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(ConstantTimeEqual, EqualOnlyForTheSameBytesOfTheSameLength) {
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("token-1", "token-1"));
  EXPECT_FALSE(constant_time_equal("token-1", "token-2"));
  // The shorter text is a prefix of the longer one, so the length must count as well.
  EXPECT_FALSE(constant_time_equal("token", "token-1"));
  EXPECT_FALSE(constant_time_equal("token-1", ""));
  // The lengths are given because the literals hold a zero byte. A comparison that stopped there
  // would see "a" twice and call them equal.
  EXPECT_FALSE(constant_time_equal(std::string("a\0b", 3), std::string("a\0c", 3)));
}

}  // namespace
}  // namespace velmora::core
