// Eagle import bookkeeping in a temporary library.db: logs, batches with
// duplicates and failed items, the look-up and the storage-mode gate.
#include <gtest/gtest.h>

#include <fstream>

#include "core/clock.hpp"
#include "library/library_database.hpp"
#include "library/storage_mode.hpp"
#include "sources/eagle/eagle_commands.hpp"
#include "sources/eagle/import_bookkeeping.hpp"
#include "support/files.hpp"
#include "support/shell_fixture.hpp"
#include "support/test_app.hpp"
#include "support/process_tree.hpp"

namespace velmora::sources::eagle {
namespace {

namespace fs = std::filesystem;
using core::Json;

// Takes imports through start, batches and finish on a library.db in a temporary directory, and
// reads the rows back with plain SQL. The steps are tied together by the import id, which names
// one row in import_logs whose counters add up over the batches. env_ hands each direct call the
// same directory and manual clock. The last test goes through the app's commands instead, where a
// storage-mode gate is checked before the request itself.
class EagleImport : public ::testing::Test {
 protected:
  EagleImport() {
    env_.app_data_dir = dir_.path();
    env_.clock = clock_;
    env_.emit = [this](std::string_view event, Json payload) { events_.emplace_back(std::string(event), std::move(payload)); };
  }
  // Opens a new connection on each call, so the helpers below see what the import has committed to
  // the file, not work still pending in its transaction.
  sqlite::Connection db() { return *library::open_library_db(env_); }

  // Gives the columns in SELECT order, which the tests index by number: 0 is the status, 3 the
  // successes, 5 the failures. An id without a row gives JSON null.
  Json log_row(const std::string& id) {
    auto statement = db();
    auto row = statement.prepare(
        "SELECT status, total_count, processed_count, success_count, skipped_count, failed_count, started_at, "
        "finished_at FROM import_logs WHERE id = ?1");
    (void)row->bind(1, id);
    auto read = row->first_row([](const sqlite::Row& r) -> core::Result<Json> {
      Json out = Json::array();
      out.push_back(*r.string(0));
      // SQL NULL is kept as JSON null, so the missing finish time of a running import differs from
      // a time of zero.
      for (int c = 1; c < 8; ++c) out.push_back(r.is_null(c) ? Json(nullptr) : Json(r.raw_integer(c)));
      return out;
    });
    // Two layers are unwrapped: the outer one holds the query's outcome, the inner one whether a
    // row was found.
    return *read ? **read : Json(nullptr);
  }

  std::vector<std::string> error_rows() {
    auto connection = db();
    auto rows = connection.prepare("SELECT id || '|' || file_path || '|' || reason FROM import_errors ORDER BY id");
    return *rows->collect_rows([](const sqlite::Row& r) { return r.string(0); });
  }

  // Leaves failures and total_count at their defaults; a test that needs them sets them on the
  // returned request.
  EagleImportBatchRequest batch(std::string id, Json assets, std::int64_t processed) {
    EagleImportBatchRequest request;
    request.import_id = std::move(id);
    for (auto& item : assets) request.assets.push_back(item);
    request.processed_count = processed;
    return request;
  }

  test::TempDir dir_;
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>(1'700'000'000'000);
  library::LibraryEnv env_{{}, velmora::test::kept(), {}, {}};
  std::vector<std::pair<std::string, Json>> events_;
};

TEST_F(EagleImport, ABatchImportsSkipsDuplicatesAndRecordsFailures) {
  (void)db();
  // The id is trimmed before it is stored, so the row is found under "run-1".
  ASSERT_TRUE(start_eagle_import(env_, {"  run-1 ", 5}));
  EXPECT_EQ(log_row("run-1"), Json::parse(R"(["running",5,0,0,0,0,1700000000000,null])"));

  // An identity can arrive under several keys: the id as externalId or eagleId, the path as
  // externalPath, eagleSourcePath or path. Duplicates are found within a batch too, as a2 and a3
  // repeat a1 from the same call. The asset without an id fails alone and does not stop a5 after
  // it.
  auto first = import_eagle_assets_batch(env_, batch("run-1", Json::parse(R"([
      {"id":"a1","type":"image","name":"a","externalId":"E1","externalPath":"/lib/A.png"},
      {"id":"a2","type":"image","name":"b","eagleId":"E1"},
      {"id":"a3","type":"image","name":"c","externalId":"E3","eagleSourcePath":"/LIB/a.png"},
      {"type":"image","name":"no id","externalId":"E4","path":"/lib/d.png"},
      {"id":"a5","type":"image","name":"e","externalId":null,"eagleId":"E1"}
  ])"), 5));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->imported, 2);  // a1, and a5 (its first present key is null)
  EXPECT_EQ(first->skipped, 2);   // a2 by id, a3 by path in another case
  EXPECT_EQ(first->failed, 1);
  EXPECT_EQ(first->processed, 5);
  EXPECT_EQ(error_rows(), std::vector<std::string>{"run-1-error-6|/lib/d.png|asset missing id"});

  // The stored rows are what later batches and the look-up see.
  auto matches = find_eagle_duplicates(env_, {{" E1 ", ""}, {"e1", "/lib/a.PNG"}, {"", "  "}});
  ASSERT_TRUE(matches) << matches.error();
  EXPECT_EQ(matches->external_ids, std::vector<std::string>{"E1"});
  EXPECT_EQ(matches->external_paths, std::vector<std::string>{"/lib/a.png"});

  // Reported failures; a batch without assets; counters are the whole import's.
  EagleImportBatchRequest reported = batch("run-1", Json::array(), 3);
  reported.failures = {{"/lib/x", "bad"}, {"/lib/y", "worse"}};
  reported.total_count = 9;
  auto second = import_eagle_assets_batch(env_, reported);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->processed, 5);  // never goes back
  // One asset without an id in the first batch plus the two failures reported here.
  EXPECT_EQ(second->failed, 3);
  // The same failures again collide with their rows: nothing of the batch stays.
  const auto repeated = import_eagle_assets_batch(env_, reported);
  ASSERT_FALSE(repeated);
  EXPECT_NE(repeated.error().find("UNIQUE"), std::string::npos) << repeated.error();
  // Index 5 is the failed count. It is still 3 and not 5, so the counter was rolled back together
  // with the error rows.
  EXPECT_EQ(log_row("run-1")[5], 3);

  // Moves the clock so that the finish time, 1700000001000, can be told from the start time.
  clock_->advance(std::chrono::seconds(1));
  ASSERT_TRUE(finish_eagle_import(env_, {"run-1", "Success", std::nullopt, 7}));
  // Processed rises from 5 to 7, and the total is the 9 sent with the second batch. "Success" with
  // a capital letter is not stored as given; the row ends as failed.
  EXPECT_EQ(log_row("run-1"), Json::parse(R"(["failed",9,7,2,2,3,1700000000000,1700000001000])"));
  // Finishing again is allowed and replaces the status.
  ASSERT_TRUE(finish_eagle_import(env_, {"run-1", "partial_failed", std::nullopt, 0}));
  EXPECT_EQ(log_row("run-1")[0], "partial_failed");
  // Finishing an unknown import succeeds without creating a row for it.
  ASSERT_TRUE(finish_eagle_import(env_, {"nobody", "success", std::nullopt, 0}));
  EXPECT_TRUE(log_row("nobody").is_null());

  // A second start resets the row and keeps the error rows.
  ASSERT_TRUE(start_eagle_import(env_, {"run-1", std::nullopt}));
  EXPECT_EQ(log_row("run-1")[0], "running");
  EXPECT_EQ(log_row("run-1")[3], 0);
  // The asset without an id and the two reported failures; the batch that was rolled back added
  // none.
  EXPECT_EQ(error_rows().size(), 3u);
}

TEST_F(EagleImport, ABatchWithoutStartCreatesItsLogAndLookupsRunInChunks) {
  (void)db();
  Json assets = Json::array();
  for (int i = 0; i < 401; ++i) assets.push_back({{"id", "id" + std::to_string(i)}, {"externalId", "E" + std::to_string(i)}});
  auto imported = import_eagle_assets_batch(env_, batch("bulk", assets, 401));
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->imported, 401);
  EXPECT_EQ(log_row("bulk")[0], "running");

  std::vector<EagleSourceIdentity> identities;
  for (int i = 0; i < 401; ++i) identities.push_back({"E" + std::to_string(i), ""});
  const auto matches = find_eagle_duplicates(env_, identities);
  ASSERT_TRUE(matches);
  // However the look-up is split, the answer is one complete list. It is sorted as text, so E10
  // comes before E2.
  EXPECT_EQ(matches->external_ids.size(), 401u);
  EXPECT_TRUE(std::ranges::is_sorted(matches->external_ids));
  // Sending the whole batch again counts each asset as skipped; the repeated asset ids do not
  // raise an error.
  EXPECT_EQ(import_eagle_assets_batch(env_, batch("bulk", assets, 401))->skipped, 401);
}

TEST_F(EagleImport, TheSqliteLibraryIsRequired) {
  // The app is given the fixture's directory, so what the test does through env_, creating the
  // database or forcing JSON mode, also holds for the commands.
  test::TestApp app(test::registry_of({bind_eagle_commands}), [&] {
    auto options = test::small_options();
    options.app_data_dir = dir_.path();
    return options;
  }());
  // The blank id shows the order of checks: this same request is first refused for the storage
  // mode, and for its id only once the database exists.
  const Json start{{"request", {{"importId", "  "}}}};
  EXPECT_EQ(app.call_error("start_eagle_import", start), "Eagle database import requires SQLite storage mode");
  EXPECT_EQ(app.call_error("find_eagle_duplicates", {{"identities", Json::array()}}),
            "Eagle duplicate lookup requires SQLite storage mode");
  // A refused command must not create the database, since its existence is what lets the next
  // calls through.
  EXPECT_FALSE(fs::exists(dir_ / "library.db"));

  (void)db();
  EXPECT_EQ(app.call_error("start_eagle_import", start), "Eagle import id is required");
  // The forced mode outweighs the file: library.db exists by now, yet the commands below are
  // refused.
  ASSERT_TRUE(library::set_json_mode_forced(env_, true));
  for (const char* command : {"start_eagle_import", "import_eagle_assets_batch", "finish_eagle_import"}) {
    EXPECT_EQ(app.call_error(command, {{"request", {{"importId", "x"}, {"status", "success"}}}}),
              "Eagle database import requires SQLite storage mode")
        << command;
  }
  ASSERT_TRUE(library::set_json_mode_forced(env_, false));
  EXPECT_EQ(app.call_ok("import_eagle_assets_batch", {{"request", {{"importId", "x"}}}}),
            (Json{{"processed", 0}, {"imported", 0}, {"skipped", 0}, {"failed", 0}}));
  // Leaving assets out means an empty batch, as in the call above, but an explicit null is
  // rejected.
  EXPECT_FALSE(app.call("import_eagle_assets_batch", {{"request", {{"importId", "x"}, {"assets", nullptr}}}}).ok);
}

}  // namespace
}  // namespace velmora::sources::eagle
