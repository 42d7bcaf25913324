/*
 * Checks how messages and their attachments are written to the chat store and read back in pages.
 * Writes go through upsert_message, whose last argument selects regeneration of an existing reply,
 * and through upsert_attachment; reads go through list_messages. Each test starts with
 * conversation c1 at time 100, so a message's own time decides whether the conversation moves. A
 * page is cut from the newest messages but listed oldest first, and its two cursor values are
 * passed back to get the page before it.
 */
#include <gtest/gtest.h>

#include "chat/chat_fixture.hpp"
#include "chat/message_pages.hpp"

namespace velmora::chat {
namespace {

using testing::ok;

class ChatMessages : public testing::ChatTest {
 protected:
  ChatMessages() { add(testing::conversation("c1", 100)); }

  std::int64_t conversation_updated_at() { return count("SELECT updated_at FROM chat_conversations WHERE id='c1'"); }

  // Called without arguments it asks for the newest page of c1 with the default size. To continue,
  // pass both next_before values of the previous page.
  ChatMessagePage page(std::optional<std::int64_t> before = std::nullopt,
                       std::optional<std::string> before_id = std::nullopt,
                       std::optional<std::int64_t> limit = std::nullopt, std::string conversation_id = "c1") {
    return ok(list_messages(env(), {std::move(conversation_id), before, std::move(before_id), limit}));
  }

  // Keeps the page's order, so comparisons check sorting as well as content.
  static std::vector<std::string> ids(const ChatMessagePage& page) {
    std::vector<std::string> out;
    for (const auto& m : page.messages) out.push_back(m.id);
    return out;
  }

  // A finished assistant reply with one attachment and one tool call.
  void add_finished_reply(std::string id = "r1", std::int64_t at = 200) {
    add(testing::message(id, "c1", at, "assistant", "completed"));
    add(testing::attachment("a-" + id, id, "/tmp/x.png"));
    add(testing::tool_call("t-" + id, id, "web_search"));
  }
};

TEST_F(ChatMessages, RewriteKeepsFirstRoleConversationAndTimeButTakesNewContent) {
  add(testing::conversation("c2", 100));
  auto first = testing::message("m1", "c1", 300);
  first.reasoning = "thinking";
  add(first);
  // The second write differs from the first in role, conversation, time, content and status. Just
  // the content and status reach the stored row; the identity fields stay as first written.
  auto second = testing::message("m1", "c2", 50, "assistant", "error");
  second.content = "second";
  add(second);
  auto db = open_db();
  EXPECT_EQ(testing::query_text(db, "SELECT role || '|' || conversation_id || '|' || created_at || '|' || content || "
                                    "'|' || status FROM chat_messages"),
            "user|c1|300|second|error");
  EXPECT_EQ(testing::query_text(db, "SELECT metadata_json FROM chat_messages"), "<null>")
      << "a rewrite without metadata clears the stored metadata";
  // The conversation named by the rewrite still moves.
  EXPECT_EQ(testing::query_int(db, "SELECT updated_at FROM chat_conversations WHERE id='c2'"), 100);
  // c1 keeps the 300 it took from the first write. c2 was at 100 and the rewrite's time is 50, so
  // it stays at 100, because a conversation's time is raised but not lowered.
  EXPECT_EQ(testing::query_int(db, "SELECT updated_at FROM chat_conversations WHERE id='c1'"), 300);
}

TEST_F(ChatMessages, UpsertRaisesConversationTimeButNeverLowersIt) {
  // 40 lies before the conversation's 100 and changes nothing, while 500 below lies after it and
  // is taken over.
  add(testing::message("old", "c1", 40));
  EXPECT_EQ(conversation_updated_at(), 100);
  add(testing::message("new", "c1", 500));
  EXPECT_EQ(conversation_updated_at(), 500);
}

TEST_F(ChatMessages, MessageOfUnknownConversationFailsWithForeignKeyError) {
  auto stored = upsert_message(env(), testing::message("m", "nope", 1), false);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "FOREIGN KEY constraint failed");
}

// The message row and the conversation's time are written together: when the
// second statement fails, the first is undone too.
TEST_F(ChatMessages, FailedConversationUpdateLeavesNoMessageBehind) {
  // The trigger lets the message insert through and aborts the update of the conversation, and its
  // text comes back as the error of the whole call.
  execute("CREATE TRIGGER refuse_touch BEFORE UPDATE ON chat_conversations BEGIN SELECT RAISE(ABORT, 'touch refused'); END;");
  auto stored = upsert_message(env(), testing::message("m1", "c1", 500), false);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "touch refused");
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages"), 0);
}

TEST_F(ChatMessages, RegenerationEmptiesTheReplyAndRaisesTimeToGenerationStart) {
  add_finished_reply();
  // Three times compete here: the stored reply has 200, the new record 900 and the generation
  // start 1200. The message keeps 200 as its created_at, and the conversation moves to 1200, the
  // latest of them.
  auto again = testing::message("r1", "c1", 900, "assistant", "streaming");
  again.content = "";
  again.generation_started_at = 1200;
  ok(upsert_message(env(), again, true));
  // The old answer's tool calls and attachments go with its text, so the new answer does not
  // inherit them.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_tool_calls"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_attachments"), 0);
  EXPECT_EQ(text("SELECT status FROM chat_messages WHERE id='r1'"), "streaming");
  EXPECT_EQ(count("SELECT created_at FROM chat_messages WHERE id='r1'"), 200);
  EXPECT_EQ(text("SELECT metadata_json FROM chat_messages WHERE id='r1'"), R"({"generationStartedAt":1200})");
  EXPECT_EQ(conversation_updated_at(), 1200);
}

TEST_F(ChatMessages, RegenerationRefusalsLeaveTheReplyUntouched) {
  add(testing::conversation("c2", 100));
  add_finished_reply("r1");
  add(testing::message("u1", "c1", 210, "user", "completed"));
  add(testing::message("s1", "c1", 220, "assistant", "streaming"));
  struct Case {
    std::string name;
    ChatMessageRecord message;
  };
  // The first four cases break a rule about the stored row: it must exist, be an assistant reply,
  // belong to the named conversation and no longer be streaming. The last two break a rule about
  // the new record, which must be from the assistant and streaming. All six give the same error
  // text.
  const Case cases[] = {
      {"stored reply still streaming", testing::message("s1", "c1", 1, "assistant", "streaming")},
      {"stored message is the user's", testing::message("u1", "c1", 1, "assistant", "streaming")},
      {"reply of another conversation", testing::message("r1", "c2", 1, "assistant", "streaming")},
      {"no such message", testing::message("zz", "c1", 1, "assistant", "streaming")},
      {"new message not from the assistant", testing::message("r1", "c1", 1, "user", "streaming")},
      {"new message not streaming", testing::message("r1", "c1", 1, "assistant", "completed")},
  };
  for (const auto& c : cases) {
    auto refused = upsert_message(env(), c.message, true);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), "这条回复暂时无法重新生成") << c.name;
  }
  // Regeneration deletes these rows when it succeeds, so their survival shows that the refusal
  // came before any lasting change.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_tool_calls"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_attachments"), 1);
  EXPECT_EQ(text("SELECT content || '|' || status FROM chat_messages WHERE id='r1'"), "text of r1|completed");
}

TEST_F(ChatMessages, FiftyOneMessagesPageAsFiftyThenOne) {
  // The ids run from m100 to m150 and the times from 1000 to 1050. The newest fifty are m101 to
  // m150, which leaves m100 for the second page.
  for (int i = 0; i < 51; ++i) add(testing::message("m" + std::to_string(100 + i), "c1", 1000 + i));
  const auto first = page();
  ASSERT_EQ(first.messages.size(), 50u);
  EXPECT_TRUE(first.has_more);
  EXPECT_EQ(first.messages.front().id, "m101") << "oldest of the newest fifty first";
  EXPECT_EQ(first.messages.back().id, "m150");
  // The cursor is the oldest message on the page, that is, its first entry.
  EXPECT_EQ(first.next_before_created_at, 1001);
  EXPECT_EQ(first.next_before_id, "m101");

  const auto second = page(first.next_before_created_at, first.next_before_id);
  EXPECT_EQ(ids(second), std::vector<std::string>{"m100"});
  EXPECT_FALSE(second.has_more);
  // The cursor is filled in on the last page too, so a caller must stop on has_more and not on a
  // missing cursor.
  EXPECT_EQ(second.next_before_created_at, 1000);
  EXPECT_EQ(second.next_before_id, "m100");
}

TEST_F(ChatMessages, ExactlyFiftyMessagesHaveNoMore) {
  for (int i = 0; i < 50; ++i) add(testing::message("m" + std::to_string(100 + i), "c1", 1000 + i));
  const auto only = page();
  EXPECT_EQ(only.messages.size(), 50u);
  // A full page alone does not mean that more follows; has_more has to depend on a fifty-first
  // message.
  EXPECT_FALSE(only.has_more);
  EXPECT_EQ(only.next_before_id, "m100");
}

TEST_F(ChatMessages, PageSizeIsClamped) {
  // 120 messages are more than the upper limit, so a result of 100 comes from the clamp and not
  // from running out of rows. Sizes of 0 and -4 are raised to 1.
  for (int i = 0; i < 120; ++i) add(testing::message("m" + std::to_string(1000 + i), "c1", i));
  EXPECT_EQ(page(std::nullopt, std::nullopt, 0).messages.size(), 1u);
  EXPECT_EQ(page(std::nullopt, std::nullopt, -4).messages.size(), 1u);
  EXPECT_EQ(page(std::nullopt, std::nullopt, 500).messages.size(), 100u);
  EXPECT_EQ(page(std::nullopt, std::nullopt, 7).messages.size(), 7u);
}

TEST_F(ChatMessages, EqualTimesArePagedById) {
  // Messages with equal times are ordered by id. The newest two are b and c, so the cursor is time
  // 10 with id b. The next page then takes a, which has the same time but a smaller id, and after
  // it the message at time 5. Listed oldest first, that gives older, a.
  for (const char* id : {"a", "b", "c"}) add(testing::message(id, "c1", 10));
  add(testing::message("older", "c1", 5));
  const auto first = page(std::nullopt, std::nullopt, 2);
  EXPECT_EQ(ids(first), (std::vector<std::string>{"b", "c"}));
  const auto next = page(first.next_before_created_at, first.next_before_id, 2);
  EXPECT_EQ(ids(next), (std::vector<std::string>{"older", "a"}));
  // Without an id the boundary time is skipped altogether.
  EXPECT_EQ(ids(page(10)), std::vector<std::string>{"older"});
}

TEST_F(ChatMessages, EmptyOrUnknownConversationGivesAnEmptyPage) {
  const auto empty = page(std::nullopt, std::nullopt, std::nullopt, "no-such");
  EXPECT_TRUE(empty.messages.empty());
  EXPECT_FALSE(empty.has_more);
  // An empty page writes nextBeforeCreatedAt as null but leaves the id of the cursor out.
  EXPECT_EQ(core::write_json(core::encode_json(empty)), R"({"messages":[],"hasMore":false,"nextBeforeCreatedAt":null})");
}

TEST_F(ChatMessages, PageCarriesPartsOldestFirstAndReadsBackMetadata) {
  auto m = testing::message("m1", "c1", 10, "assistant");
  // An empty list counts as present metadata and must come back as an empty list, not as absent.
  m.thinking_steps = std::vector<core::Json>{};
  m.usage = testing::json(R"({"out":2,"in":1})");
  add(m);
  add(testing::message("m2", "c1", 20));
  add(testing::attachment("late", "m1", "/b", 9));
  add(testing::attachment("early", "m1", "/a", 3));
  // t2 is added first but has the later time, 8 against 4, so t1 must come first when read.
  add(testing::tool_call("t2", "m1", "x", std::nullopt, 8, "running"));
  add(testing::tool_call("t1", "m1", "y", R"({"ok":true})", 4));
  // Written with plain SQL to put text in the column that is not JSON.
  execute("UPDATE chat_messages SET metadata_json = 'not json' WHERE id = 'm2'");

  const auto read = page();
  ASSERT_EQ(read.messages.size(), 2u);
  const auto& first = read.messages[0];
  EXPECT_EQ(first.attachments.size(), 2u);
  EXPECT_EQ(first.attachments[0].id, "early");
  EXPECT_EQ(first.tool_calls[0].id, "t1");
  EXPECT_EQ(first.tool_calls[1].result_json, std::nullopt);
  EXPECT_EQ(first.tool_calls[1].completed_at, std::nullopt);
  ASSERT_TRUE(first.thinking_steps);
  EXPECT_TRUE(first.thinking_steps->empty());
  // The keys were given as out, in and come back sorted.
  EXPECT_EQ(core::write_json(*first.usage), R"({"in":1,"out":2})");
  EXPECT_TRUE(read.messages[1].attachments.empty());
  EXPECT_EQ(read.messages[1].content, "text of m2") << "bad metadata never hides the message";
}

TEST_F(ChatMessages, UnreadableColumnFailsTheWholePage) {
  add(testing::message("m1", "c1", 10));
  // X'00' stores a blob where text is expected. Unlike bad metadata, this is an error for the
  // caller and not a message silently left out.
  execute("UPDATE chat_messages SET content = X'00' WHERE id = 'm1'");
  EXPECT_FALSE(list_messages(env(), {"c1", std::nullopt, std::nullopt, std::nullopt}));
}

TEST_F(ChatMessages, AttachmentUpsertKeepsTypeAndTakesNewPath) {
  add(testing::message("m1", "c1", 10));
  add(testing::attachment("a1", "m1", "/first"));
  // On a repeated id the path and MIME type are replaced, while the type stays "file" and
  // created_at stays 1 although the new record says 99.
  auto again = testing::attachment("a1", "m1", "/second", 99);
  again.type = "image";
  again.mime_type = "image/png";
  add(again);
  EXPECT_EQ(text("SELECT type || '|' || path || '|' || mime_type || '|' || created_at FROM chat_attachments"),
            "file|/second|image/png|1");
  auto orphan = upsert_attachment(env(), testing::attachment("a2", "no-message", "/x"));
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error(), "FOREIGN KEY constraint failed");
}

}  // namespace
}  // namespace velmora::chat
