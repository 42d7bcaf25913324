/*
 * Checks how a query is cut into terms, which memories recall returns and in what order, how list
 * pages and filters, and that a slow read does not block unrelated calls. The shared fixture
 * switches both kinds on and writes records one at a time through their own leases, moving the
 * clock after each so that age follows the order of adding. Recall results are reduced to their
 * ids, so a comparison checks both selection and ranking.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "knowledge/memory_fixture.hpp"
#include "knowledge/memory_recall.hpp"
#include "support/time_factor.hpp"

namespace velmora::knowledge {
namespace {

using testing::MemoryCommands;

TEST(RecallTerms, AsciiWordsAndIdeographPairsWithoutStopWords) {
  // Words become lower case, and the run of four ideographs gives three overlapping pairs.
  // "design" is a stop word and is missing from the result.
  EXPECT_EQ(recall_terms_of("Hello 极简风格 design"), (std::vector<std::string>{"hello", "极简", "简风", "风格"}));
  // Single characters and stop words fall away, and x9 and X9 merge into one term.
  EXPECT_EQ(recall_terms_of("a b with 设计 é x9 X9"), (std::vector<std::string>{"x9"}));
  std::string words;
  // Makes 30 different words, w10 to w39. The first 24 are kept, so the last term is w33.
  for (int i = 0; i < 30; ++i) words += "w" + std::to_string(10 + i) + " ";
  const auto terms = recall_terms_of(words);
  ASSERT_EQ(terms.size(), 24u);
  EXPECT_EQ(terms.back(), "w33");
  // A word that starts after 800 characters is not read at all.
  EXPECT_TRUE(recall_terms_of(std::string(800, ' ') + "walnut").empty());
}

class MemoryRecall : public MemoryCommands {
 protected:
  void SetUp() override {
    enable("chat-design");
    enable("davore-image");
  }
  // Writes one record of `source` through its own lease.
  void add(core::Json record) {
    // The lease is taken for the record's own kind and source, since a draft that disagrees with
    // its lease is refused.
    const std::string kind = record["kind"];
    const std::string source = record["sourceId"];
    const auto written = upsert(lease(kind, source), {record});
    // A failed assertion here leaves only this helper, not the test that called it.
    ASSERT_EQ(written["written"], 1) << record.dump();
    // Gives the next record a later time, so that ranking by recency has no ties.
    clock_->advance(std::chrono::milliseconds(10));
  }
  static core::Json chat_memory(const std::string& id, const std::string& content, const std::string& source = "c1") {
    return draft(id, source, content);
  }
  // The evidence can be chosen because a conversation summary is allowed in a project but refused
  // as a long-term memory.
  static core::Json project(const std::string& id, const std::string& content, const std::string& project_id,
                            const std::string& evidence = "explicit-user-statement") {
    core::Json d = draft(id, "c1", content);
    d["scope"] = "project";
    d["projectId"] = project_id;
    d["evidence"] = evidence;
    return d;
  }
  // Image memories need their own evidence type. The fixed source asset-1 lets a test exclude
  // them.
  static core::Json image(const std::string& id, const std::string& content) {
    core::Json d = draft(id, "asset-1", content);
    d["kind"] = "davore-image";
    d["evidence"] = "analyzed-image";
    return d;
  }
  std::vector<std::string> recall(core::Json query) {
    std::vector<std::string> ids;
    const core::Json answer = ok("design_memory_recall", {{"query", query}});
    for (const auto& record : answer["records"]) ids.push_back(record["id"]);
    return ids;
  }
};

TEST_F(MemoryRecall, ScopesProjectsAndExcludedSources) {
  add(chat_memory("long", "revit family library"));
  add(project("p1-own", "revit toolbar", "p1"));
  add(project("p2-own", "family layout", "p2"));
  add(project("p2-summary", "revit summary", "p2", "conversation-summary"));
  add(chat_memory("other-source", "revit", "c9"));
  add(image("img", "Revit render"));

  // Without a project id the project records stay out. "long" matches both terms and leads; the
  // other two match one each, so the newer "img" comes first.
  EXPECT_EQ(recall({{"query", "Revit family"}}), (std::vector<std::string>{"long", "img", "other-source"}));
  // Naming p1 lets in that project's record but none of p2, and excluding c9 removes
  // "other-source". "p1-own" is older than "img" and follows it.
  EXPECT_EQ(recall({{"query", "Revit family"}, {"projectId", "p1"}, {"excludeSourceId", "c9"}}),
            (std::vector<std::string>{"long", "img", "p1-own"}));
  // Related summaries bring in "p2-summary" without a project id, while the plain statement
  // "p1-own" stays out. Each match has one term, so the order is newest first.
  EXPECT_EQ(recall({{"query", "Revit"}, {"includeRelatedSummaries", true}, {"excludeSourceId", "asset-1"}}),
            (std::vector<std::string>{"other-source", "p2-summary", "long"}));

  ok("design_memory_set_enabled", {{"kind", "chat-design"}, {"enabled", false}});
  // Records of a kind that is switched off no longer take part in recall.
  EXPECT_EQ(recall({{"query", "Revit"}}), std::vector<std::string>{"img"});
  ok("design_memory_set_enabled", {{"kind", "davore-image"}, {"enabled", false}});
  // With both kinds off the call still succeeds and reports the settings. Each kind was flipped on
  // and then off, hence generation 2.
  const auto off = ok("design_memory_recall", {{"query", {{"query", "Revit"}}}});
  EXPECT_EQ(off.dump(),
            R"({"settings":{"davoreImage":{"enabled":false,"generation":2},"chatDesign":{"enabled":false,"generation":2}},"records":[]})");
}

TEST_F(MemoryRecall, RanksByTermsThenCorrectionThenRecencyThenId) {
  // Among the two uncorrected records with one term, the later "c-one-term" must beat
  // "b-one-term", although sorting by id would reverse them.
  add(chat_memory("b-one-term", "oak"));
  add(chat_memory("a-three-terms", "oak, walnut and maple"));
  add(chat_memory("c-one-term", "walnut"));
  add(chat_memory("d-corrected", "oak"));
  // The new text equals the old one, yet the call still counts as a correction.
  ok("design_memory_correct", {{"id", "d-corrected"}, {"expectedRevision", 1}, {"content", "oak"}});
  // The corrected record was updated last, yet the third term still wins.
  EXPECT_EQ(recall({{"query", "oak walnut maple"}}),
            (std::vector<std::string>{"a-three-terms", "d-corrected", "c-one-term", "b-one-term"}));
  // A limit of 0 still gives one record, the best match.
  EXPECT_EQ(recall({{"query", "oak walnut maple"}, {"limit", 0}}), std::vector<std::string>{"a-three-terms"});
  // A query that leaves no terms finds nothing instead of everything.
  EXPECT_TRUE(recall({{"query", "a b with design 设计"}}).empty());
}

TEST_F(MemoryRecall, OnlyTheNewest160CandidatesAreRanked) {
  // This record matches both terms and would rank first, but 160 newer ones follow, which makes it
  // the 161st.
  add(chat_memory("old", "oak walnut"));
  const auto current = lease("chat-design", "c2");
  std::vector<core::Json> batch;
  // A batch may hold at most 100 records, so the 160 are split into 100 and 60, each under its own
  // source and lease.
  for (int i = 0; i < 100; ++i) batch.push_back(chat_memory("n" + std::to_string(100 + i), "oak", "c2"));
  clock_->advance(std::chrono::milliseconds(10));
  upsert(current, batch);
  const auto second = lease("chat-design", "c3");
  batch.clear();
  for (int i = 0; i < 60; ++i) batch.push_back(chat_memory("m" + std::to_string(100 + i), "oak", "c3"));
  clock_->advance(std::chrono::milliseconds(10));
  upsert(second, batch);
  // Although 20 are asked for, 8 come back. "old" would lead them if it had been ranked.
  const auto ids = recall({{"query", "oak walnut"}, {"limit", 20}});
  EXPECT_EQ(ids.size(), 8u);
  EXPECT_EQ(std::ranges::find(ids, "old"), ids.end());
}

TEST_F(MemoryRecall, ListPagesFiltersAndChecksItsArguments) {
  const auto current = lease("chat-design", "c1");
  std::vector<core::Json> batch;
  for (int i = 0; i < 51; ++i) batch.push_back(chat_memory("r" + std::to_string(100 + i), "plain"));
  // The content is "plain" in every row, so a later search for blue can match only this label, on
  // r107.
  batch[7]["attribution"]["label"] = "BLUE room";
  upsert(current, batch);
  // List goes on showing the rows of a kind that is switched off, unlike recall.
  ok("design_memory_set_enabled", {{"kind", "chat-design"}, {"enabled", false}});

  // With 51 rows, a page of 50 leaves one more, and the next page starts at offset 50.
  const auto page = ok("design_memory_list", {{"limit", 50}});
  EXPECT_EQ(page["records"].size(), 50u);
  EXPECT_EQ(page["hasMore"], true);
  const auto rest = ok("design_memory_list", {{"limit", 50}, {"offset", 50}, {"kind", "chat-design"}});
  EXPECT_EQ(rest["records"].size(), 1u);
  EXPECT_EQ(rest["hasMore"], false);
  // An offset far past the end gives an empty page, not an error.
  EXPECT_EQ(ok("design_memory_list", {{"offset", 5'000'000}})["records"].size(), 0u);
  // The query is trimmed and matched without regard to case, so " Blue " finds "BLUE room".
  const auto blue = ok("design_memory_list", {{"filter", {{"query", " Blue "}, {"scope", "long-term"}}}});
  ASSERT_EQ(blue["records"].size(), 1u);
  EXPECT_EQ(blue["records"][0]["id"], "r107");
  EXPECT_EQ(ok("design_memory_list", {{"filter", {{"scope", "project"}}}})["records"].size(), 0u);

  EXPECT_EQ(error("design_memory_list", {{"kind", "davoreImage"}}), "未知的设计记忆类型");
  EXPECT_EQ(error("design_memory_list", {{"filter", {{"scope", "forever"}}}}), "未知的记忆范围");
  EXPECT_EQ(error("design_memory_list", {{"filter", {{"query", std::string(201, 'a')}}}}), "记忆搜索词最多 200 个字符");
  // 200 ideographs take 600 bytes but are accepted, so the limit of 200 counts characters.
  std::string ideographs;
  for (int i = 0; i < 200; ++i) ideographs += "木";
  EXPECT_EQ(ok("design_memory_list", {{"filter", {{"query", ideographs}}}})["records"].size(), 0u);
}

// Recall and list read the whole store: while one is held in place (by the
// read hook, not by its size), a call of no store on the same app is served,
// and a design memory call sent meanwhile waits for the read: the store's
// calls are answered in the order they came.
TEST_F(MemoryRecall, ALongReadDoesNotHoldTheEventLoop) {
  add(chat_memory("m1", "prefers walnut desks"));
  // The mutex guards the three flags below, which the hook shares with the test's own thread.
  std::mutex mutex;
  std::condition_variable changed;
  bool reading = false;
  bool released = false;
  bool gave_up = false;
  // The hook reports that a read has begun, then holds it until released. When the wait times out
  // it sets gave_up and lets the read go on, so a failing test still ends. It refers to this
  // test's locals, so no read may run after they are gone.
  ASSERT_TRUE(app_.handle().manage(std::make_unique<MemoryReadHook>(MemoryReadHook{[&] {
    std::unique_lock lock(mutex);
    reading = true;
    changed.notify_all();
    gave_up = !changed.wait_for(lock, test::scaled(std::chrono::seconds(30)), [&] { return released; });
  }})));
  for (const std::string command : {"design_memory_recall", "design_memory_list"}) {
    SCOPED_TRACE(command);
    {
      std::lock_guard lock(mutex);
      // Without this reset the second round would see the first round's flags and its read would
      // not be held.
      reading = released = gave_up = false;
    }
    const core::Json args = command == "design_memory_recall" ? core::Json{{"query", {{"query", "walnut"}}}} : core::Json::object();
    // The call blocks until the read is released, so it needs a thread of its own.
    auto held = std::async(std::launch::async, [&] { return app_.call(command, args); });
    {
      std::unique_lock lock(mutex);
      // Only once the read is inside the hook is the next store call sure to be behind it. If this
      // assertion leaves the test, the future's destructor waits for the call, which ends at the
      // hook's timeout.
      ASSERT_TRUE(changed.wait_for(lock, test::scaled(std::chrono::seconds(30)), [&] { return reading; }));
    }
    auto behind = std::async(std::launch::async, [&] { return app_.call("design_memory_get_settings"); });
    // Any answer will do, even a refusal: it shows that the loop serves calls while the read is
    // held.
    EXPECT_EQ(app_.call("chat_agent_knowledge_search", {{"fileIds", core::Json::array()}, {"query", "x"}}, "note_1")
                  .error(),
              "当前窗口不能访问智能体知识库");
    EXPECT_EQ(behind.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "a design memory call overtook the read before it";
    {
      std::lock_guard lock(mutex);
      // Had the hook given up, the answer above could have come after the read and would prove
      // nothing.
      EXPECT_FALSE(gave_up) << "the call of no store waited for the read to give up";
      // Set under the mutex, so the hook cannot miss the change between testing the flag and going
      // to sleep.
      released = true;
    }
    changed.notify_all();
    const test::Answer answer = held.get();
    EXPECT_TRUE(answer.ok) << answer.error();
    const test::Answer settings = behind.get();
    EXPECT_TRUE(settings.ok && settings.value.is_object()) << settings.error();
  }
}

}  // namespace
}  // namespace velmora::knowledge
