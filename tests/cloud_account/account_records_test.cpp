/*
 * Checks how an account answer is read from JSON, narrowed to a view and written out again. The
 * reader takes text or a parsed value and gives either a record or an error; a record may lack a
 * wallet, but require_account_wallet makes a view only from one that has it. The writer then turns
 * the view into JSON with a fixed member order. Reading is strict about types and lenient about
 * unknown members, so most cases here pin down where that line runs.
 */
#include <gtest/gtest.h>

#include <string>

#include "cloud_account/account_records.hpp"

namespace velmora::cloud_account {
namespace {

// One input and whether it may be read; name is printed when the outcome differs.
struct ReadCase {
  const char* name;
  const char* text;
  bool readable;
};

// Absent and null are separate cases: wallet may be null, and quotas may be absent but not null.
// Amounts must be strings, while a quota limit must be an unsigned whole number written without a
// fraction, so 1.0 fails, as does 18446744073709551616, one past the 64-bit range. A repeated user
// is refused, not merged.
TEST(AccountRecords, ReadsOnlyWhatTheRulesAllow) {
  // Records may also come as arrays in member order. For membership that is id, status, startsAt,
  // expiresAt, source, plan, quotas: the array may stop after plan but not before source. A quota
  // array may stop anywhere after its first members, as ["t","m"] does, because its members have
  // defaults. An array with more entries than the record has members is refused.
  const ReadCase cases[] = {
      {"user alone", R"({"user":{}})", true},
      {"user missing", R"({})", false},
      {"user null", R"({"user":null})", false},
      {"wallet null is none", R"({"user":{},"wallet":null})", true},
      {"amount as number", R"({"user":{},"wallet":{"availableCredits":100,"reservedCredits":"0","lifetimeGranted":"0","lifetimeConsumed":"0"}})", false},
      {"amount missing", R"({"user":{},"wallet":{"availableCredits":"1","reservedCredits":"0","lifetimeGranted":"0"}})", false},
      {"plan null", R"({"user":{},"membership":{"id":"m","status":"s","startsAt":"a","expiresAt":"b","plan":null}})", false},
      {"quotas absent", R"({"user":{},"membership":{"id":"m","status":"s","startsAt":"a","expiresAt":"b","plan":{"id":"p","code":"c","name":"n"}}})", true},
      {"quotas null", R"({"user":{},"membership":{"id":"m","status":"s","startsAt":"a","expiresAt":"b","plan":{"id":"p","code":"c","name":"n"},"quotas":null}})", false},
      {"quota limit -1", R"({"user":{},"membership":["m","s","a","b",null,["p","c","n",null],[{"limit":-1}]]})", false},
      {"quota limit 1.5", R"({"user":{},"membership":["m","s","a","b",null,["p","c","n",null],[{"limit":1.5}]]})", false},
      {"quota limit 1.0", R"({"user":{},"membership":["m","s","a","b",null,["p","c","n",null],[{"limit":1.0}]]})", false},
      {"quota limit text", R"({"user":{},"membership":["m","s","a","b",null,["p","c","n",null],[{"limit":"5"}]]})", false},
      {"quota limit past u64", R"({"user":{},"membership":["m","s","a","b",null,["p","c","n",null],[{"limit":18446744073709551616}]]})", false},
      {"quota entry empty", R"({"user":{},"membership":["m","s","a","b",null,["p","c","n",null],[{}]]})", true},
      {"quota type null", R"({"user":{},"membership":["m","s","a","b",null,["p","c","n",null],[{"type":null}]]})", false},
      {"membership array stops after plan", R"({"user":{},"membership":["m","s","a","b",null,["p","c","n",null]]})", true},
      {"membership array without source", R"({"user":{},"membership":["m","s","a","b"]})", false},
      {"quota as prefix array", R"({"user":{},"membership":["m","s","a","b",null,["p","c","n",null],[["t","m"]]]})", true},
      {"plan array too long", R"({"user":{},"membership":["m","s","a","b",null,["p","c","n",null,1]]})", false},
      {"bound null", R"({"user":{},"referral":{"inviteCode":"X","bound":null}})", true},
      {"bound as text", R"({"user":{},"referral":{"inviteCode":"X","bound":"true"}})", false},
      {"referral array short", R"({"user":{},"referral":["X",true,false]})", false},
      {"unknown members skipped", R"({"user":{"x":[1]},"membership":{"id":"m","status":"s","startsAt":"a","expiresAt":"b","plan":{"id":"p","code":"c","name":"n","extra":{"a":null},"more":null}},"other":[]})", true},
      {"user twice", R"({"user":{},"user":{"email":"x"}})", false},
      {"account as array", R"([{},null,null,null])", true},
      {"account array too long", R"([{},null,null,null,null])", false},
      {"account null", R"(null)", false},
      {"malformed", R"({"user":{})", false},
  };
  for (const ReadCase& c : cases) {
    EXPECT_EQ(read_cloud_account_text(c.text).has_value(), c.readable) << c.name;
  }
}

TEST(AccountRecords, ValueReaderTakesParsedAccounts) {
  auto account = read_cloud_account_value(core::Json::parse(R"({"user":{"email":"e"},"wallet":null})"));
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(account->user.email, "e");
  EXPECT_FALSE(account->wallet);
  // An object for user may be empty, but an empty array is refused: the array form needs its
  // places filled even where null would do.
  EXPECT_FALSE(read_cloud_account_value(core::Json::parse(R"({"user":[]})")));
}

// A missing wallet is no reading error. It is refused only when the view is made, with a message
// of its own.
TEST(AccountRecords, ViewNeedsAWallet) {
  auto without = read_cloud_account_text(R"({"user":{"email":"e"}})");
  ASSERT_TRUE(without);
  auto refused = require_account_wallet(*without);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "cloud_invalid_response: 当前账号没有钱包");
}

// Compares the whole text, so member order, escapes and nulls are all fixed. The input lists its
// members in another order to show that the writer uses its own.
TEST(AccountRecords, WritesTheViewByteForByte) {
  // The name mixes a quote, a line break, the control character 1f, a slash and Chinese text. The
  // quote and the control characters must be escaped again; the slash and the Chinese go out as
  // they are. The limit is the largest unsigned 64-bit number, which a detour through a double
  // would round.
  auto account = read_cloud_account_text(
      "{\"user\":{\"displayName\":\"A\\\"b\\nC\\u001f/中文\"},"
      "\"wallet\":{\"availableCredits\":\"100\",\"reservedCredits\":\"0\",\"lifetimeGranted\":\"5\",\"lifetimeConsumed\":\"4\"},"
      "\"membership\":{\"quotas\":[{\"limit\":18446744073709551615}],\"plan\":{\"name\":\"n\",\"code\":\"c\",\"id\":\"p\"},"
      "\"expiresAt\":\"e\",\"startsAt\":\"s\",\"status\":\"active\",\"id\":\"m\"},"
      "\"referral\":{\"canBind\":true,\"inviteCode\":\"AB12CD\"}}");
  ASSERT_TRUE(account) << account.error();
  auto view = require_account_wallet(*account);
  ASSERT_TRUE(view) << view.error();
  // Optional members that were absent come out as null, while the quota's absent members come out
  // as their defaults, empty text and 0.
  EXPECT_EQ(serialize_cloud_account(*view),
            "{\"email\":null,\"displayName\":\"A\\\"b\\nC\\u001f/中文\","
            "\"wallet\":{\"availableCredits\":\"100\",\"reservedCredits\":\"0\",\"lifetimeGranted\":\"5\",\"lifetimeConsumed\":\"4\"},"
            "\"membership\":{\"id\":\"m\",\"status\":\"active\",\"startsAt\":\"s\",\"expiresAt\":\"e\",\"source\":null,"
            "\"plan\":{\"id\":\"p\",\"code\":\"c\",\"name\":\"n\",\"description\":null},"
            "\"quotas\":[{\"type\":\"\",\"canonicalModelId\":\"\",\"modelName\":\"\",\"period\":\"\","
            "\"limit\":18446744073709551615,\"used\":0,\"remaining\":0,\"resetAt\":\"\"}]},"
            "\"referral\":{\"inviteCode\":\"AB12CD\",\"bound\":null,\"canBind\":true,\"bindBlockedReason\":null}}");

  // The wallet is a plain member here, not an optional one, so a view without it cannot be built.
  const CloudAccountView bare{std::nullopt, std::nullopt, CloudWalletSummary{"1", "2", "3", "4"}, std::nullopt,
                              std::nullopt};
  // The writer appends to the string it is given; clearing it first would lose the prefix.
  std::string out = "prefix:";
  write_cloud_account_view(bare, out);
  EXPECT_EQ(out,
            "prefix:{\"email\":null,\"displayName\":null,\"wallet\":{\"availableCredits\":\"1\",\"reservedCredits\":\"2\","
            "\"lifetimeGranted\":\"3\",\"lifetimeConsumed\":\"4\"},\"membership\":null,\"referral\":null}");
}

}  // namespace
}  // namespace velmora::cloud_account
