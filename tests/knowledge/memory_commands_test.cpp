/*
 * Calls the design memory commands by name on a test app and compares their JSON answers, error
 * texts and invalidation events word for word. Most cases take the same path: switch a kind on,
 * acquire a lease for a source, upsert drafts under that lease, then correct, delete, clear or
 * list the rows. A lease carries the kind's generation and the source's revision, and the cases
 * show which later steps make it stale. take_events empties the record, so a comparison covers
 * only what was emitted since the previous take.
 */
#include <gtest/gtest.h>

#include "knowledge/memory_fixture.hpp"

namespace velmora::knowledge {
namespace {

using testing::MemoryCommands;

constexpr const char* kSettingsEvent = R"({"kinds":["chat-design"],"reason":"settings"})";

TEST_F(MemoryCommands, SwitchesStartOffAndRaiseTheirGenerationOnlyWhenFlipped) {
  // The answer is compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(ok("design_memory_get_settings").dump(),
            R"({"davoreImage":{"enabled":false,"generation":0},"chatDesign":{"enabled":false,"generation":0}})");
  // Generations are kept per kind: this flip takes chat-design from 0 to 1 and leaves the other
  // kind at 0.
  const auto settings = ok("design_memory_set_enabled", {{"kind", "chat-design"}, {"enabled", true}});
  EXPECT_EQ(settings.dump(),
            R"({"davoreImage":{"enabled":false,"generation":0},"chatDesign":{"enabled":true,"generation":1}})");
  EXPECT_EQ(take_events(), std::vector<std::string>{kSettingsEvent});
  // The same value again changes nothing but still tells the front end.
  EXPECT_EQ(ok("design_memory_set_enabled", {{"kind", "chat-design"}, {"enabled", true}}), settings);
  EXPECT_EQ(take_events(), std::vector<std::string>{kSettingsEvent});
  // Commands take the hyphenated kind name; the camel-case key used in the settings answer is
  // refused.
  EXPECT_EQ(error("design_memory_set_enabled", {{"kind", "chatDesign"}, {"enabled", true}}), "未知的设计记忆类型");
}

TEST_F(MemoryCommands, LeasesVoidEachOtherAndGuardTheUpsert) {
  EXPECT_TRUE(lease("chat-design", "c1").is_null());  // switched off: no lease, no source row
  enable("chat-design");
  const auto first = lease("chat-design", "c1");
  // The source revision is 1 although c1 was asked for before: the call made while the kind was
  // off used up no number.
  EXPECT_EQ(first.dump(), R"({"kind":"chat-design","sourceId":"c1","generation":1,"sourceRevision":1})");
  const std::vector<core::Json> batch = {draft("m1")};
  EXPECT_EQ(upsert(first, batch).dump(), R"({"accepted":true,"written":1})");
  // Repeating an identical draft is accepted but counts as no write, and so does an empty batch.
  EXPECT_EQ(upsert(first, batch).dump(), R"({"accepted":true,"written":0})");
  EXPECT_EQ(upsert(first, {}).dump(), R"({"accepted":true,"written":0})");

  // Acquiring again for the same source raises its revision from 1 to 2. The first lease still
  // names 1, so its batch is turned down with accepted false, not with an error.
  const auto second = lease("chat-design", "c1");
  EXPECT_EQ(second["sourceRevision"], 2);
  EXPECT_EQ(upsert(first, batch).dump(), R"({"accepted":false,"written":0})");

  std::vector<core::Json> many;
  // Builds d0 to d100, one more than a batch may hold. They go out with the stale first lease, so
  // the error also shows that the size is checked before the lease.
  for (int i = 0; i < 101; ++i) many.push_back(draft("d" + std::to_string(i)));
  EXPECT_EQ(error("design_memory_upsert", {{"lease", first}, {"records", core::Json(many)}}), "一次最多同步 100 条记忆");
  // Dropping d100 leaves exactly 100 new drafts, which the current lease may write in one call.
  many.erase(many.end() - 1);
  EXPECT_EQ(upsert(second, many)["written"], 100);

  // A source id of nothing but spaces counts as missing.
  EXPECT_EQ(error("design_memory_acquire_lease", {{"kind", "chat-design"}, {"sourceId", "   "}}), "记忆来源标识无效");
  EXPECT_EQ(error("design_memory_acquire_lease", {{"kind", "davoreImage"}, {"sourceId", "a"}}), "未知的设计记忆类型");
}

TEST_F(MemoryCommands, DraftsAreCheckedInOrderBeforeTheLease) {
  enable("chat-design");
  const auto good = lease("chat-design", "c1");
  lease("chat-design", "c1");  // `good` is stale now: validation still comes first
  // Replaces one top-level field of a valid draft, so that a row below breaks a single rule.
  const auto with = [](const std::string& key, core::Json value) {
    core::Json d = MemoryCommands::draft("x");
    d[key] = std::move(value);
    return d;
  };
  // Does the same one level down, inside the attribution object.
  const auto attribution_with = [](const std::string& key, core::Json value) {
    core::Json d = MemoryCommands::draft("x");
    d["attribution"][key] = std::move(value);
    return d;
  };
  const std::string long_text = "记忆内容为空或超出安全长度限制";
  // Pairs a broken draft with the exact message it must bring. The lengths used, such as 241 for a
  // title, are ones that must be refused.
  const std::pair<core::Json, std::string> cases[] = {
      {with("kind", "davoreImage"), "记忆来源与写入令牌不一致"},
      {with("sourceId", "c2"), "记忆来源与写入令牌不一致"},
      {with("id", " "), long_text},
      {with("title", std::string(241 * 3, 'a').substr(0, 241)), long_text},
      {with("content", ""), long_text},
      {with("tags", {""}), long_text},
      {attribution_with("label", "  "), long_text},
      {attribution_with("messageIds", core::Json::array({std::string(513, 'm')})), long_text},
      {attribution_with("analyzedAt", std::string(81, 'a')), long_text},
      {with("scope", "project"), "项目记忆需要项目标识"},
      {with("projectId", "p1"), "长期记忆不能绑定项目"},
      {with("scope", "forever"), "记忆范围无效"},
      {with("evidence", "analyzed-image"), "记忆证据类型不匹配"},
      {with("evidence", "conversation-summary"), "对话摘要不能自动成为长期偏好"},
  };
  // The broken draft travels second, behind a valid one, so one bad record fails the whole call.
  // With a stale lease and no earlier check the answer would be accepted false and not an error.
  for (const auto& [bad, message] : cases) {
    EXPECT_EQ(error("design_memory_upsert", {{"lease", good}, {"records", {draft("ok"), bad}}}), message) << bad.dump();
  }
  // 240 ideographs (720 bytes) are within the title limit; an empty tag list is fine.
  std::string title;
  for (int i = 0; i < 240; ++i) title += "木";
  // The lease held in `good` went stale above, so the accepting case needs a new one.
  const auto fresh = lease("chat-design", "c1");
  core::Json untagged = with("tags", core::Json::array());
  // The helper gives its drafts the id x; another id makes this a second record.
  untagged["id"] = "y";
  EXPECT_EQ(upsert(fresh, {with("title", title), untagged})["written"], 2);
  // One more ideograph makes 241. The lease is current here, so the title alone causes the
  // refusal.
  EXPECT_EQ(error("design_memory_upsert", {{"lease", fresh}, {"records", core::Json::array({with("title", title + "木")})}}), long_text);
  // The record layer refuses a draft without a required key before anything else.
  core::Json missing = draft("y");
  // Only the presence of some message is checked here, not its wording.
  missing.erase("tags");
  EXPECT_NE(error("design_memory_upsert", {{"lease", fresh}, {"records", core::Json::array({missing})}}), "");
}

TEST_F(MemoryCommands, RewritesOnlyChangedUncorrectedRowsOfTheSameSourceAndScope) {
  enable("chat-design");
  auto current = lease("chat-design", "c1");
  // Both rows start at revision 1 with the clock's first time, 1'700'000'000'000.
  upsert(current, {draft("m1"), draft("m2")});
  core::Json changed = draft("m1");
  // The plain draft has no messageIds, and adding even an empty list counts as a change.
  changed["attribution"]["messageIds"] = core::Json::array();
  // Moves the clock so that updatedAt can be told apart from createdAt.
  clock_->advance(std::chrono::milliseconds(5));
  // Records of one batch are applied in turn, also when they share an id: m1 goes from revision 1
  // to 2 and then to 3.
  EXPECT_EQ(upsert(current, {changed, draft("m1")})["written"], 2);  // changed, then changed back

  // Both rows still hold "prefers oak", so the query finds both, with the rewritten m1 in front.
  const auto listed = ok("design_memory_list", {{"filter", {{"query", "oak"}}}});
  ASSERT_EQ(listed["records"].size(), 2u);
  const core::Json m1 = listed["records"][0];
  EXPECT_EQ(m1["id"], "m1");
  EXPECT_EQ(m1["revision"], 3);
  EXPECT_EQ(m1["updatedAt"], 1'700'000'000'005);
  EXPECT_EQ(m1["createdAt"], 1'700'000'000'000);
  EXPECT_EQ(m1["projectId"], nullptr);
  EXPECT_EQ(m1["attribution"].dump(), R"({"label":"chat"})");

  // The user's correction wins over later writes; so does a deletion.
  const auto corrected = ok("design_memory_correct", {{"id", "m1"}, {"expectedRevision", 3}, {"content", "  walnut  "}});
  // A correction trims the text and drops the tags the draft had brought.
  EXPECT_EQ(corrected["content"], "walnut");
  EXPECT_EQ(corrected["tags"], core::Json::array());
  EXPECT_EQ(corrected["userCorrected"], true);
  EXPECT_EQ(corrected["revision"], 4);
  // m2 was never rewritten, so it is still at revision 1.
  EXPECT_EQ(ok("design_memory_delete", {{"id", "m2"}, {"expectedRevision", 1}}), true);
  // This is the first take in the test, so it also shows that leases and upserts emit nothing.
  EXPECT_EQ(take_events(), (std::vector<std::string>{kSettingsEvent, R"({"kinds":["chat-design"],"reason":"edit"})",
                                                     R"({"kinds":["chat-design"],"reason":"delete"})"}));
  EXPECT_EQ(upsert(current, {draft("m1")}).dump(), R"({"accepted":false,"written":0})");  // both voided the lease
  current = lease("chat-design", "c1");
  // The new lease is accepted, yet no row is written: m1 holds a user correction and m2 was
  // deleted.
  EXPECT_EQ(upsert(current, {draft("m1", "c1", "other"), draft("m2")}).dump(), R"({"accepted":true,"written":0})");

  // Another source's lease cannot take the id over.
  const auto other = lease("chat-design", "c2");
  EXPECT_EQ(upsert(other, {draft("m1", "c2", "stolen")})["written"], 0);
}

TEST_F(MemoryCommands, CorrectAndDeleteNameTheRevisionTheySaw) {
  enable("chat-design");
  upsert(lease("chat-design", "c1"), {draft("m1")});
  // The row is at revision 1, so naming 2 is a conflict. Correct and delete word that conflict
  // differently, hence the two texts.
  EXPECT_EQ(error("design_memory_correct", {{"id", "m1"}, {"expectedRevision", 2}, {"content", "x"}}),
            "记忆已被其他操作更新，请刷新后重试");
  EXPECT_EQ(error("design_memory_delete", {{"id", "m1"}, {"expectedRevision", 2}}), "记忆已被更新，请刷新后重试");
  EXPECT_EQ(error("design_memory_correct", {{"id", "m1"}, {"expectedRevision", 1}, {"content", std::string(8001, 'a')}}),
            "记忆内容为空或超出长度限制");
  EXPECT_EQ(error("design_memory_correct", {{"id", "gone"}, {"expectedRevision", 1}, {"content", "x"}}),
            "记忆已删除，请刷新");
  // Drops the event from switching on, so that the next take can only hold one from the delete.
  take_events();
  // Deleting an unknown id answers false and emits nothing, whereas correcting one above is an
  // error.
  EXPECT_EQ(ok("design_memory_delete", {{"id", "gone"}, {"expectedRevision", 1}}), false);
  EXPECT_TRUE(take_events().empty());
  std::string longest;
  // 8000 ideographs take 24,000 bytes and pass, while 8001 letters failed: the limit counts
  // characters.
  for (int i = 0; i < 8000; ++i) longest += "木";
  // The refused calls left the row at revision 1, so this correction makes it 2.
  EXPECT_EQ(ok("design_memory_correct", {{"id", "m1"}, {"expectedRevision", 1}, {"content", longest}})["revision"], 2);
}

TEST_F(MemoryCommands, ClearingAndDeletingSourcesVoidLeases) {
  enable("chat-design");
  const auto before = lease("chat-design", "c1");
  upsert(before, {draft("m1"), draft("m2")});
  // Clearing answers with the number of rows it removed.
  EXPECT_EQ(ok("design_memory_clear", {{"kind", "chat-design"}}), 2);
  // Switching on made the generation 1 and clearing makes it 2, so the lease taken before no
  // longer fits.
  EXPECT_EQ(ok("design_memory_get_settings")["chatDesign"]["generation"], 2);
  EXPECT_EQ(upsert(before, {draft("m3")})["accepted"], false);
  const auto after = lease("chat-design", "c1");
  EXPECT_EQ(upsert(after, {draft("m1"), draft("m3")})["written"], 1);  // m1 is tombstoned
  // Only m3 is counted; the tombstone of m1 is not.
  EXPECT_EQ(ok("design_memory_clear", {{"kind", "chat-design"}}), 1);

  // No row exists for this source, so the count is 0, but the deletion is remembered: the source
  // gets no lease afterwards although the kind is on.
  EXPECT_EQ(ok("design_memory_delete_source", {{"kind", "chat-design"}, {"sourceId", "never-seen"}}), 0);
  EXPECT_TRUE(lease("chat-design", "never-seen").is_null());
  EXPECT_EQ(error("design_memory_delete_source", {{"kind", "chat-design"}, {"sourceId", ""}}), "来源标识无效");
  const auto events = take_events();
  // The deletion is announced even though it removed no rows.
  EXPECT_EQ(events.back(), R"({"kinds":["chat-design"],"reason":"source-deleted"})");
}

TEST_F(MemoryCommands, JsonStorageModeKeepsDavoreImageMemoryOff) {
  enable("davore-image");
  // The mode is recognised despite its upper case and the white space around it.
  write_data_file("library_storage_mode.txt", " JSON \n");
  take_events();
  const auto settings = ok("design_memory_get_settings");
  // Reading the settings is what switches the kind off here, raising its generation from 1 to 2
  // and emitting an event.
  EXPECT_EQ(settings["davoreImage"].dump(), R"({"enabled":false,"generation":2})");
  EXPECT_EQ(take_events(), std::vector<std::string>{R"({"kinds":["davore-image"],"reason":"settings"})"});
  // The second read finds the kind already off, so nothing is emitted again.
  ok("design_memory_get_settings");
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(error("design_memory_set_enabled", {{"kind", "davore-image"}, {"enabled", true}}),
            "当前为兼容 JSON 存储模式；请恢复 SQLite 素材库后再开启抽屉图片记忆。已有记忆不会删除，Chat 设计记忆不受影响。");
  // Only switching on is refused in this mode; switching off still works, and the other kind is
  // free to change.
  ok("design_memory_set_enabled", {{"kind", "davore-image"}, {"enabled", false}});
  EXPECT_EQ(ok("design_memory_set_enabled", {{"kind", "chat-design"}, {"enabled", true}})["chatDesign"]["enabled"], true);
}

}  // namespace
}  // namespace velmora::knowledge
