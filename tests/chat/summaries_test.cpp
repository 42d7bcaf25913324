/*
 * Checks how tool calls and conversation summaries are stored, and how a summary collects web
 * sources from the searches of interrupted replies. Such a reply is cancelled or failed and lies
 * no later than the summary's through message; its completed web_search calls supply the result
 * entries. The entries are filtered, trimmed, cut, freed of duplicates and limited in number,
 * newest reply first. Since the sources are looked up from stored rows, a test must add the
 * replies and the through message before it calls upsert_summary. The last test covers the address
 * check by itself.
 */
#include <gtest/gtest.h>

#include "chat/chat_fixture.hpp"
#include "chat/summaries.hpp"
#include "chat/web_address.hpp"

namespace velmora::chat {
namespace {

using testing::json;
using testing::ok;

// A stored web search answer with the given result entries.
std::string search_answer(const core::Json& results) {
  core::Json answer = core::Json::object();
  answer["results"] = results;
  return core::write_json(answer);
}

// The defaults make an entry that passes the filters, so a test can spoil one value and know what
// caused the rejection.
core::Json result(std::string title, std::string url = "https://a.example/page", std::string content = "excerpt") {
  core::Json entry = core::Json::object();
  entry["title"] = std::move(title);
  entry["url"] = std::move(url);
  entry["content"] = std::move(content);
  return entry;
}

class ChatSummaries : public testing::ChatTest {
 protected:
  ChatSummaries() { add(testing::conversation("c1")); }

  // An assistant reply at `at` with one completed web search holding `answer`.
  void reply_with_search(const std::string& id, std::int64_t at, const std::string& status, const std::string& answer,
                         const std::string& call_status = "completed", const std::string& tool = "web_search") {
    // The message has to be stored before its tool call, which refers to it by foreign key.
    add(testing::message(id, "c1", at, "assistant", status));
    add(testing::tool_call("t-" + id, id, tool, answer, at, call_status));
  }

  // Each call also stores a new summary for c1 over the previous one. The titles keep the order in
  // which the sources were collected.
  std::vector<std::string> source_titles(const std::string& through) {
    const auto summary = ok(upsert_summary(env(), {"c1", "s", through, 5, {}}));
    std::vector<std::string> titles;
    for (const auto& source : summary.interrupted_search_sources) titles.push_back(source.title);
    return titles;
  }
};

TEST_F(ChatSummaries, ToolCallUpsertReplacesProgressButKeepsIdentity) {
  add(testing::message("m1", "c1", 10, "assistant"));
  add(testing::tool_call("t1", "m1", "web_search", std::nullopt, 3, "running"));
  // The new record has a different name and a created_at of 99, but the stored call keeps
  // web_search and 3. Status, result and completion time are taken from the new record.
  auto done = testing::tool_call("t1", "m1", "renamed", R"({"results":[]})", 99, "completed");
  done.completed_at = 120;
  add(done);
  EXPECT_EQ(text("SELECT tool_name || '|' || created_at || '|' || status || '|' || result_json || '|' || completed_at "
                 "FROM chat_tool_calls"),
            "web_search|3|completed|{\"results\":[]}|120");
  // A later write without a result or completion time clears both; the old values are not kept as
  // a fallback.
  add(testing::tool_call("t1", "m1", "web_search", std::nullopt, 3, "completed"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_tool_calls WHERE result_json IS NULL AND completed_at IS NULL"), 1);
  EXPECT_EQ(count("SELECT updated_at FROM chat_conversations"), 1000) << "tool calls do not touch the conversation";
  auto orphan = upsert_tool_call(env(), testing::tool_call("t2", "none", "x"));
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error(), "FOREIGN KEY constraint failed");
}

TEST_F(ChatSummaries, SummaryIsReplacedWholeAndReadBack) {
  // A conversation without a summary is a successful call with an empty result, not an error: ok
  // unwraps the call and the check looks at the optional inside.
  EXPECT_FALSE(ok(get_summary(env(), "c1")));
  ok(upsert_summary(env(), {"c1", "first", "m9", 50, {}}));
  // The second summary has an earlier time, 10 against 50, and no through message. It still
  // replaces the first completely, so neither the newer time nor the old m9 survives.
  ok(upsert_summary(env(), {"c1", "second", std::nullopt, 10, {}}));
  const auto read = ok(get_summary(env(), "c1"));
  ASSERT_TRUE(read);
  EXPECT_EQ(core::write_json(core::encode_json(*read)),
            R"({"conversationId":"c1","summary":"second","throughMessageId":null,"updatedAt":10})");
  auto orphan = upsert_summary(env(), {"nope", "s", std::nullopt, 1, {}});
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error(), "FOREIGN KEY constraint failed");
}

TEST_F(ChatSummaries, SourcesComeFromInterruptedRepliesUpToTheThroughMessage) {
  // A and B qualify. C belongs to a completed reply, D to a call still running, E to another tool,
  // and F to a reply after the through message at time 40.
  reply_with_search("r-cancel", 10, "cancelled", search_answer(core::Json::array({result("A")})));
  reply_with_search("r-error", 20, "error", search_answer(core::Json::array({result("B")})));
  reply_with_search("r-done", 30, "completed", search_answer(core::Json::array({result("C")})));
  reply_with_search("r-running", 35, "cancelled", search_answer(core::Json::array({result("D")})), "running");
  reply_with_search("r-reader", 36, "cancelled", search_answer(core::Json::array({result("E")})), "completed",
                    "read_page");
  add(testing::message("u-through", "c1", 40));
  reply_with_search("r-after", 50, "cancelled", search_answer(core::Json::array({result("F")})));

  EXPECT_EQ(source_titles("u-through"), (std::vector<std::string>{"B", "A"})) << "newest reply first";
  EXPECT_EQ(source_titles("r-cancel"), std::vector<std::string>{"A"}) << "the through message itself counts";
  // An unknown through message is no error; the summary is stored and simply has no sources.
  EXPECT_TRUE(source_titles("no-such-message").empty());
  const auto without = ok(upsert_summary(env(), {"c1", "s", std::nullopt, 5, {}}));
  EXPECT_TRUE(without.interrupted_search_sources.empty());
  // get_summary reads the same sources as the upsert gave.
  ok(upsert_summary(env(), {"c1", "s", "u-through", 5, {}}));
  // The summary was stored again just above because the one before it had no through message. The
  // two sources are A and B.
  EXPECT_EQ(ok(get_summary(env(), "c1"))->interrupted_search_sources.size(), 2u);
}

TEST_F(ChatSummaries, OnlyUsableResultEntriesBecomeSources) {
  // Starts from an entry that would pass and sets one key, adding it or replacing its value.
  auto entry_with = [](std::string title, const char* key, core::Json value) {
    core::Json entry = result(std::move(title));
    entry[key] = std::move(value);
    return entry;
  };
  // The fixed part of the address is 18 bytes long, so 1782 more give exactly 1800, the longest
  // address accepted. One more "p" in the list below goes over the limit.
  const std::string url_1800 = "https://a.example/" + std::string(1800 - 18, 'p');
  // The two read markers exclude an entry only by their exact text values, so a numeric readNote
  // passes, while a numeric url fails for not being text. Blank titles and blank content are
  // dropped, as are addresses that are relative, not http or https, or carry a user name.
  const core::Json entries = core::Json::array({
      entry_with("discovery", "readStatus", "discovery_only"),
      entry_with("read fully", "readStatus", "full"),
      entry_with("no overlap", "readNote", "no_query_overlap"),
      entry_with("numeric note passes", "readNote", 3),
      entry_with("numeric url", "url", 5),
      result("   "),
      result("blank content", "https://a.example/", " \n "),
      result("url 1801 bytes", url_1800 + "p"),
      result("url 1800 bytes", url_1800),
      result("ftp", "ftp://a.example/f"),
      result("relative", "/just/a/path"),
      result("credentials", "https://user:pw@a.example/"),
      result("user only", "http://user@a.example/"),
      result("capital scheme", "HTTPS://A.example/X"),
      json("\"not an object\""),
  });
  reply_with_search("r1", 10, "cancelled", search_answer(entries));
  add(testing::message("through", "c1", 20));
  const auto summary = ok(upsert_summary(env(), {"c1", "s", "through", 5, {}}));
  std::vector<std::string> titles;
  for (const auto& source : summary.interrupted_search_sources) titles.push_back(source.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"read fully", "numeric note passes", "url 1800 bytes", "capital scheme"}));
  EXPECT_EQ(summary.interrupted_search_sources.back().url, "HTTPS://A.example/X") << "kept as it was written";
}

TEST_F(ChatSummaries, UnreadableOrFailedSearchAnswersAreSkipped) {
  // An error other than null disqualifies the whole answer even if it lists results, while r2
  // shows that a null error does not. Text that is not JSON, results that are not a list and an
  // answer that is itself a list are passed over without failing the call, which leaves N.
  reply_with_search("r1", 10, "cancelled", R"({"error":"quota","results":[{"title":"E","url":"https://e.example","content":"c"}]})");
  reply_with_search("r2", 11, "cancelled", R"({"error":null,"results":[{"title":"N","url":"https://n.example","content":"c"}]})");
  reply_with_search("r3", 12, "cancelled", "not json");
  reply_with_search("r4", 13, "cancelled", R"({"results":"none"})");
  reply_with_search("r5", 14, "cancelled", R"([{"title":"L","url":"https://l.example","content":"c"}])");
  add(testing::message("through", "c1", 20));
  EXPECT_EQ(source_titles("through"), std::vector<std::string>{"N"});
}

TEST_F(ChatSummaries, SourcesAreTrimmedCutAndDeduplicated) {
  const std::string long_title = std::string(300, 't');
  const std::string long_content = std::string(500, 'c');
  // Trimming comes before cutting. Were the title cut to 240 first, its two leading spaces would
  // use up places and just 238 letters would remain; the content would likewise end up with 479
  // instead of 480.
  reply_with_search("r1", 10, "cancelled",
                    search_answer(core::Json::array({result("  " + long_title + "  ", "  https://a.example/  ",
                                                            "\n" + long_content),
                                                     result("same"), result("same", "https://a.example/page", "other")})));
  // Four entries are stored and three remain. This one equals r1's first "same" in title, address
  // and excerpt; the newer reply is read first, so its copy takes the first place and the older
  // one is dropped.
  reply_with_search("r2", 11, "error", search_answer(core::Json::array({result("same")})));
  add(testing::message("through", "c1", 20));
  const auto sources = ok(upsert_summary(env(), {"c1", "s", "through", 5, {}})).interrupted_search_sources;
  ASSERT_EQ(sources.size(), 3u) << "the entry both searches found is listed once";
  EXPECT_EQ(sources[0].title, "same") << "the newer reply's search comes first";
  EXPECT_EQ(sources[1].title, std::string(240, 't'));
  EXPECT_EQ(sources[1].url, "https://a.example/");
  EXPECT_EQ(sources[1].content, std::string(480, 'c'));
  EXPECT_EQ(sources[2].title, "same");
  EXPECT_EQ(sources[2].content, "other") << "another excerpt makes another source";
}

TEST_F(ChatSummaries, CollectionStopsAtThirtyTwoFromTheNewestSearches) {
  // Four replies with ten entries each offer 40. Going from the newest, r3, r2 and r1 give 30, and
  // r0 adds its first two, so the list ends with r0-1.
  for (int reply = 0; reply < 4; ++reply) {
    core::Json entries = core::Json::array();
    for (int i = 0; i < 10; ++i) entries.push_back(result("r" + std::to_string(reply) + "-" + std::to_string(i)));
    reply_with_search("r" + std::to_string(reply), 10 + reply, "cancelled", search_answer(entries));
  }
  add(testing::message("through", "c1", 20));
  const auto titles = source_titles("through");
  ASSERT_EQ(titles.size(), 32u);
  EXPECT_EQ(titles.front(), "r3-0");
  EXPECT_EQ(titles.back(), "r0-1");
}

// The summary and the reading of its sources form one transaction: when
// the sources cannot be read, the new summary is not left stored.
TEST_F(ChatSummaries, FailedSourceLookupStoresNothing) {
  reply_with_search("r1", 10, "cancelled", search_answer(core::Json::array({result("A")})));
  add(testing::message("through", "c1", 20));
  // The bytes stay the same but the column now holds a blob, which makes the read itself fail.
  // That is treated differently from text that is not JSON, which is just skipped.
  execute("UPDATE chat_tool_calls SET result_json = CAST(result_json AS BLOB)");
  auto stored = upsert_summary(env(), {"c1", "s", "through", 5, {}});
  EXPECT_FALSE(stored);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_summaries"), 0);
}

TEST(WebAddress, OnlyCredentialFreeHttpAddressesWithAHostPass) {
  // The scheme must be there and be http or https, in any letter case. A host is required, a port
  // may be empty but not 99999, which is above 65535, or contain letters, and an IPv6 host needs
  // its closing bracket. A user name or a password alone is enough to reject an address.
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com", true},
      {"http://example.com:8080/a?b#c", true},
      {"HtTp://Example.com/", true},
      {"https:example.com/path", true},      // slashes are optional for web schemes
      {"https://\\\\example.com", true},     // so are backslashes in their place
      {"http://[::1]:80/", true},
      {"http://@example.com/", true},        // an empty user is no user
      {"http://:@example.com/", true},
      {"http://host:/", true},
      {"https://user@example.com", false},
      {"https://:pw@example.com", false},
      {"https://user:pw@example.com", false},
      {"https://", false},
      {"https:///host", true},               // the host follows any run of slashes
      {"http://exa mple.com", false},
      {"http://host:99999/", false},
      {"http://host:80x/", false},
      {"http://[::1/", false},
      {"ftp://example.com", false},
      {"mailto:a@example.com", false},
      {"//example.com", false},
      {"example.com", false},
  };
  // The address is printed on failure, since the loop runs many cases through one check.
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_credential_free_web_address(text), expected) << text;
}

}  // namespace
}  // namespace velmora::chat
