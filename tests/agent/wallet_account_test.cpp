// The wallet account of an access token.
#include <gtest/gtest.h>

#include "agent/wallet_account.hpp"
#include "core/base64.hpp"
#include "core/bytes.hpp"

namespace velmora::agent {
namespace {

// Encodes a JSON text as the middle part of a token. The default leaves out the padding, as JSON
// Web Tokens do; the tests put a dummy header and signature around it, which shows that neither is
// checked.
std::string encoded(std::string_view json, core::Base64Padding padding = core::Base64Padding::unpadded) {
  return core::base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()), padding);
}

// The signature may be absent, but there must be a second part that decodes to an object with a
// text sub. Padding, a numeric sub, an array and invalid characters all give no account rather
// than an error.
TEST(WalletAccountFromToken, ReadsTheSubClaimOnly) {
  const std::string w1 = encoded(R"({"sub":"w_1"})");
  // {"sub":"w_1"} encodes to 18 characters, so padding adds "==".
  const std::string padded = encoded(R"({"sub":"w_1"})", core::Base64Padding::padded);
  // Without this the padded row could silently equal the first one.
  ASSERT_NE(padded, w1);
  const struct {
    std::string token;
    std::optional<std::string> account;
  } cases[] = {
      {"h." + w1 + ".s", "w_1"},
      {"h." + w1, "w_1"},
      {"h." + padded + ".s", std::nullopt},
      {w1, std::nullopt},
      {"h..s", std::nullopt},
      {"h." + encoded(R"({"sub":42})") + ".s", std::nullopt},
      {"h." + encoded(R"(["w"])") + ".s", std::nullopt},
      {"h.!!!.s", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(wallet_account_from_token(c.token), c.account) << c.token;
}

// A token without a readable account counts as a match, so "opaque" agrees with both sides. The
// ids are compared with case, so "A" and "a" differ, while another header, signature or extra
// claim changes nothing.
TEST(TokensShareWalletAccount, DifferOnlyWhenBothNameDifferentAccounts) {
  const std::string a = "h." + encoded(R"({"sub":"A"})") + ".s";
  const std::string a2 = "x." + encoded(R"({"sub":"A","n":1})") + ".y";
  const std::string lower = "h." + encoded(R"({"sub":"a"})") + ".s";
  EXPECT_TRUE(tokens_share_wallet_account(a, a2));
  EXPECT_TRUE(tokens_share_wallet_account(a, "opaque"));
  EXPECT_TRUE(tokens_share_wallet_account("opaque", lower));
  EXPECT_FALSE(tokens_share_wallet_account(a, lower));
}

}  // namespace
}  // namespace velmora::agent
