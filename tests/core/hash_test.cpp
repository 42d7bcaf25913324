/*
 * Pins both hashes to fixed outputs, so a change in either algorithm shows up as a failed
 * comparison. The text hash is checked against stored results and for its shape. The keyed number
 * hash is checked against published vectors and then against itself with other keys. The tests
 * share no state and can run in any order.
 */
#include "core/hash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace velmora::core {
namespace {

// Stored identifiers depend on these exact outputs.
TEST(StableHash, MatchesStoredReferences) {
  // Do not refresh these strings to match a changed hash: values stored earlier would no longer
  // match.
  EXPECT_EQ(stable_hash_bytes("abc"), "ef09e0f4895a251d");
  EXPECT_EQ(stable_hash_bytes(""), "30406ea523c53def");
}

TEST(StableHash, SixteenLowerHexDigitsForEveryInput) {
  for (const char* text : {"", "a", "abcdefg", "abcdefgh", "a longer text crossing several blocks", "日本語"}) {
    const std::string hash = stable_hash_bytes(text);
    // Sixteen digits carry 64 bits, so a small hash must keep its leading zeros.
    EXPECT_EQ(hash.size(), 16u) << text;
    EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
  }
}

// Published SipHash-1-3 outputs for zero keys over the bytes 00 01 02 ...,
// chosen around the 8-byte block edges.
TEST(SipHash13, ReferenceVectorsAcrossBlockEdges) {
  struct Case {
    std::size_t length;
    std::uint64_t expected;
  };
  const std::vector<Case> cases = {
      {0, 0xd1fba762150c532cULL},  {1, 0x68a914128e01e473ULL},  {7, 0x2f098ab0c751325aULL},
      {8, 0xead411e67ebe2eeaULL},  {9, 0x75927f9d95124362ULL},  {15, 0xf30eb725bb91c9eaULL},
      {16, 0x8972188433a5c5b7ULL}, {31, 0x169739443111d49bULL}, {32, 0x31ef8061c910629bULL},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes(c.length);
    // Byte i has the value i: length 9 hashes 00 to 08, one full block plus one byte.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(siphash13(bytes, 0, 0), c.expected) << "length " << c.length;
  }
}

TEST(SipHash13, KeysChangeTheResult) {
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  const std::uint64_t unkeyed = siphash13(bytes, 0, 0);
  // One key is changed at a time, so ignoring either of them fails a line.
  EXPECT_NE(siphash13(bytes, 1, 0), unkeyed);
  EXPECT_NE(siphash13(bytes, 0, 1), unkeyed);
}

}  // namespace
}  // namespace velmora::core
