/*
 * Checks the Base64 encoders and their three decoders against fixed vectors and against each
 * other. The strict decoders accept just one spelling of each byte string, while the forgiving one
 * also takes missing padding, ASCII whitespace and stray low bits. Most decoding tests turn
 * results into optional text, so one table can hold both decoded values and refusals.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"

namespace velmora::core {
namespace {

// Decoded bytes as text, or nullopt for a refusal.
std::optional<std::string> outcome(const Result<std::vector<std::uint8_t>>& result) {
  // A refusal has to stay distinct from an empty result, since "" decodes successfully to no
  // bytes.
  if (!result) return std::nullopt;
  return string_from_bytes(*result);
}

TEST(Base64, EncodesRfc4648Vectors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  // Lengths 0 to 6 cover each remainder modulo 3, and so two, one and no padding characters.
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(byte_span(plain)), encoded);
    EXPECT_EQ(outcome(base64_decode(encoded)), plain);
  }
}

TEST(Base64, UrlSafeAlphabetWithAndWithoutPadding) {
  // The 16 bits split into 62, 63 and, filled up with two zero bits, 60. The first two values are
  // the ones whose characters differ between the alphabets: "+/" against "-_".
  const std::vector<std::uint8_t> bytes = {0xfb, 0xff};
  EXPECT_EQ(base64_encode(bytes), "+/8=");
  EXPECT_EQ(base64url_encode(bytes), "-_8");
  EXPECT_EQ(base64url_encode(bytes, Base64Padding::padded), "-_8=");
  EXPECT_EQ(base64url_encode(byte_span("foobar")), "Zm9vYmFy");
}

TEST(Base64, EveryLengthRoundTripsStrictly) {
  std::vector<std::uint8_t> bytes;
  for (int length = 0; length < 20; ++length) {
    // A refusal would not equal the bytes either, so this checks success and content together.
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes) << length;
    EXPECT_EQ(base64url_decode(base64url_encode(bytes)), bytes) << length;
    EXPECT_EQ(base64_decode_forgiving(base64_encode(bytes)), bytes) << length;
    // The cast wraps modulo 256 and gives varied bytes: 200, 41, 138 and so on.
    bytes.push_back(static_cast<std::uint8_t>(length * 97 + 200));
  }
}

struct DecodeCase {
  std::string input;
  std::optional<std::string> strict;
  std::optional<std::string> forgiving;
};

// "Zh==" shows the unused bits: "Z" and "h" carry 12 bits, of which 8 form "f" and the last 4 are
// 0001. The strict decoder refuses them, the forgiving one drops them. Forgiving does not extend
// to padding: it may be left out entirely, but a wrong amount is still an error.
TEST(Base64, StrictAgainstForgivingDecoding) {
  const std::optional<std::string> refused;
  const std::vector<DecodeCase> cases = {
      {"", "", ""},
      {"Zm9vYmFy", "foobar", "foobar"},
      {"Zg==", "f", "f"},
      {"+/8=", "\xfb\xff", "\xfb\xff"},
      // Padding left out.
      {"Zg", refused, "f"},
      {"Zm8", refused, "fo"},
      // Padding wrong: too little, too much, or in the middle.
      {"Zg=", refused, refused},
      {"Zg===", refused, refused},
      {"Z===", refused, refused},
      {"Zm8==", refused, refused},
      {"Zg==Zg==", refused, refused},
      // ASCII whitespace anywhere; other whitespace is an invalid character.
      {"Zm9v YmFy", refused, "foobar"},
      {" Zm9v\tYm\nFy\f\r", refused, "foobar"},
      {"Zg= =", refused, "f"},
      {"\vZg==", refused, refused},
      {"\xC2\xA0Zg==", refused, refused},
      // Unused low bits set in the last character.
      {"Zh==", refused, "f"},
      {"Zm9=", refused, "fo"},
      // A lone final character cannot hold a byte.
      {"Z", refused, refused},
      {"Zm9vY", refused, refused},
      // Characters outside the standard alphabet.
      {"Zm9v!", refused, refused},
      {"-_8=", refused, refused},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(outcome(base64_decode(c.input)), c.strict) << '"' << c.input << '"';
    EXPECT_EQ(outcome(base64_decode_forgiving(c.input)), c.forgiving) << '"' << c.input << '"';
  }
}

// Here padding is refused, not required, so the output of base64url_encode with
// Base64Padding::padded cannot be read back by this decoder. Stray low bits and the "+" of the
// standard alphabet are refused as well.
TEST(Base64, StrictUrlSafeDecoding) {
  const std::optional<std::string> refused;
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", ""},      {"-_8", "\xfb\xff"}, {"Zm9vYmFy", "foobar"}, {"Zg", "f"},
      {"-_8=", refused}, {"Zg==", refused}, {"+/8", refused},   {"Zh", refused},
      {"Z", refused},    {"Zm 9v", refused},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(outcome(base64url_decode(input)), expected) << input;
}

TEST(Base64, ErrorsSayWhatIsWrong) {
  EXPECT_EQ(base64_decode("Zg").error(), "base64: the length is not a multiple of 4 (padding missing?)");
  EXPECT_EQ(base64_decode("Zh==").error(), "base64: the last character has unused bits set");
  // Four characters long, so the length check passes and the bad character is what gets reported.
  EXPECT_EQ(base64_decode("Zm*v").error(), "base64: invalid character '*'");
  // A control character is shown as its hex code, where a printable one is quoted.
  EXPECT_EQ(base64_decode_forgiving("Zm\x01v").error(), "base64: invalid character 0x01");
  EXPECT_EQ(base64_decode_forgiving("Zm9vY").error(),
            "base64: the text ends with a lone character that cannot hold a byte");
}

}  // namespace
}  // namespace velmora::core
