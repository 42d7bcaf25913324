/*
 * Checks hex text in both directions: bytes to text in either case, 64-bit numbers to fixed-width
 * text, and text back to bytes or to an exact error message.
 */
#include "core/hex.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmora::core {
namespace {

TEST(Hex, EncodesBothCasesAndPadsU64) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(to_hex_lower(bytes), "000fa5ff");
  EXPECT_EQ(to_hex_upper(bytes), "000FA5FF");
  EXPECT_EQ(to_hex_lower({}), "");
  EXPECT_EQ(format_hex_u64(0), "0000000000000000");
  // AB fills two digits, so fourteen zeros are put in front to reach sixteen.
  EXPECT_EQ(format_hex_u64(0xAB), "00000000000000ab");
  EXPECT_EQ(format_hex_u64(0xFEDCBA9876543210ULL), "fedcba9876543210");
}

TEST(Hex, DecodesEitherCaseAndRefusesBadText) {
  EXPECT_EQ(from_hex("000fA5Ff"), (std::vector<std::uint8_t>{0x00, 0x0f, 0xa5, 0xff}));
  EXPECT_EQ(from_hex(""), std::vector<std::uint8_t>{});
  EXPECT_EQ(from_hex("abc").error(), "hex: odd number of digits");
  // Offsets count characters from zero, not byte pairs: in "0g" the bad digit is at 1.
  EXPECT_EQ(from_hex("0g").error(), "hex: invalid digit at offset 1");
  EXPECT_EQ(from_hex("x0").error(), "hex: invalid digit at offset 0");
  EXPECT_FALSE(from_hex(" 0").has_value());
}

}  // namespace
}  // namespace velmora::core
