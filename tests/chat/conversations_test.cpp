/*
 * Checks how conversations are stored, listed, searched and deleted, and how each change reaches
 * the design memory sources, the recorded events and the turn review folders. Tests seed rows
 * through add(), call the store, then compare ids in listing order or query the tables directly.
 * Storing a conversation can bring a deleted design memory source back to life, and deleting one
 * marks the source deleted; both are observed through the source's flag and the invalidation
 * events. The review folder is handed to delete_conversation by the caller and removed after the
 * rows.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "chat/chat_fixture.hpp"
#include "conversations/turn_review_dir.hpp"
#include "library/design_memory_sources.hpp"

namespace velmora::chat {
namespace {

namespace fs = std::filesystem;
using testing::ok;

class ChatConversations : public testing::ChatTest {
 protected:
  // Keeps the ids in the order the store returned them, so comparing vectors checks the sorting as
  // well as the selection.
  std::vector<std::string> listed(ChatConversationListOptions options) {
    std::vector<std::string> out;
    for (const auto& record : ok(list_conversations(env(), options))) out.push_back(record.id);
    return out;
  }
  std::vector<std::string> searched(std::string search) { return listed({std::nullopt, std::move(search), {}, {}}); }

  // Marks the conversation's design memory source deleted, as a deletion would.
  void mark_source_deleted(const std::string& id) {
    // All steps share one connection because BEGIN and COMMIT act on the connection that runs
    // them. The schema is ensured first, since a test may call this before anything else has
    // created the table.
    auto db = open_db();
    ok(library::ensure_design_memory_schema(db));
    ok(db.execute_script("BEGIN"));
    ok(library::delete_design_memory_source(db, library::kChatDesignKind, id));
    ok(db.execute_script("COMMIT"));
  }
  std::int64_t source_deleted_flag(const std::string& id) {
    return count("SELECT deleted FROM design_memory_sources WHERE kind='chat-design' AND source_id='" + id + "'");
  }
  // Counts all events recorded so far in the test, so expectations are running totals. It also
  // checks each payload: bringing a source back is announced with the same kinds and reason as
  // deleting one.
  std::size_t invalidation_events() {
    std::size_t n = 0;
    for (const auto& event : events())
      if (event.name == "design-memory-invalidated") {
        EXPECT_EQ(core::write_json(event.payload), R"({"kinds":["chat-design"],"reason":"source-deleted"})");
        ++n;
      }
    return n;
  }
};

TEST_F(ChatConversations, UpsertKeepsCreationTimeAndNeverMovesUpdateTimeBack) {
  auto first = testing::conversation("c1", 500, "first");
  add(first);
  auto second = first;
  second.title = "second";
  second.model = "m2";
  // Both times are earlier than the stored 500. The creation time is kept and the update time
  // takes no smaller value, so 1 and 200 are ignored while title, model and archived are
  // overwritten.
  second.created_at = 1;
  second.updated_at = 200;
  second.archived = true;
  add(second);
  EXPECT_EQ(text("SELECT title || '|' || model || '|' || created_at || '|' || updated_at || '|' || archived "
                 "FROM chat_conversations"),
            "second|m2|500|500|1");
  // Unlike the update time, the archived flag goes both ways: a later upsert with false clears it.
  second.archived = false;
  add(second);
  EXPECT_EQ(count("SELECT archived FROM chat_conversations"), 0);
  EXPECT_EQ(invalidation_events(), 0u) << "no source was marked deleted";
}

TEST_F(ChatConversations, UpsertRestoresADeletedDesignMemorySourceOnce) {
  // The helper sends no event, so the single event counted below comes from the upsert that clears
  // the flag.
  mark_source_deleted("c1");
  add(testing::conversation("c1"));
  EXPECT_EQ(source_deleted_flag("c1"), 0);
  EXPECT_EQ(invalidation_events(), 1u);
  add(testing::conversation("c1"));
  EXPECT_EQ(invalidation_events(), 1u) << "a live source is not restored again";
}

TEST_F(ChatConversations, IdsTheDesignMemoryCannotKeyAreStoredWithoutIt) {
  // The blank id and the 513-character id must both be accepted as conversations, with no source
  // row and no event as a side effect.
  const std::string long_id(513, 'x');
  add(testing::conversation("   "));
  add(testing::conversation(long_id));
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_conversations"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM design_memory_sources"), 0);
  EXPECT_EQ(invalidation_events(), 0u);
}

TEST_F(ChatConversations, ListingOrderArchivedStateAndPaging) {
  // b and c tie at 30 and the higher id goes first. z has the newest time of all but is archived,
  // so the default listing leaves it out.
  add(testing::conversation("a", 10));
  add(testing::conversation("b", 30));
  add(testing::conversation("c", 30));
  auto archived = testing::conversation("z", 99);
  archived.archived = true;
  add(archived);
  EXPECT_EQ(listed({}), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(listed({true, {}, {}, {}}), std::vector<std::string>{"z"});
  // The fields are archived, search, limit and offset. Limits of 0 and -5 are raised to 1, and an
  // offset of -3 counts as 0; limit 2 with offset 1 skips c and gives b, a.
  EXPECT_EQ(listed({{}, {}, 0, {}}), std::vector<std::string>{"c"});
  EXPECT_EQ(listed({{}, {}, -5, {}}), std::vector<std::string>{"c"});
  EXPECT_EQ(listed({{}, {}, 2, 1}), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(listed({{}, {}, 1, -3}), std::vector<std::string>{"c"});
  EXPECT_EQ(ok(conversation_count(env())), 4) << "archived conversations count too";
}

TEST_F(ChatConversations, LimitIsCappedAtTwoHundredAndDefaultsToEighty) {
  auto db = open_db();
  // Inserts 250 rows in one statement, enough to go past the cap of 200, so the result sizes come
  // from the limits and not from a lack of rows.
  ok(db.execute_script("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
                       "INSERT INTO chat_conversations (id, title, model, created_at, updated_at) "
                       "SELECT 'c' || i, 't', 'm', i, i FROM n"));
  EXPECT_EQ(listed({}).size(), 80u);
  EXPECT_EQ(listed({{}, {}, 1000, {}}).size(), 200u);
}

TEST_F(ChatConversations, SearchMatchesTheTitleLiterally) {
  // Each special title has a decoy that a LIKE pattern would also match: "50%" as a wildcard would
  // find "only 500", "a_b" would find "axb", and a backslash taken as an escape would turn the
  // search for "C:\x" into "C:x".
  const std::pair<const char*, const char*> titles[] = {
      {"pct", "rose 50% off"}, {"five", "only 500"},     {"under", "a_b"},
      {"x", "axb"},            {"path", "C:\\x folder"}, {"nopath", "C:x"}, {"Case", "MiXeD"}};
  for (const auto& [id, title] : titles) add(testing::conversation(id, 1, title));
  add(testing::message("m", "x", 1));  // a word only in a message is not searched
  EXPECT_EQ(searched("50%"), std::vector<std::string>{"pct"});
  EXPECT_EQ(searched("a_b"), std::vector<std::string>{"under"});
  EXPECT_EQ(searched("C:\\x"), std::vector<std::string>{"path"});
  // Surrounding spaces and tabs are trimmed and letter case is ignored, so this finds "MiXeD".
  EXPECT_EQ(searched("  mixed \t"), std::vector<std::string>{"Case"});
  EXPECT_TRUE(searched("text of m").empty());
  // A search that is blank after trimming is no filter at all, so all seven conversations are
  // listed.
  EXPECT_EQ(searched("   ").size(), 7u);
}

TEST_F(ChatConversations, FirstUserMessagePreview) {
  add(testing::conversation("c1"));
  add(testing::conversation("c2"));
  // The earliest user message gives the preview, and the lower id wins a tie: u1a beats u1b at 10,
  // and both beat u2 at 20. They are added in the opposite order, so insertion order cannot give
  // the right answer by luck.
  auto later = testing::message("u2", "c1", 20);
  auto tie_high = testing::message("u1b", "c1", 10);
  auto tie_low = testing::message("u1a", "c1", 10);
  // 1999 letters and one "é" make 2000 characters but 2001 bytes in UTF-8. The stored content has
  // one more "é", which must be cut; a cut at 2000 bytes would split the first one.
  std::string preview(1999, 'x');
  preview += "é";
  tie_low.content = preview + "é";
  add(later);
  add(tie_high);
  add(tie_low);
  add(testing::message("r", "c2", 1, "assistant"));
  const auto records = ok(list_conversations(env(), {}));
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    if (record.id == "c2") {
      EXPECT_FALSE(record.first_user_message) << "assistant messages give no preview";
    } else {
      EXPECT_EQ(record.first_user_message, preview) << "2000 characters, not bytes";
    }
  }
}

TEST_F(ChatConversations, ArchivedFlagReadsTrueForAnyNonZeroValue) {
  add(testing::conversation("c1"));
  execute("UPDATE chat_conversations SET archived = 2");
  const auto records = ok(list_conversations(env(), {true, {}, {}, {}}));
  EXPECT_TRUE(records.empty()) << "the filter compares the stored value";
  auto db = open_db();
  auto row = ok(read_conversation(db, "c1"));
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->archived);
}

// Every table gets a row first, so the zero counts below prove that the one deletion cleared the
// children too.
TEST_F(ChatConversations, DeletionCascadesInvalidatesMemoryAndRemovesTurnReviews) {
  add(testing::conversation("c1"));
  add(testing::message("m1", "c1", 1, "assistant"));
  add(testing::attachment("a1", "m1", "/f"));
  add(testing::tool_call("t1", "m1", "web_search"));
  ok(upsert_summary(env(), {"c1", "sum", std::nullopt, 1, {}}));
  const fs::path reviews = conversations::turn_review_dir_in(dir(), "c1");
  fs::create_directories(reviews / "turn");
  std::ofstream(reviews / "turn" / "change.json") << "{}";

  EXPECT_TRUE(ok(delete_conversation(env(), "c1", reviews)));
  for (const char* table : {"chat_conversations", "chat_messages", "chat_attachments", "chat_tool_calls",
                            "chat_summaries"})
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  // The source row is not removed but flagged, which is the state that a later upsert of the same
  // id reverses.
  EXPECT_EQ(source_deleted_flag("c1"), 1);
  EXPECT_EQ(invalidation_events(), 1u);
  EXPECT_FALSE(fs::exists(reviews));
}

TEST_F(ChatConversations, DeletingAnUnknownIdStillRemovesItsTurnReviews) {
  const fs::path reviews = conversations::turn_review_dir_in(dir(), "ghost");
  fs::create_directories(reviews);
  // The answer false says that no row was deleted; the folder is removed all the same, and without
  // a deleted row no event is sent.
  EXPECT_FALSE(ok(delete_conversation(env(), "ghost", reviews)));
  EXPECT_FALSE(fs::exists(reviews));
  EXPECT_EQ(invalidation_events(), 0u);
  EXPECT_FALSE(ok(delete_conversation(env(), "ghost", reviews))) << "a missing folder counts as removed";
}

TEST_F(ChatConversations, LongIdIsDeletedWithoutTheMemoryStepButWithTheEvent) {
  // This id is too long to have a source row, but a conversation was deleted, so the invalidation
  // event is still sent once.
  const std::string id(600, 'q');
  add(testing::conversation(id));
  EXPECT_TRUE(ok(delete_conversation(env(), id, conversations::turn_review_dir_in(dir(), id))));
  EXPECT_EQ(count("SELECT COUNT(*) FROM design_memory_sources"), 0);
  EXPECT_EQ(invalidation_events(), 1u);
}

TEST_F(ChatConversations, TurnReviewCleanupFailureComesAfterTheDeletion) {
  add(testing::conversation("c1"));
  // A file where the reviews folder should be: the removal cannot look inside.
  std::ofstream(dir() / "turn-reviews") << "not a folder";
  auto deleted = delete_conversation(env(), "c1", conversations::turn_review_dir_in(dir(), "c1"));
  // An error here does not mean that nothing happened. The rows are already gone and the event is
  // out when the folder cleanup fails, so a caller must not treat the conversation as still
  // present.
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().starts_with("清理本轮文件变更记录时出错：")) << deleted.error();
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_conversations"), 0) << "the conversation stays deleted";
  EXPECT_EQ(invalidation_events(), 1u);
}

TEST_F(ChatConversations, TurnReviewDirIsNamedByTheIdDigest) {
  // The folder name is a 64-character digest, so the id itself does not appear in the path and
  // even a 600-character id gives a name of ordinary length.
  EXPECT_EQ(conversations::turn_review_dir_in("/data", "abc"),
            fs::path("/data/turn-reviews/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

}  // namespace
}  // namespace velmora::chat
