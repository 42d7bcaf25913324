/*
 * Checks deleting and restoring the sources of design memory, and the event that tells of a
 * deletion. Both changes must run inside an open transaction, together with the change to the
 * original source. The event is sent by a separate call and does not come from the deletion
 * itself.
 */
#include "library/design_memory_sources.hpp"
#include "library_fixture.hpp"
#include "sqlite/transaction.hpp"

namespace velmora::library {
namespace {

using testing::LibraryTest;
using testing::query_text;

class DesignMemorySourcesTest : public LibraryTest {
 protected:
  void SetUp() override {
    db_ = open_db();
    // The design memory tables are made by their own call, which must come before a test uses
    // them.
    ASSERT_TRUE(ensure_design_memory_schema(db_));
  }
  sqlite::Connection db_;
};

// No transaction is open here, yet a bad kind or id gets its own message, so those checks come
// before the one for the transaction.
TEST_F(DesignMemorySourcesTest, RefusalsComeBeforeAnyWrite) {
  EXPECT_EQ(delete_design_memory_source(db_, "other", "a").error(), "未知的设计记忆类型");
  EXPECT_EQ(delete_design_memory_source(db_, kChatDesignKind, "  ").error(), "来源标识无效");
  EXPECT_EQ(restore_design_memory_source(db_, kDavoreImageKind, std::string(513, 'x')).error(), "来源标识无效");
  EXPECT_EQ(delete_design_memory_source(db_, kDavoreImageKind, "a").error(),
            "来源失效操作必须和原始来源删除处于同一事务");
  EXPECT_EQ(restore_design_memory_source(db_, kDavoreImageKind, "a").error(),
            "来源恢复必须和原始来源恢复处于同一事务");
  EXPECT_TRUE(is_bounded_source_id(std::string(512, 'x')));
  std::string wide(511, 'x');
  wide += "猫";  // 512 characters, 514 bytes: the limit counts characters
  EXPECT_TRUE(is_bounded_source_id(wide));
}

TEST_F(DesignMemorySourcesTest, DeleteDropsRecordsAndRestoreRaisesTheRevision) {
  ASSERT_TRUE(db_.execute_script(
      "INSERT INTO design_memory_records (id, kind, source_id, scope, title, content, tags_json, evidence, "
      "attribution_json, created_at, updated_at) VALUES "
      "('r1', 'davore-image', 'a', 'global', 't', 'c', '[]', 'e', '{}', 1, 1),"
      "('r2', 'davore-image', 'b', 'global', 't', 'c', '[]', 'e', '{}', 1, 1)"));
  auto tx = sqlite::Transaction::begin(db_);
  // The result is the number of records dropped: r1 at first, then none. A restore returns true
  // only while the source is deleted, so repeating it or naming an unknown source gives false. It
  // does not bring r1 back.
  EXPECT_EQ(*delete_design_memory_source(db_, kDavoreImageKind, "a"), 1);
  EXPECT_EQ(*delete_design_memory_source(db_, kDavoreImageKind, "a"), 0);
  EXPECT_TRUE(*restore_design_memory_source(db_, kDavoreImageKind, "a"));
  EXPECT_FALSE(*restore_design_memory_source(db_, kDavoreImageKind, "a"));
  EXPECT_FALSE(*restore_design_memory_source(db_, kDavoreImageKind, "never"));
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(query_text(db_, "SELECT source_id || ':' || revision || ':' || deleted FROM design_memory_sources"), "a:3:0");
  EXPECT_EQ(query_text(db_, "SELECT group_concat(id) FROM design_memory_records"), "r2");
}

// Two calls but one event: an unknown kind is passed over without a sound.
TEST_F(DesignMemorySourcesTest, NoticeOnlyForKnownKinds) {
  notify_design_memory_source_deleted(env(), "nothing");
  notify_design_memory_source_deleted(env(), kChatDesignKind);
  const auto emitted = events();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].name, "design-memory-invalidated");
  EXPECT_EQ(emitted[0].payload, testing::json(R"({"kinds":["chat-design"],"reason":"source-deleted"})"));
}

}  // namespace
}  // namespace velmora::library
