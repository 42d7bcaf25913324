// One-time plug-in confirmation tokens.
#include <gtest/gtest.h>

#include "harness/plugin_approvals.hpp"

namespace velmora::harness {
namespace {

using Instant = PluginApprovalList::Instant;

core::Json review(std::string call = "call-1", bool allow = true, std::string tool = "plugin_manager") {
  return {{"toolName", tool}, {"allowOnce", allow}, {"messageId", "m1"}, {"callId", call}};
}

// The review and the decision name their members differently (toolName and name, allowOnce and
// outcome). The message id and call id are what both forms share.
core::Json decision(std::string call = "call-1", std::string outcome = "allowed-once") {
  return {{"name", "plugin_manager"}, {"outcome", outcome}, {"messageId", "m1"}, {"callId", call}};
}

PluginApproval record(const core::Json& request, ApprovalForm form) {
  auto built = build_plugin_approval("chat-conversation-1", request, form);
  // Throws because a gtest ASSERT cannot be used in a function that returns a value.
  if (!built) throw std::runtime_error("no approval record");
  return *built;
}

TEST(PluginApprovals, ATokenWorksOnceForExactlyItsDecision) {
  PluginApprovalList list;
  core::SeededRandom random(61);
  // Time is passed in, so a fixed instant makes expiry independent of the clock.
  const Instant now{};
  auto token = list.issue(record(review(), ApprovalForm::review), now, random);
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(token->size(), 32u);
  const auto decided = record(decision(), ApprovalForm::decision);
  // A decision with another outcome is refused but leaves the token in place, as the next call
  // still consumes it.
  EXPECT_EQ(list.consume(record(decision("call-1", "rejected"), ApprovalForm::decision), *token, now).error(),
            kApprovalNotFoundText);
  EXPECT_TRUE(list.consume(decided, *token, now));
  EXPECT_EQ(list.consume(decided, *token, now).error(), kApprovalNotFoundText);
}

TEST(PluginApprovals, TokensExpireAndANewReviewReplacesTheOld) {
  PluginApprovalList list;
  core::SeededRandom random(61);
  const Instant now{};
  const auto decided = record(decision(), ApprovalForm::decision);
  auto expired = list.issue(record(review(), ApprovalForm::review), now, random);
  // The lifetime excludes its end: at exactly now + kApprovalLifetime the token is already gone.
  EXPECT_EQ(list.consume(decided, *expired, now + kApprovalLifetime).error(), kApprovalNotFoundText);

  auto first = list.issue(record(review(), ApprovalForm::review), now, random);
  // The same review issued twice: only the later token works, although the first has not expired.
  auto second = list.issue(record(review(), ApprovalForm::review), now, random);
  EXPECT_EQ(list.consume(decided, *first, now).error(), kApprovalNotFoundText);
  EXPECT_TRUE(list.consume(decided, *second, now));
}

TEST(PluginApprovals, TheListHoldsAtMost256) {
  PluginApprovalList list;
  core::SeededRandom random(61);
  const Instant now{};
  std::string last;
  for (int i = 0; i < 256; ++i) {
    // Each call id is different, since a repeated review would replace its predecessor and the
    // list would never fill.
    auto token = list.issue(record(review("call-" + std::to_string(i)), ApprovalForm::review), now, random);
    ASSERT_TRUE(token) << i;
    last = *token;
  }
  EXPECT_EQ(list.issue(record(review("call-x"), ApprovalForm::review), now, random).error(),
            "等待提交的插件确认太多，请稍后再试");
  // Consuming the token of "call-255", the last one issued, frees one place, and the review just
  // refused now fits.
  ASSERT_TRUE(list.consume(record(decision("call-255"), ApprovalForm::decision), last, now));
  EXPECT_TRUE(list.issue(record(review("call-x"), ApprovalForm::review), now, random));
}

TEST(PluginApprovals, RequestsThatYieldNoRecord) {
  // Each request departs from an accepted one in a single point, except the last, which is no
  // object at all. The number 1 does not pass for true.
  const struct {
    const char* what;
    core::Json request;
  } cases[] = {
      {"tool name one letter longer", review("call-1", true, "plugin_managers")},
      {"plug-in prefix in the middle", review("call-1", true, "x_zandel_plugin__a")},
      {"message id of 301 bytes", {{"toolName", "plugin_market"}, {"allowOnce", true}, {"messageId", std::string(301, 'm')}, {"callId", "c"}}},
      {"empty call id", review("")},
      {"allowOnce not a boolean", {{"toolName", "plugin_market"}, {"allowOnce", 1}, {"messageId", "m"}, {"callId", "c"}}},
      {"not an object", core::Json::array()},
  };
  for (const auto& c : cases) EXPECT_FALSE(build_plugin_approval("k", c.request, ApprovalForm::review)) << c.what;
  // allowOnce may be false, it only has to be a boolean. The plug-in prefix counts at the start of
  // the tool name.
  EXPECT_TRUE(build_plugin_approval("k", review("c", false, "zandel_plugin__x"), ApprovalForm::review));
}

TEST(PluginApprovals, ArchiveNames) {
  // Case does not matter, but the whole ending does: ".tar" or ".gz" alone is not enough, and
  // "tgz" without its dot is no extension.
  const struct {
    std::optional<std::string> name;
    bool archive;
  } cases[] = {{"a.TGZ", true}, {"a.Tar.Gz", true}, {"a.tar", false}, {"a.gz", false}, {"tgz", false},
               {std::nullopt, false}};
  for (const auto& c : cases) EXPECT_EQ(plugin_archive_extension(c.name).has_value(), c.archive) << c.name.value_or("-");
}

}  // namespace
}  // namespace velmora::harness
