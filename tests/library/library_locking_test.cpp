// How opening `library.db` and the asset commands behave beside other
// connections: the start-up work runs once per process for a file, an open of
// a current schema only reads, readers answer while another connection holds
// the write lock, and writers that outwait the busy time-out get the busy text.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/checked_databases.hpp"
#include "library/commands.hpp"
#include "library/library_database.hpp"
#include "library/storage_mode.hpp"
#include "library_fixture.hpp"
#include "sqlite/error_text.hpp"
#include "sqlite/transaction.hpp"
#include "support/test_app.hpp"

namespace velmora::library {
namespace {

using testing::json;
using testing::LibraryTest;
using testing::query_int;
using testing::query_text;

// Counts, on every connection the process opens while it is installed, the
// statements that name the table `canvas_nodes`.
class CanvasNodeWatch {
 public:
  // SQLite calls an automatic extension for each connection opened after it is registered, so
  // connections already open are not watched. The count is process-wide and starts again at zero
  // for each watch.
  CanvasNodeWatch() {
    touches().store(0);
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install));
  }
  // Connections opened while the watch was installed keep their authorizer after this. It touches
  // static state alone, so it may outlive the object.
  ~CanvasNodeWatch() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install)); }
  CanvasNodeWatch(const CanvasNodeWatch&) = delete;
  CanvasNodeWatch& operator=(const CanvasNodeWatch&) = delete;

  int count() const { return touches().load(); }

 private:
  // SQLite's C callbacks get no pointer to the watch, so the count lives in a static. It is atomic
  // because connections may be opened and used on several threads.
  static std::atomic<int>& touches() {
    static std::atomic<int> value{0};
    return value;
  }
  // SQLite asks the authorizer while it compiles a statement, not while it runs, and may ask once
  // per column. The count therefore tells whether the table was named, not how many statements did
  // so. Returning SQLITE_OK refuses nothing. The first argument is the table name for reads and
  // writes and can be null for other actions.
  static int authorize(void*, int, const char* first, const char*, const char*, const char*) {
    if (first && std::string_view(first) == "canvas_nodes") ++touches();
    return SQLITE_OK;
  }
  // Has the signature SQLite expects of an extension's entry point. Any result but SQLITE_OK would
  // make the open itself fail.
  static int install(sqlite3* db, char**, const void*) {
    sqlite3_set_authorizer(db, &authorize, nullptr);
    return SQLITE_OK;
  }
};

// The asset commands through the dispatcher, on this test's folder.
class LockingTest : public LibraryTest {
 protected:
  LockingTest() {
    shell::AppOptions options = test::small_options();
    // The commands work on the same folder as the fixture's open_db, so both see one library.db.
    options.app_data_dir = dir();
    app_ = std::make_unique<test::TestApp>(test::registry_of({&bind_library_commands}), std::move(options));
  }
  core::Json ok(const std::string& command, std::string_view args = "{}") { return app_->call_ok(command, json(args)); }
  // The library as the commands see it, with a short busy time-out.
  LibraryEnv impatient_env() const {
    // Changes a copy, so env() and the commands keep their normal time-out while writers made from
    // this copy give up after about 20 ms.
    LibraryEnv short_wait = env();
    short_wait.busy_timeout = std::chrono::milliseconds(20);
    return short_wait;
  }
  std::unique_ptr<test::TestApp> app_;
};

TEST_F(LockingTest, AssetCommandsLeaveCanvasNodesAloneOnceTheFileIsChecked) {
  {
    auto db = open_db();
    // One recursive statement makes 50000 nodes laid out in rows of 250: node 251 gets x = 251 %
    // 250 * 120 = 120 and y = 251 / 250 * 120 = 120, as integer division rounds down.
    ASSERT_TRUE(db.execute_script(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
        "INSERT INTO canvas_nodes (id, canvas_id, asset_id, x, y, width, height, z_index, created_at, updated_at) "
        "SELECT 'node-' || i, 'default', 'asset-' || i, i % 250 * 120, i / 250 * 120, 100, 100, i, 1, 1 FROM n"));
  }
  // Installed after open_db, whose own check of the file does touch canvas_nodes and would spoil
  // the zero.
  CanvasNodeWatch watch;
  ok("upsert_assets", R"({"assets":[{"id":"a1","name":"one.png","type":"image","folderId":"f"}]})");
  ok("list_assets", R"({"options":{"keyword":"one"}})");
  ok("get_asset_count", R"({"options":{}})");
  ok("get_folder_asset_counts", R"({"libraryId":null})");
  ok("get_tag_asset_counts", R"({"libraryId":null})");
  ok("update_asset", R"({"id":"a1","patch":{"name":"two.png"}})");
  ok("delete_asset", R"({"id":"a1"})");
  EXPECT_EQ(watch.count(), 0);

  // A new process checks the file again, canvas repairs included.
  forget_checked_databases();
  // The same command as above now does touch the table. That also proves that the watch works, so
  // the zero before it means something.
  ok("get_asset_count", R"({"options":{}})");
  EXPECT_GT(watch.count(), 0);
}

TEST_F(LockingTest, AReplacedOrDowngradedFileIsCheckedAgain) {
  (void)open_db();
  struct Case {
    const char* name;
    void (*change)(const std::filesystem::path& dir);
  };
  // Each change also sets all canvases inactive, which the repairs undo, so an active default
  // canvas afterwards shows that they ran. The cases run in order on one folder, and the second
  // starts from the file the first left repaired.
  const Case cases[] = {
      {"copy renamed over the file",
       [](const std::filesystem::path& dir) {
         const auto copy = dir / "copy.db";
         {
           auto db = sqlite::Connection::open(dir / "library.db");
           ASSERT_TRUE(db);
           // VACUUM INTO writes the whole content, pages still in the -wal included, into a single
           // new file. A plain copy of library.db could lack the latest changes.
           ASSERT_TRUE(db->execute_script("VACUUM INTO '" + copy.string() + "'"));
         }
         auto db = sqlite::Connection::open(copy);
         ASSERT_TRUE(db);
         ASSERT_TRUE(db->execute_script("UPDATE canvases SET is_active = 0"));
         std::filesystem::rename(copy, dir / "library.db");
         // These two belong to the replaced file and must not be paired with the new one. Removing
         // a file that is not there is no error.
         std::filesystem::remove(dir / "library.db-wal");
         std::filesystem::remove(dir / "library.db-shm");
       }},
      {"same file, older user_version",
       [](const std::filesystem::path& dir) {
         auto db = sqlite::Connection::open(dir / "library.db");
         ASSERT_TRUE(db);
         // The file itself stays the same here, so the lowered version is what tells the open to
         // check again; it ends at 10.
         ASSERT_TRUE(db->execute_script("UPDATE canvases SET is_active = 0; PRAGMA user_version = 9"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change(dir());
    auto db = open_db();
    // The repairs ran again: the default canvas is the active one.
    EXPECT_EQ(query_text(db, "SELECT group_concat(id) FROM canvases WHERE is_active = 1"), "default");
    EXPECT_EQ(query_int(db, "PRAGMA user_version"), 10);
  }
}

TEST_F(LockingTest, ReadersAnswerWhileTheWriteLockIsHeldAndWritersGetTheBusyText) {
  (void)open_db();
  ok("upsert_assets", R"({"assets":[{"id":"a1","name":"kept.png","folderId":"f"}]})");

  auto holder = open_db();
  // An immediate transaction takes the write lock at once instead of at its first write. In WAL
  // mode others go on reading the last committed state, so the uncommitted row must not show up in
  // the counts of 1 below.
  auto held = sqlite::Transaction::begin(holder, sqlite::TransactionKind::Immediate);
  ASSERT_TRUE(held) << held.error();
  ASSERT_TRUE(holder.run("INSERT INTO assets (id, library_id, metadata_json) VALUES ('uncommitted', 'default', '{}')"));

  // A process that has not checked the file yet reads it too: the schema
  // check of a current file takes no write lock.
  for (bool fresh_process : {false, true}) {
    SCOPED_TRACE(fresh_process ? "unchecked file" : "checked file");
    if (fresh_process) forget_checked_databases();
    EXPECT_EQ(ok("list_assets", R"({"options":{}})").size(), 1u);
    EXPECT_EQ(ok("get_asset_count", R"({"options":{}})"), 1);
    EXPECT_EQ(ok("get_asset_by_id", R"({"id":"a1"})").at("name"), "kept.png");
    EXPECT_EQ(ok("get_folder_asset_counts", R"({"libraryId":null})").size(), 1u);
    EXPECT_EQ(ok("list_tags", R"({"libraryId":null})"), json("[]"));
  }
  // The repository is opened as by a new process, so its open too has to get by without the write
  // lock that holder still has.
  forget_checked_databases();
  auto repository = open_asset_repository(impatient_env());
  ASSERT_TRUE(repository) << repository.error();

  const std::string busy = sqlite::busy_text("library.db");
  const JsonList one = {json(R"({"id":"late"})")};
  // Each writing call outwaits its 20 ms and must return the library's own busy text, also for an
  // empty patch and an empty folder list. The last check makes sure that this text does not
  // contain SQLite's raw message.
  EXPECT_EQ((*repository)->upsert_assets(one).error(), busy);
  EXPECT_EQ((*repository)->update_asset("a1", AssetUpdatePatch{}).error(), busy);
  EXPECT_EQ((*repository)->delete_asset("a1").error(), busy);
  EXPECT_EQ((*repository)->delete_assets_batch({"a1"}).error(), busy);
  EXPECT_EQ((*repository)->replace_folders(std::nullopt, {}).error(), busy);
  EXPECT_EQ(busy.find("database is locked"), std::string::npos);

  ASSERT_TRUE(held->commit());
  // The same repository and the same item succeed once the lock is free, so the failed attempts
  // left its connection usable.
  EXPECT_EQ(*(*repository)->upsert_assets(one), 1u);
}

TEST_F(LockingTest, EightWritersAndEightReadersLoseNothing) {
  (void)open_db();
  constexpr int kWriters = 8;
  constexpr int kReaders = 8;
  constexpr int kBatches = 10;
  constexpr int kPerBatch = 3;
  // Holds all 16 threads until the last has started, so that their opens and writes really
  // overlap.
  std::latch start(kWriters + kReaders);
  std::atomic<int> writers_left = kWriters;
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  // Threads collect their messages under a mutex and the test compares the list once after the
  // join, so a failure shows every text at once.
  const auto fail = [&](std::string text) {
    std::lock_guard lock(failures_mutex);
    failures.push_back(std::move(text));
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      start.arrive_and_wait();
      for (int b = 0; b < kBatches; ++b) {
        JsonList batch;
        for (int k = 0; k < kPerBatch; ++k) {
          // Ids are unique across threads: writer 2, batch 5, item 1 is w2-5-1. A lost or doubled
          // row therefore changes the totals.
          const std::string id = "w" + std::to_string(w) + "-" + std::to_string(b) + "-" + std::to_string(k);
          batch.push_back(core::Json{{"id", id}, {"name", id + ".png"}, {"folderId", "f" + std::to_string(w)}});
        }
        // Opened anew for each batch, so opening competes for the file as well as writing.
        auto repository = open_asset_repository(env());
        if (!repository) {
          fail("writer open: " + repository.error());
          continue;
        }
        if (auto stored = (*repository)->upsert_assets(batch); !stored) fail("writer: " + stored.error());
      }
      // Reached even when batches failed, since errors are reported and skipped. Without it the
      // readers would never stop.
      --writers_left;
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      do {
        auto repository = open_asset_repository(env());
        if (!repository) {
          fail("reader open: " + repository.error());
          // In a do-while loop, continue goes to the condition, so a reader whose open fails still
          // stops when the writers are done. Each reader makes at least one pass, even if it
          // starts after the last write.
          continue;
        }
        if (auto items = (*repository)->list_assets({}); !items) fail("reader list: " + items.error());
        if (auto count = (*repository)->get_asset_count({}); !count) fail("reader count: " + count.error());
        if (auto counts = (*repository)->get_folder_asset_counts(std::nullopt); !counts)
          fail("reader folders: " + counts.error());
      } while (writers_left.load() > 0);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<std::string>{});

  auto db = open_db();
  // 8 writers * 10 batches * 3 items = 240 assets, each of them in the search index, and one
  // import log per batch makes 80.
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM assets"), kWriters * kBatches * kPerBatch);
  EXPECT_EQ(query_int(db, "SELECT COUNT(DISTINCT asset_id) FROM asset_fts"), kWriters * kBatches * kPerBatch);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM import_logs WHERE status = 'success'"), kWriters * kBatches);
  EXPECT_EQ(query_text(db, "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace velmora::library
