/*
 * Checks how migrate_legacy_chats turns a JSON list of old conversations, with their nested
 * messages, into database rows. The fixture's migrate parses the JSON, runs the import and returns
 * the count it reports, while two query helpers flatten the stored rows into one string for
 * comparison. The tests share one store within a test, and since an import into a store that
 * already has conversations does nothing, a test that imports twice must empty it in between.
 */
#include "chat/legacy_migration.hpp"

#include <gtest/gtest.h>

#include "chat/chat_fixture.hpp"
#include "library/design_memory_sources.hpp"

namespace velmora::chat {
namespace {

using testing::json;
using testing::ok;

class LegacyMigration : public testing::ChatTest {
 protected:
  // ok unwraps the result, so this helper suits imports that should succeed; the failure test
  // calls migrate_legacy_chats itself to look at the error.
  std::int64_t migrate(std::string_view conversations, std::optional<std::string> default_model = std::nullopt) {
    return ok(migrate_legacy_chats(env(), {json(conversations).get<std::vector<core::Json>>(), default_model}));
  }
  // In SQL, joining text with NULL gives NULL, so a matching string also shows that none of the
  // five columns is NULL.
  std::string conversation_row(const std::string& id) {
    return text("SELECT title || '|' || model || '|' || created_at || '|' || updated_at || '|' || archived "
                "FROM chat_conversations WHERE id = '" + id + "'");
  }
  // Rows come in rowid order, so the string also shows the order in which the messages were
  // inserted.
  std::string message_rows(const std::string& conversation_id) {
    return text("SELECT group_concat(id || ':' || role || ':' || content || ':' || status || ':' || created_at, ' ') "
                "FROM (SELECT * FROM chat_messages WHERE conversation_id = '" + conversation_id + "' ORDER BY rowid)");
  }
};

TEST_F(LegacyMigration, ConversationsTakeDefaultsForMissingValues) {
  clock().set_unix_millis(777);
  // Three of the seven entries have a usable text id and are counted. The id is trimmed, an empty
  // title is kept while a missing one gets the default, and c2 takes its model from provider. For
  // c3, 2.5 is not a whole number, so updatedAt falls back to createdAt, 5.
  EXPECT_EQ(migrate(R"([
      {"id": "  c1  ", "title": "", "model": "m2", "createdAt": 100, "updatedAt": 150},
      {"id": "c2", "provider": "p"},
      {"id": "c3", "createdAt": 5, "updatedAt": 2.5, "model": 7},
      {"title": "no id"}, {"id": "   "}, {"id": 4}, "not an object"
  ])"),
            3);
  EXPECT_EQ(conversation_row("c1"), "|m2|100|150|0");
  EXPECT_EQ(conversation_row("c2"), "旧 Agent 对话|p|777|777|0");
  EXPECT_EQ(conversation_row("c3"), "旧 Agent 对话|default|5|5|0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_conversations"), 3);
}

TEST_F(LegacyMigration, DefaultModelOverridesUnlessBlank) {
  migrate(R"([{"id": "a", "model": "m2"}, {"id": "b"}])", "m1");
  EXPECT_EQ(text("SELECT group_concat(model, ',') FROM chat_conversations"), "m1,m1");
  execute("DELETE FROM chat_conversations");
  migrate(R"([{"id": "a", "model": "m2"}])", "  ");
  EXPECT_EQ(text("SELECT model FROM chat_conversations"), "m2");
}

TEST_F(LegacyMigration, MessagesTakeDefaultsAndSpreadTimes) {
  // A message without a whole timestamp gets createdAt plus its index, so index 2 becomes 1002 and
  // the 1.5 at index 4 becomes 1004. The bare 7 still yields a message with defaults, an empty id
  // is kept, and just the exact role "agent" becomes "assistant".
  migrate(R"([{"id": " c1 ", "createdAt": 1000, "messages": [
      {"role": "agent", "content": "a"},
      {"id": "", "role": "user", "status": "error", "timestamp": 5},
      {"role": "Agent"},
      7,
      {"id": "x", "timestamp": 1.5}
  ]}, {"id": "c2", "messages": {"not": "a list"}}])");
  EXPECT_EQ(message_rows("c1"),
            "legacy-c1-0:assistant:a:completed:1000 :user::error:5 legacy-c1-2:Agent::completed:1002 "
            "legacy-c1-3:assistant::completed:1003 x:assistant::completed:1004");
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE metadata_json IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE conversation_id = 'c2'"), 0);
}

TEST_F(LegacyMigration, RepeatedIdJoinsTheFirstConversationAndCountsTwice) {
  EXPECT_EQ(migrate(R"([{"id": "c1", "title": "first", "messages": [{"id": "m1"}]},
                        {"id": "c1", "title": "second", "messages": [{"id": "m2"}, {"id": "m1", "content": "dup"}]}])"),
            2);
  EXPECT_EQ(conversation_row("c1").substr(0, 6), "first|");
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE conversation_id = 'c1'"), 2);
  EXPECT_EQ(text("SELECT content FROM chat_messages WHERE id = 'm1'"), "");
}

TEST_F(LegacyMigration, ImportsOnlyIntoAnEmptyStore) {
  add(testing::conversation("existing"));
  EXPECT_EQ(migrate(R"([{"id": "a"}, {"id": "b"}, {"id": "c"}])"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_conversations"), 1);
}

TEST_F(LegacyMigration, AFailureImportsNothingAndALaterCallImportsAll) {
  // The trigger fires on the second conversation's message, when earlier rows of the same import
  // have already been written and must be rolled back.
  execute("CREATE TRIGGER refuse_last BEFORE INSERT ON chat_messages WHEN NEW.id = 'last' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const std::string payload = R"([{"id": "a", "messages": [{"id": "first"}]}, {"id": "b", "messages": [{"id": "last"}]}])";
  auto failed = migrate_legacy_chats(env(), {json(payload).get<std::vector<core::Json>>(), std::nullopt});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "refused");
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_conversations"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages"), 0);
  execute("DROP TRIGGER refuse_last");
  EXPECT_EQ(migrate(payload), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages"), 2);
}

TEST_F(LegacyMigration, ImportRestoresADeletedDesignMemorySource) {
  add(testing::conversation("c1"));
  // Deleting the sole conversation empties the store, which the import below requires.
  ok(delete_conversation(env(), "c1", dir() / "reviews"));
  const auto events_before = events().size();
  EXPECT_EQ(migrate(R"([{"id": "c1"}, {"id": "c2"}])"), 2);
  EXPECT_EQ(count("SELECT deleted FROM design_memory_sources WHERE source_id = 'c1'"), 0);
  const auto after = events();
  // Two imported conversations add a single event.
  ASSERT_EQ(after.size(), events_before + 1);
  EXPECT_EQ(after.back().name, "design-memory-invalidated");
}

}  // namespace
}  // namespace velmora::chat
