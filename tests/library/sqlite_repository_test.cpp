/*
 * Exercises the SQLite repository alone, on details that a comparison with another store cannot
 * show: the rows, logs, search index and events that each call leaves behind. A test usually
 * writes through the repository, sometimes damages or adjusts rows with plain SQL on the same
 * connection, calls the repository again and then reads the tables directly. The fixture's clock
 * moves just when a test advances it, so exact timestamps and the ids built from them can be
 * expected. The design memory's source rows and its invalidation events are followed through
 * upserts and deletions, since an image written again has to be restored there as well.
 */
#include <algorithm>
#include <thread>

#include "library/asset_fts.hpp"
#include "library/asset_rows.hpp"
#include "library/design_memory_sources.hpp"
#include "library/sqlite_asset_repository.hpp"
#include "library_fixture.hpp"
#include "sqlite/transaction.hpp"

namespace velmora::library {
namespace {

using testing::json;
using testing::values_of;
using testing::LibraryTest;
using testing::query_int;
using testing::query_text;

class SqliteRepositoryTest : public LibraryTest {
 protected:
  void SetUp() override { repo_ = std::make_unique<SqliteAssetRepository>(env(), open_db()); }
  // The reference belongs to repo_ and is valid as long as that repository lives.
  const sqlite::Connection& db() { return repo_->connection(); }
  // For preparing data. It checks that the call succeeded but not how many items were stored, and
  // a failed ASSERT leaves just this helper, not the test that called it.
  void upsert(std::initializer_list<const char*> items) {
    JsonList list;
    for (const char* item : items) list.push_back(json(item));
    auto stored = repo_->upsert_assets(list);
    ASSERT_TRUE(stored) << stored.error();
  }
  // Marks the image source deleted the way a deletion would.
  void delete_source(const std::string& id) {
    // The mark is written inside a transaction and has to be committed, or it would be rolled
    // back. It sends no invalidation event, so the events counted later come from the repository.
    auto tx = sqlite::Transaction::begin(db());
    ASSERT_TRUE(delete_design_memory_source(db(), kDavoreImageKind, id));
    ASSERT_TRUE(tx->commit());
  }
  // Counts over the whole test so far, not since the last call, which is why tests compare the
  // number before and after a step. The payload of each such event is checked along the way.
  std::size_t invalidations() {
    std::size_t n = 0;
    for (const auto& event : events()) {
      if (event.name == "design-memory-invalidated") {
        EXPECT_EQ(event.payload, json(R"({"kinds":["davore-image"],"reason":"source-deleted"})"));
        ++n;
      }
    }
    return n;
  }
  std::unique_ptr<SqliteAssetRepository> repo_;
};

TEST_F(SqliteRepositoryTest, UpsertLogsRefusedItemsAndGoesOn) {
  // The middle item has no id. It is counted as failed while the items on both sides are stored,
  // so the answer is 2 and not an error.
  auto stored = repo_->upsert_assets({json(R"({"id":"a"})"), json(R"({"path":"/x/refused.png"})"), json(R"({"id":"c"})")});
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, 2u);
  // The log id is built from the start time in milliseconds. Three items with one refused give
  // partial_failed with 3, 2 and 1.
  EXPECT_EQ(query_text(db(), "SELECT id || '|' || status || '|' || total_count || '|' || success_count || '|' || "
                             "failed_count || '|' || started_at || '|' || finished_at FROM import_logs"),
            "asset-upsert-1700000000000|partial_failed|3|2|1|1700000000000|1700000000000");
  // The error id is the log id plus the item's place counted from 1, so the second item ends in
  // -2. The path of the refused item is kept to make it recognisable.
  EXPECT_EQ(query_text(db(), "SELECT id || '|' || file_path || '|' || reason FROM import_errors"),
            "asset-upsert-1700000000000-2|/x/refused.png|asset missing id");
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM assets"), 2);
  // An empty list answers 0 and writes no log, so the one from above stays the only one.
  EXPECT_EQ(*repo_->upsert_assets({}), 0u);
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM import_logs"), 1);
}

TEST_F(SqliteRepositoryTest, RunsInTheSameMillisecondKeepTheirOwnLogs) {
  // The clock stands still: both runs start at the same millisecond.
  ASSERT_TRUE(repo_->upsert_assets({json(R"({"id":"a"})"), json("{}")}));
  // The second run finds its log id taken and adds -2. Neither an empty object nor an array can be
  // stored, which makes two failures out of three.
  ASSERT_TRUE(repo_->upsert_assets({json("{}"), json(R"({"id":"b"})"), json("[]")}));
  EXPECT_EQ(query_text(db(), "SELECT group_concat(id || ':' || total_count || ':' || failed_count, ' ') FROM "
                             "(SELECT * FROM import_logs ORDER BY id)"),
            "asset-upsert-1700000000000:2:1 asset-upsert-1700000000000-2:3:2");
  // The first id is the error of item 2 in the first run. It reads the same as the second run's
  // log id, which does no harm because logs and errors are separate tables. The other two are
  // items 1 and 3 of the second run.
  EXPECT_EQ(query_text(db(), "SELECT group_concat(id, ' ') FROM (SELECT id FROM import_errors ORDER BY id)"),
            "asset-upsert-1700000000000-2 asset-upsert-1700000000000-2-1 asset-upsert-1700000000000-2-3");
}

TEST_F(SqliteRepositoryTest, AnItemFailingPartWayLeavesNoneOfItsRowsAndTheOthersStay) {
  // The thumbnail of "b" is refused after its asset row and tag links were
  // written; "a" before it and "c" after it are stored whole.
  ASSERT_TRUE(db().execute_script("CREATE TEMP TRIGGER refuse_thumbnail BEFORE INSERT ON thumbnails "
                                  "WHEN NEW.path = 'bad.png' BEGIN SELECT RAISE(ABORT, 'thumbnail refused'); END"));
  // Stored first, hidden and marked as deleted, so that the mixed batch also has something to
  // bring back. This call takes the plain log id, which is why the batch's own ids carry -2.
  upsert({R"({"id":"old","type":"image"})"});
  ASSERT_TRUE(db().run("UPDATE assets SET davore_visible = 0"));
  delete_source("old");
  // Item 2 fails late, in the thumbnail trigger, and item 3 fails early for want of an id. "old"
  // comes after both, which shows that neither failure stops the batch or undoes its neighbours.
  auto stored = repo_->upsert_assets({json(R"({"id":"a","remarks":["#red"],"thumbnail":"ok.png"})"),
                                      json(R"({"id":"b","remarks":["#blue"],"thumbnail":"bad.png"})"),
                                      json("{}"),
                                      json(R"({"id":"old","type":"image","remarks":["#green"]})")});
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, 2u);
  // There is no row for b, although its asset row had been written before the thumbnail failed.
  // "old" is visible again.
  EXPECT_EQ(query_text(db(), "SELECT group_concat(id || ':' || davore_visible) FROM (SELECT * FROM assets ORDER BY id)"),
            "a:1,old:1");
  EXPECT_EQ(query_text(db(), "SELECT group_concat(asset_id || ':' || tag_id) FROM "
                             "(SELECT * FROM asset_tags ORDER BY asset_id)"),
            "a:" + tag_id_for_name("red") + ",old:" + tag_id_for_name("green"));
  // The search index must agree with the rows that stayed, so the text of b may not appear in it.
  EXPECT_EQ(query_text(db(), "SELECT group_concat(asset_id || ':' || tags) FROM (SELECT * FROM asset_fts ORDER BY asset_id)"),
            "a:red,old:green");
  EXPECT_EQ(query_text(db(), "SELECT group_concat(asset_id) FROM (SELECT asset_id FROM thumbnails ORDER BY asset_id)"), "a");
  // The trigger's own message becomes the reason of the error, and the places 2 and 3 are those in
  // the batch.
  EXPECT_EQ(query_text(db(), "SELECT group_concat(id || '|' || reason, ' ') FROM "
                             "(SELECT * FROM import_errors ORDER BY id)"),
            "asset-upsert-1700000000000-2-2|thumbnail refused asset-upsert-1700000000000-2-3|asset missing id");
  EXPECT_EQ(query_text(db(), "SELECT status || '|' || success_count || '|' || failed_count FROM import_logs "
                             "WHERE id = 'asset-upsert-1700000000000-2'"),
            "partial_failed|2|2");
  // Marking the source as deleted made revision 1, and restoring it made revision 2. That restore
  // accounts for the single event.
  EXPECT_EQ(query_text(db(), "SELECT deleted || ':' || revision FROM design_memory_sources"), "0:2");
  EXPECT_EQ(invalidations(), 1u);
}

TEST_F(SqliteRepositoryTest, DesignMemoryTablesDroppedSinceTheOpenAreMadeAgainByTheWrites) {
  // The repository's connection was opened on a checked library; the tables
  // go afterwards, behind its back. Each write that uses them makes them
  // again rather than trusting the check made at the open.
  const auto drop = [&] {
    // Both tables go together, so each write below has to cope with neither of them being there.
    ASSERT_TRUE(db().execute_script("DROP TABLE design_memory_sources; DROP TABLE design_memory_switches"));
  };
  drop();
  upsert({R"({"id":"img","type":"image"})"});
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM assets"), 1);
  // The two rows show that the switches table is filled again, not just created empty.
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM design_memory_switches"), 2);
  drop();
  auto deleted = repo_->delete_asset("img");
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_TRUE(*deleted);
  // The source row of img is written by the deletion itself, into a table made again in the same
  // call.
  EXPECT_EQ(query_text(db(), "SELECT source_id || ':' || deleted FROM design_memory_sources"), "img:1");
  upsert({R"({"id":"img2","type":"image"})"});
  drop();
  auto batch = repo_->delete_assets_batch({"img2"});
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_EQ(*batch, 1u);
  // Just img2 is listed, because the row of img went with the table when it was dropped again.
  EXPECT_EQ(query_text(db(), "SELECT source_id || ':' || deleted FROM design_memory_sources"), "img2:1");
}

TEST_F(SqliteRepositoryTest, AFullDatabaseRollsTheWholeUpsertBack) {
  // SQLite ends the transaction itself when the file cannot grow: nothing of
  // the call may stay, neither items written after that point (they would
  // commit one by one) nor error rows of a log that was never kept.
  upsert({R"({"id":"kept"})"});
  // The limit is set relative to the present size, so the test does not depend on how large an
  // empty library is. With SQLite's default pages of 4096 bytes, 40 more pages give about 160 KB,
  // while the items carry 790 times 1500 bytes, about 1.2 MB.
  const std::int64_t pages = query_int(db(), "PRAGMA page_count");
  ASSERT_TRUE(db().execute_script("PRAGMA max_page_count = " + std::to_string(pages + 40)));
  JsonList items;
  for (int i = 0; i < 800; ++i) {
    // Matches at 7, 87 and so on up to 727, ten items in all. The first comes early, so the run
    // already has a refused item behind it when the space runs out.
    if (i % 80 == 7) {
      items.push_back(json(R"({"path":"/x/refused.png"})"));
    } else {
      items.push_back({{"id", "item-" + std::to_string(i)}, {"content", std::string(1500, 'a' + i % 26)}});
    }
  }
  auto stored = repo_->upsert_assets(items);
  ASSERT_FALSE(stored);
  // The caller must get the cause, not a later error from working on without a transaction.
  EXPECT_NE(stored.error().find("database or disk is full"), std::string::npos) << stored.error();
  // The connection must be free again, or the next write on it would fail to begin its own
  // transaction.
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(query_text(db(), "SELECT group_concat(id) FROM assets"), "kept");
  // This is the log of the "kept" item; the failed run leaves none.
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM import_logs"), 1);
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM import_errors"), 0);
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM asset_fts"), 1);

  // With room again the same call stores every item it can.
  ASSERT_TRUE(db().execute_script("PRAGMA max_page_count = 1073741823"));
  stored = repo_->upsert_assets(items);
  ASSERT_TRUE(stored) << stored.error();
  // 800 items less the ten without an id. The same repository object is used, so the failure has
  // not left it unusable.
  EXPECT_EQ(*stored, 790u);
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM import_errors"), 10);
}

TEST_F(SqliteRepositoryTest, UpsertShowsTheAssetAndRestoresItsImageSource) {
  upsert({R"({"id":"img","type":"image"})", R"({"id":"doc","type":"file"})"});
  ASSERT_TRUE(db().run("UPDATE assets SET davore_visible = 0"));
  // Both ids get an image source marked as deleted, also doc, whose asset is a file. That shows
  // whether the restore goes by the asset's type.
  delete_source("img");
  delete_source("doc");
  // Id and type are trimmed before use. An untrimmed " img " would make a third row, and the sum
  // of visible assets would be 3.
  upsert({R"({"id":" img ","type":" image "})", R"({"id":"doc","type":"file"})"});
  EXPECT_EQ(query_int(db(), "SELECT SUM(davore_visible) FROM assets"), 2);
  // doc stays deleted at revision 1 because a file is no image source; img is live again at
  // revision 2.
  EXPECT_EQ(query_text(db(), "SELECT group_concat(source_id || ':' || deleted || ':' || revision) FROM "
                             "(SELECT * FROM design_memory_sources ORDER BY source_id)"),
            "doc:1:1,img:0:2");
  EXPECT_EQ(invalidations(), 1u);
  upsert({R"({"id":"img","type":"image"})"});  // nothing left to restore
  EXPECT_EQ(invalidations(), 1u);
}

TEST_F(SqliteRepositoryTest, ImageIdsTooLongForDesignMemoryAreStillWritten) {
  const std::string id(513, 'x');
  // The temporary string behind c_str() lives until the end of this full statement, so the pointer
  // is valid throughout the call. The helper asserts that the upsert succeeds.
  upsert({("{\"id\":\"" + id + "\",\"type\":\"image\"}").c_str()});
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM assets"), 1);
}

TEST_F(SqliteRepositoryTest, PatchRules) {
  upsert({R"({"id":"a","name":"old","folderId":"f","inspirationAnalysisFailure":{"attempts":1},"keep":1})"});
  // Moves the clock by 7 ms, so the expected 1700000000007 can come just from the update and not
  // from the first write.
  clock().advance(std::chrono::milliseconds(7));
  AssetUpdatePatch patch;
  patch.name = "new";
  patch.folder_id = "";
  patch.note = " spaced ";
  patch.rating = 2;
  // Contradicts two other parts of the patch on purpose: the name set above and the flag below.
  // The metadata beats the name, and the flag beats the metadata, so the order in which a patch is
  // applied matters.
  patch.metadata = json(R"({"name":"from metadata","inspirationAnalysisFailure":{"attempts":9}})");
  patch.clear_inspiration_analysis_failure = true;
  auto updated = repo_->update_asset("a", patch);
  ASSERT_TRUE(updated && *updated);
  // The empty folder id has become null, the note is kept under remark with its spaces, and the
  // unknown key "keep" has survived.
  EXPECT_EQ(**updated, json(R"({"folderId":null,"id":"a","keep":1,"name":"from metadata","remark":" spaced ",)"
                            R"("rating":2,"updatedAt":1700000000007})"));
  // The columns follow the patched JSON, with one difference: the note column is trimmed while the
  // JSON keeps the spaces.
  EXPECT_EQ(query_text(db(), "SELECT file_name || '|' || COALESCE(folder_id, 'NULL') || '|' || note || '|' || updated_at FROM assets"),
            "from metadata|NULL|spaced|1700000000007");
  // Metadata that is not an object is ignored; it neither replaces the stored item nor fails the
  // update.
  AssetUpdatePatch array_metadata;
  array_metadata.metadata = json("[1]");
  EXPECT_EQ((*repo_->update_asset("a", array_metadata))->at("keep"), 1);
  // An unknown id is an empty answer, not an error, so callers have to check both levels.
  EXPECT_EQ(*repo_->update_asset("missing", {}), std::nullopt);
}

TEST_F(SqliteRepositoryTest, PatchOfDeletedOrUnreadableAssets) {
  upsert({R"({"id":"a"})"});
  // A deleted asset answers a patch like one that does not exist.
  ASSERT_TRUE(db().run("UPDATE assets SET deleted_at = 1"));
  EXPECT_EQ(*repo_->update_asset("a", {}), std::nullopt);
  // Written with plain SQL because an upsert would refuse such items. Both texts are valid JSON
  // but not objects.
  ASSERT_TRUE(db().run("INSERT INTO assets (id, metadata_json) VALUES ('n', 'null'), ('s', '\"text\"')"));
  auto from_null = repo_->update_asset("n", {});
  ASSERT_FALSE(from_null);  // an object without id cannot be written back
  EXPECT_EQ(from_null.error(), "asset missing id");
  EXPECT_FALSE(repo_->update_asset("s", {}));
  // The key "a" appears twice, which the repository's reader refuses instead of keeping one of the
  // two values.
  ASSERT_TRUE(db().run("INSERT INTO assets (id, metadata_json) VALUES ('dup', '{\"id\":\"dup\",\"a\":1,\"a\":2}')"));
  auto unreadable = repo_->update_asset("dup", {});
  ASSERT_FALSE(unreadable);
  // The message must give the place in the stored text, so that a broken row can be tracked down.
  EXPECT_NE(unreadable.error().find("at line 1 column"), std::string::npos) << unreadable.error();
}

TEST_F(SqliteRepositoryTest, BatchUpdatePatchesEachIdOnce) {
  upsert({R"({"id":"a"})", R"({"id":"b"})"});
  AssetUpdatePatch first;
  first.name = "first";
  AssetUpdatePatch second;
  second.name = "second";
  // "a" is in both updates and the first one wins. The blank and the unknown id drop out without
  // failing the batch.
  auto updated = repo_->update_assets_batch({{{"a", " ", "missing"}, first}, {{"a", "b"}, second}});
  ASSERT_TRUE(updated);
  // Two results for five ids, in the order of the first patch to each: a, then b.
  ASSERT_EQ(updated->size(), 2u);
  EXPECT_EQ((*updated)[0].at("name"), "first");
  EXPECT_EQ((*updated)[1].at("id"), "b");
  EXPECT_EQ((*updated)[1].at("name"), "second");
  EXPECT_TRUE(repo_->update_assets_batch({})->empty());
}

TEST_F(SqliteRepositoryTest, IndexRowFollowsTheLastWriteOfEachAsset) {
  // Reads the index as it is stored, one "id:name:note:tags" group per row, so a leftover or
  // doubled row shows up as an extra group.
  const auto index = [&] {
    return query_text(db(), "SELECT group_concat(asset_id || ':' || file_name || ':' || note || ':' || tags, ' ') "
                            "FROM (SELECT * FROM asset_fts ORDER BY asset_id)");
  };
  // The same id twice in one batch: the later item wins, with one row.
  upsert({R"({"id":"a","name":"old.png"})", R"({"id":"b","name":"keep.png","remarks":["#red"]})",
          R"({"id":"a","name":"new.png"})"});
  // Nothing is stored in the note column for either asset, hence the empty part between two
  // colons.
  EXPECT_EQ(index(), "a:new.png:: b:keep.png::red");
  // An unchanged item keeps its row; a changed one gets the new text.
  upsert({R"({"id":"b","name":"keep.png","remarks":["#red"]})", R"({"id":"a","name":"new.png","remark":"n"})"});
  EXPECT_EQ(index(), "a:new.png:n: b:keep.png::red");
  // A deleted asset written again is indexed again.
  ASSERT_TRUE(*repo_->delete_asset("b"));
  upsert({R"({"id":"b","name":"back.png"})"});
  EXPECT_EQ(index(), "a:new.png:n: b:back.png::");
  // Asks the full-text index itself and not just the stored columns, since a row could be listed
  // and yet not be found by a search.
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM asset_fts WHERE asset_fts MATCH '\"back\"'"), 1);
}

TEST_F(SqliteRepositoryTest, IndexRowsOfABatchAcrossStatementsMatchAFullRebuild) {
  // 250 items: more ids than one refresh statement takes. Among those
  // already stored, one index row is gone, one stale and one stored under a
  // wrong asset id; one item comes twice. "gone", the last asset, loses its
  // asset row but keeps its index row, under the rowid the next new asset takes.
  const auto item = [](int i, std::string_view remark) {
    // Builds names, remarks, tags and analysis that vary with i, so a text that lands in the row
    // of another asset is noticed. The plain string in aiTags stands next to a tag object to cover
    // both forms.
    return json(R"({"id":"a)" + std::to_string(i) + R"(","name":"n)" + std::to_string(i) + R"(.png","remark":")" +
                std::string(remark) + R"(","remarks":["#t)" + std::to_string(i % 3) + R"("],"inspirationProfile":)" +
                R"({"aiTags":[{"name":"ai)" + std::to_string(i) + R"("},"plain"],"mood":"calm"}})");
  };
  JsonList first;
  // Just the first 120 items exist before the second batch, so that batch updates some assets and
  // creates others.
  for (int i = 0; i < 120; ++i) first.push_back(item(i, "old"));
  first.push_back(json(R"({"id":"gone"})"));
  ASSERT_TRUE(repo_->upsert_assets(first));
  // Each statement damages the index behind the repository's back. The asset rows of a5, a6 and a7
  // stay as they were, so nothing in them hints at the damage.
  ASSERT_TRUE(db().execute_script(
      "DELETE FROM asset_fts WHERE asset_id = 'a5';"
      "UPDATE asset_fts SET note = 'stale' WHERE asset_id = 'a6';"
      "UPDATE asset_fts SET asset_id = 'other' WHERE asset_id = 'a7';"
      "DELETE FROM assets WHERE id = 'gone'"));
  JsonList second;
  // Even items below 120 come back unchanged. a6 is one of them, so its stale index text has to be
  // noticed although the asset itself is the same.
  for (int i = 0; i < 250; ++i) second.push_back(item(i, i % 2 == 0 ? "old" : "new"));
  // Sent a second time with other text, after the 250. The later remark has to end up in the
  // index.
  second.push_back(item(3, "again"));
  ASSERT_TRUE(repo_->upsert_assets(second));
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM asset_fts WHERE asset_id = 'gone'"), 0);
  EXPECT_EQ(query_text(db(), "SELECT note FROM asset_fts WHERE asset_id = 'a3'"), "again");
  // Keeps the refreshed index with its rowids, then empties the table so that it can be filled
  // from scratch and compared.
  ASSERT_TRUE(db().execute_script(
      "CREATE TEMP TABLE refreshed AS SELECT rowid AS id, * FROM asset_fts;"
      "DELETE FROM asset_fts;"));
  ASSERT_TRUE(db().run(asset_fts_insert_sql("1")));
  // 251 items were sent, but a3 came twice and "gone" must have left, so 250 rows remain. EXCEPT
  // removes duplicates and would not show a doubled row; this count does.
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM refreshed"), 250);
  // EXCEPT finds only what the left side has and the right lacks, so the comparison is made in
  // both directions. The rowids are included, because the index has to use the same ones as a
  // rebuild.
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM (SELECT rowid, * FROM asset_fts EXCEPT SELECT * FROM refreshed)"), 0);
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM (SELECT * FROM refreshed EXCEPT SELECT rowid, * FROM asset_fts)"), 0);
}

TEST_F(SqliteRepositoryTest, DeleteMovesToTheTrashOnce) {
  upsert({R"({"id":"img","type":"image","name":"kitten"})", R"({"id":"doc","type":"file","name":"kitten"})"});
  // Deleting a file touches neither the design memory nor its listeners; the same call on an image
  // below does both.
  EXPECT_TRUE(*repo_->delete_asset("doc"));
  EXPECT_EQ(invalidations(), 0u);
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM design_memory_sources"), 0);
  EXPECT_TRUE(*repo_->delete_asset("img"));
  EXPECT_EQ(invalidations(), 1u);
  EXPECT_EQ(query_text(db(), "SELECT source_id || ':' || deleted FROM design_memory_sources"), "img:1");
  // A later time makes a second deletion visible: if it rewrote the row, the greatest deleted_at
  // would end in 1000 instead of 000.
  clock().advance(std::chrono::seconds(1));
  EXPECT_FALSE(*repo_->delete_asset("img"));
  EXPECT_EQ(invalidations(), 1u);
  EXPECT_EQ(query_int(db(), "SELECT MAX(deleted_at) FROM assets"), 1700000000000);
  // The index loses the row at once, so an asset in the trash cannot be found by a search.
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM asset_fts"), 0);
  EXPECT_EQ(*repo_->get_asset_by_id("img"), std::nullopt);
}

TEST_F(SqliteRepositoryTest, BatchDeleteCountsOnlyLiveRowsAcrossChunks) {
  JsonList items;
  std::vector<std::string> ids;
  for (int i = 0; i < 1001; ++i) {
    const std::string id = "a" + std::to_string(i);
    // Just the last of the 1001 items is an image, so its source must be handled at the very end
    // of a long list.
    items.push_back(json(R"({"id":")" + id + R"(","type":")" + (i == 1000 ? "image" : "file") + R"("})"));
    ids.push_back(" " + id);
  }
  ASSERT_TRUE(repo_->upsert_assets(items));
  // Already in the trash when the batch runs, so it must not be counted again.
  ASSERT_TRUE(repo_->delete_asset("a5"));
  ids.push_back("a1");
  ids.push_back("");
  auto deleted = repo_->delete_assets_batch(ids);
  ASSERT_TRUE(deleted);
  // 1001 ids less a5. The repeated a1, the blank and the spaces before the ids change nothing.
  EXPECT_EQ(*deleted, 1000u);
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM assets WHERE deleted_at IS NULL"), 0);
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM asset_fts"), 0);
  // One event, from the single image; files do not cause any.
  EXPECT_EQ(invalidations(), 1u);
  EXPECT_EQ(*repo_->delete_assets_batch({" ", ""}), 0u);
}

TEST_F(SqliteRepositoryTest, MoveAssetsOutOfFoldersAndIntoOne) {
  upsert({R"({"id":"a","folderId":"f1"})", R"({"id":"b","folderId":"f2"})", R"({"id":"c","folderId":"f1"})"});
  ASSERT_TRUE(repo_->delete_asset("c"));
  clock().advance(std::chrono::milliseconds(3));
  // " f1 " is the same folder as "f1", and c lies in it but is deleted, so one asset moves.
  EXPECT_EQ(*repo_->move_assets_from_folders({"f1", " f1 "}, std::string("f9")), 1u);
  // Column, JSON folder and JSON time run together without separators: f9, f9 and 1700000000003.
  // Column and JSON must agree, because some readers use one and some the other.
  EXPECT_EQ(query_text(db(), "SELECT folder_id || json_extract(metadata_json, '$.folderId') || "
                             "json_extract(metadata_json, '$.updatedAt') FROM assets WHERE id = 'a'"),
            "f9f91700000000003");
  // Picks up a from f9, where the first move put it, and b from f2. Trimmed, "all" as a target
  // means no folder.
  EXPECT_EQ(*repo_->move_assets_from_folders({"f9", "f2"}, std::string(" all ")), 2u);
  // json_type gives SQL NULL when the key is absent but the text 'null' for a JSON null. So the
  // key must be removed here, whereas a patch with an empty folder id leaves a null.
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM assets WHERE folder_id IS NULL AND "
                            "json_type(metadata_json, '$.folderId') IS NULL AND id IN ('a', 'b')"),
            2);
  EXPECT_EQ(*repo_->move_assets_from_folders({}, std::nullopt), 0u);
}

TEST_F(SqliteRepositoryTest, ListingsAnswerWithTheStoredTextUnchanged) {
  // Neither written by this program nor in its key order: a rewrite would show.
  const std::string stored = R"({"name":"x","id":"x","size":1.50,"tags":["b","a"]})";
  // Bound as a parameter so that the text reaches the column byte for byte.
  ASSERT_TRUE(db().run("INSERT INTO assets (id, library_id, created_at, metadata_json) VALUES ('x', 'default', 1, ?1)",
                       stored));
  upsert({R"({"id":"y","createdAt":2})"});
  const std::string y_text = query_text(db(), "SELECT metadata_json FROM assets WHERE id = 'y'");
  auto listed = repo_->list_assets({});
  ASSERT_TRUE(listed) << listed.error();
  // Compared as text, since two parsed values would be equal even if 1.50 had become 1.5. y is
  // newer and comes first.
  EXPECT_EQ(listed->text(), "[" + y_text + "," + stored + "]");
  auto by_id = repo_->get_assets_by_ids({"x"});
  ASSERT_TRUE(by_id) << by_id.error();
  EXPECT_EQ(by_id->text(), "[" + stored + "]");
}

TEST_F(SqliteRepositoryTest, ListingSkipsAnUnreadableStoredItem) {
  upsert({R"({"id":"a","createdAt":1})", R"({"id":"b","createdAt":2})"});
  // Two kinds of unreadable item: no JSON at all, and JSON that the reader refuses for its
  // repeated key.
  ASSERT_TRUE(db().run("UPDATE assets SET metadata_json = NULL WHERE id = 'a'"));
  ASSERT_TRUE(db().run("INSERT INTO assets (id, library_id, created_at, metadata_json) VALUES "
                       "('dup', 'default', 3, '{\"a\":1,\"a\":2}')"));
  ::testing::internal::CaptureStderr();
  auto listed = values_of(repo_->list_assets({}));
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].at("id"), "b");
  // The log has to name the asset, as the listing itself gives no sign that something was left
  // out.
  EXPECT_NE(log.find("dup"), std::string::npos) << log;
  // The count works on rows and does not read the JSON, so it can exceed the number of items
  // listed.
  EXPECT_EQ(*repo_->get_asset_count({}), 3);
  EXPECT_EQ(repo_->get_assets_by_ids({"a", "b", "dup"})->size(), 1u);
  // One asset asked for by id still reports why it cannot be read.
  EXPECT_FALSE(repo_->get_asset_by_id("dup"));
}

TEST_F(SqliteRepositoryTest, ListOrdersAndPages) {
  // b and a share both times, so their order depends on the tie-break alone. c has no file size.
  upsert({R"({"id":"b","name":"b.png","createdAt":5,"importedAt":1,"fileSize":3})",
          R"({"id":"a","name":"A.png","createdAt":5,"importedAt":1,"fileSize":9})",
          R"({"id":"c","name":"c.png","createdAt":1})"});
  const auto ids = [&](AssetListOptions options) {
    std::string text;
    const JsonList items = *values_of(repo_->list_assets(options));
    for (const auto& item : items) text += item.at("id").get<std::string>();
    return text;
  };
  // The tie between b and a turns round with the direction: b before a when descending, a before b
  // when ascending.
  EXPECT_EQ(ids({}), "bac");
  AssetListOptions options;
  options.sort = "created_at_asc";
  EXPECT_EQ(ids(options), "cab");
  // The sort name is trimmed as well.
  options.sort = " file_name_desc ";
  EXPECT_EQ(ids(options), "cba");
  options.sort = "file_size_desc";
  options.limit = 2;
  options.offset = 1;
  // By size the order is a with 9, b with 3, and c last for want of a size. Skipping one and
  // taking two gives bc.
  EXPECT_EQ(ids(options), "bc");
  // An empty library id is taken literally in a listing and matches nothing; it does not fall back
  // to the default library.
  options.library_id = "";
  EXPECT_EQ(ids(options), "");
}

TEST_F(SqliteRepositoryTest, KeywordSearchThroughIndexAndLike) {
  // The matches are spread over name, tag, note and source address, so each search below proves
  // that another field is covered.
  upsert({R"({"id":"a","name":"Cat.PNG","remarks":["#red"]})", R"({"id":"b","name":"note","remark":"a 猫咪 picture"})",
          R"({"id":"c","name":"plain","sourceUrl":"http://x/50%_off"})"});
  const auto search = [&](const char* keyword) {
    AssetListOptions options;
    options.keyword = keyword;
    std::string text;
    const JsonList items = *values_of(repo_->list_assets(options));
    for (const auto& item : items) text += item.at("id").get<std::string>();
    return text;
  };
  EXPECT_EQ(search("cat"), "a");
  EXPECT_EQ(search("RED"), "a");
  // Two characters are fewer than a trigram holds, so the trigram index cannot answer this and the
  // text itself must be compared.
  EXPECT_EQ(search("猫咪"), "b");
  // % and _ are wildcards of LIKE. Unescaped, this keyword would match every asset instead of just
  // c.
  EXPECT_EQ(search("%_"), "c");
  EXPECT_EQ(search("0%_o"), "c");
  // A quote has a meaning in full-text queries. It must be searched for as a plain character,
  // which finds nothing here and raises no error.
  EXPECT_EQ(search("\"cat"), "");
}

TEST_F(SqliteRepositoryTest, KeywordHoldingNulMatchesOnlyTextThatHoldsIt) {
  upsert({R"({"id":"nul","name":"Cat\u0000Dog.png"})", R"({"id":"plain","name":"catdog.png"})",
          R"({"id":"remark","name":"x.png","remark":"left\u0000right"})"});
  struct Case {
    // A std::string, because a C string would end at the first NUL. The s suffix on the literals
    // below keeps the NUL for the same reason.
    std::string keyword;
    std::string found;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"\0"s, "nulremark"},          // alone it is one character like any other
      {"cat\0dog"s, "nul"},          // longer than a trigram, compared as a whole
      {"T\0D"s, "nul"},              // letters fold as in every search
      {"t\0r"s, "remark"},           // the index's other columns are searched too
      {"\0\0"s, ""},
      {"catdog\0"s, ""},
  };
  for (const Case& c : cases) {
    AssetListOptions options;
    options.keyword = c.keyword;
    auto items = values_of(repo_->list_assets(options));
    ASSERT_TRUE(items) << items.error();
    std::vector<std::string> ids;
    for (const auto& item : *items) ids.push_back(item.at("id").get<std::string>());
    // Makes the result independent of the listing order, which is not the subject here.
    std::sort(ids.begin(), ids.end());
    std::string text;
    for (const auto& id : ids) text += id;
    EXPECT_EQ(text, c.found) << "keyword of " << c.keyword.size() << " bytes";
    // The count must apply the keyword just as the listing does, or paging would show the wrong
    // total.
    auto count = repo_->get_asset_count(options);
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, static_cast<std::int64_t>(ids.size()));
  }
}

TEST_F(SqliteRepositoryTest, CountsSeeOnlyLiveVisibleAssets) {
  upsert({R"({"id":"a","folderId":"f1","type":"image","remarks":["#t"]})", R"({"id":"b","type":"video","remarks":["#t"]})",
          R"({"id":"c","folderId":"f1","type":"image","remarks":["#t"]})", R"({"id":"d","type":"image"})"});
  // An empty folder id in the column must be grouped with the missing ones and not form a folder
  // of its own.
  ASSERT_TRUE(db().run("UPDATE assets SET folder_id = '' WHERE id = 'b'"));
  ASSERT_TRUE(db().run("UPDATE assets SET davore_visible = 0 WHERE id = 'c'"));
  ASSERT_TRUE(repo_->delete_asset("d"));
  // The tag is on a, b and c, but c is hidden, so the count is 2.
  EXPECT_EQ(core::Json(*repo_->get_tag_asset_counts(std::nullopt)),
            json(R"([{"tagId":")" + tag_id_for_name("t") + R"(","count":2}])"));
  // The tag counts run on SQLite's default temporary storage and put the
  // connection's in-memory one (2) back for the savepoints of later writes.
  EXPECT_EQ(query_int(db(), "PRAGMA temp_store"), 2);
  auto folders = *repo_->get_folder_asset_counts(std::string("  "));
  // Sorted by dumped text because the order of the groups is not fixed. The quote of "f1" sorts
  // before the n of null, which gives the expected order.
  std::sort(folders.begin(), folders.end(), [](auto& x, auto& y) { return x.dump() < y.dump(); });
  EXPECT_EQ(core::Json(folders), json(R"([{"folderId":"f1","count":1},{"folderId":null,"count":1}])"));
  const auto counts = *repo_->get_inspiration_analysis_counts(std::nullopt);
  // Just a remains: b is a video, c is hidden and d is deleted.
  EXPECT_EQ(counts.total, 1);
  const auto empty = *repo_->get_inspiration_analysis_counts(std::string("empty"));
  // A library without assets must answer zeros, not an error.
  EXPECT_EQ(empty.total + empty.analyzed + empty.waiting_retry + empty.skipped, 0);
}

TEST_F(SqliteRepositoryTest, TagsThumbnailsAndTheirReaders) {
  ASSERT_TRUE(db().execute_script(
      "INSERT INTO tags (id, library_id, name, color, created_at, updated_at) VALUES "
      "('1', 'default', 'beta', '#1', 1, 1), ('2', 'default', 'Alpha', NULL, 1, 1), ('3', '  ', 'alpha', '', 1, 1);"
      "INSERT INTO thumbnails VALUES ('t1', 'x', 512, 'p', 1, 1, 'png', 0, 1, 1), ('t2', 'x', 128, 'p', 1, 1, 'png', 0, 1, 1);"));
  EXPECT_EQ(core::Json(*repo_->list_tags(std::nullopt)),
            json(R"([{"id":"2","name":"Alpha","color":"","createdAt":1,"updatedAt":1},)"
                 R"({"id":"1","name":"beta","color":"#1","createdAt":1,"updatedAt":1}])"));
  // A blank library id is matched literally by this call and finds tag 3; the default library
  // would give two. The count queries treat a blank as the default library.
  EXPECT_EQ(repo_->list_tags(std::string("  "))->size(), 1u);
  // The smaller size comes first, although it was inserted second.
  EXPECT_EQ(repo_->get_asset_thumbnails("x")->at(0).at("size"), 128);
  ASSERT_TRUE(db().run("UPDATE thumbnails SET width = NULL WHERE id = 't1'"));
  // One row that cannot be read fails the whole call here, unlike the asset listing, which skips
  // it.
  EXPECT_FALSE(repo_->get_asset_thumbnails("x"));
}

TEST_F(SqliteRepositoryTest, ViewportFindsTouchingNodesAndFallsBackToTheAsset) {
  upsert({R"({"id":"a","name":"asset json"})"});
  // n1 and n2 start at 390 and 401, to the right of the viewport that ends at 100, and n3 ends at
  // -50, to its left. All three depend on the buffer to be found.
  ASSERT_TRUE(repo_->upsert_canvas_nodes("c", {json(R"({"id":"n1","x":390,"y":0,"width":10,"height":10,"zIndex":2})"),
                                                json(R"({"id":"n2","x":401,"y":0,"width":10,"height":10,"zIndex":1})"),
                                                json(R"({"id":"n3","x":-60,"y":0,"width":10,"height":10,"item":{"id":"a"}})")}));
  // Without JSON of its own the node answers with that of its asset, so n3 appears as "a".
  ASSERT_TRUE(db().run("UPDATE canvas_nodes SET metadata_json = NULL WHERE id = 'n3'"));
  const auto ids = [&](std::optional<double> buffer) {
    std::string text;
    const JsonList items = *values_of(repo_->get_assets_in_viewport({"c", 0, 0, 100, 100, buffer}));
    for (const auto& item : items) {
      text += item.value("id", "?") + ";";
    }
    return text;
  };
  // With no buffer given, the default one reaches 390 but not 401.
  EXPECT_EQ(ids(std::nullopt), "a;n1;");
  EXPECT_EQ(ids(-50), "");
  // 100 plus 301 is exactly the left edge of n2, so touching counts as inside. The answer follows
  // zIndex: n2 with 1 comes before n1 with 2.
  EXPECT_EQ(ids(301), "a;n2;n1;");
}

TEST_F(SqliteRepositoryTest, DebugDumpReadsNodeRows) {
  ASSERT_TRUE(db().execute_script(
      "INSERT INTO canvas_nodes (id, canvas_id, x, y, width, height, created_at) VALUES ('n', 'default', 1, 2, 3, 4, 1);"
      "INSERT INTO canvas_nodes (id, canvas_id, x, y, width, height, created_at, deleted_at) VALUES ('gone', 'default', 1, 2, 3, 4, 1, 5);"));
  // The columns left out of the INSERT come back with default values, and the missing metadata as
  // an empty object. The deleted node is neither listed nor counted.
  EXPECT_EQ(*repo_->debug_get_all_canvas_nodes({}),
            json(R"({"mode":"sqlite","canvasId":"default","count":1,"nodes":[{"id":"n","canvasId":"default","assetId":null,)"
                 R"("x":1.0,"y":2.0,"width":3.0,"height":4.0,"rotation":0.0,"zIndex":0,"metadata":{}}]})"));
}

TEST_F(SqliteRepositoryTest, ReplaceFoldersMakesTheStoredTreeEqualToTheList) {
  ASSERT_TRUE(repo_->replace_folders(std::nullopt, {json(R"({"id":"a","name":"A","createdAt":3})"),
                                                   json(R"({"id":"b","name":"B"})")}));
  // An empty list is not ignored: it moves all folders to the trash. The rows stay, which the
  // following steps rely on.
  ASSERT_TRUE(repo_->replace_folders(std::nullopt, {}));
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM folders WHERE deleted_at IS NULL"), 0);
  clock().advance(std::chrono::milliseconds(9));
  // Brings a back from the trash under a padded id, and its deleted_at is ignored. The entry with
  // an empty id is skipped but keeps its place in the numbering, so c gets 2. The parent "all"
  // means the root.
  auto folders = repo_->replace_folders(
      std::string(" "), {json(R"({"id":" a ","name":"A2","parentId":null,"parent_id":"b","deleted_at":1,"color":"x"})"),
                         json(R"({"id":"","name":"skipped"})"), json(R"({"id":"c","name":"C","parentId":"all"})")});
  ASSERT_TRUE(folders);
  EXPECT_EQ(core::Json(*folders),
            // The camelCase parent (null) wins; the snake_case key itself is kept.
            json(R"([{"color":"x","id":"a","libraryId":"default","name":"A2","parent_id":"b","sortOrder":0,"updatedAt":1700000000009},)"
                 R"({"id":"c","libraryId":"default","name":"C","sortOrder":2,"updatedAt":1700000000009}])"));
  // The first creation time survives, although the second list gives none.
  EXPECT_EQ(query_text(db(), "SELECT created_at || '|' || COALESCE(deleted_at, 'live') FROM folders WHERE id = 'a'"), "3|live");
  // b still has the time of its first deletion, not the one 9 ms later: folders already deleted
  // are not stamped again.
  EXPECT_EQ(query_int(db(), "SELECT deleted_at FROM folders WHERE id = 'b'"), 1700000000000);
}

TEST_F(SqliteRepositoryTest, FolderMovesKeepStoredKeysAndCheckLoops) {
  ASSERT_TRUE(repo_->replace_folders(std::nullopt, {json(R"({"id":"A","name":"A","color":"red"})"),
                                                   json(R"({"id":"B","name":"B"})"), json(R"({"id":"C","name":"C"})"),
                                                   json(R"({"id":"k1","name":"k1","parentId":"C"})"),
                                                   json(R"({"id":"k2","name":"k2","parentId":"C"})")}));
  ASSERT_TRUE(db().execute_script("UPDATE folders SET sort_order = 4 WHERE id = 'k2'"));
  MoveFoldersOptions options;
  // k1 and k2 hold 3 and 4 under C, so A is placed at 5, one past the greatest number and not at
  // the count of children.
  options.folder_ids = {"A"};
  options.new_parent_id = "C";
  auto moved = repo_->move_folders(options);
  ASSERT_TRUE(moved) << moved.error();
  // Parent, sort order, colour and JSON parent run together as C, 5, red and C. The colour shows
  // that keys without a column of their own survive the move.
  EXPECT_EQ(query_text(db(), "SELECT parent_id || sort_order || json_extract(metadata_json, '$.color') || "
                             "json_extract(metadata_json, '$.parentId') FROM folders WHERE id = 'A'"),
            "C5redC");
  // A stored loop that holds no moved folder still refuses a move into it.
  ASSERT_TRUE(db().execute_script("UPDATE folders SET parent_id = 'B' WHERE id = 'C'; "
                                  "UPDATE folders SET parent_id = 'C' WHERE id = 'B'"));
  // From B the parents run to C and back to B without meeting k1 or the root. The walk has to
  // notice the repetition, or it would never end.
  options.folder_ids = {"k1"};
  options.new_parent_id = "B";
  EXPECT_EQ(repo_->move_folders(options).error(), "cannot move a folder into its own descendant");
  options.new_parent_id = std::nullopt;
  // The moved folders are numbered on from this position in the order given: k1 gets 3 and k2 gets
  // 4.
  options.insert_position = 3;
  options.folder_ids = {"k1", "k2"};
  ASSERT_TRUE(repo_->move_folders(options));
  EXPECT_EQ(query_text(db(), "SELECT group_concat(id || sort_order) FROM (SELECT * FROM folders WHERE id IN ('k1', 'k2') ORDER BY id)"),
            "k13,k24");
}

TEST_F(SqliteRepositoryTest, FolderTreeOfADatabaseWithoutDeletionColumn) {
  // CREATE TABLE AS copies just the columns named, which leaves the table without deleted_at.
  ASSERT_TRUE(db().execute_script(
      "CREATE TABLE old_folders AS SELECT id, library_id, parent_id, name, sort_order, created_at, updated_at, "
      "metadata_json FROM folders; DROP TABLE folders; ALTER TABLE old_folders RENAME TO folders;"
      "INSERT INTO folders (id, library_id, parent_id, name, sort_order, metadata_json) VALUES "
      "('f', 'default', '  ', 'Travel', 3, '{\"color\":\"blue\",\"id\":\"stale\",\"parentId\":\"x\"}'),"
      "('g', 'default', NULL, 'Other', 4, '[1]')"));
  // The columns win over the stored JSON: the id "stale" is replaced, and the parent "x"
  // disappears because the column is blank. Metadata that is no object counts as empty, and g gets
  // a default colour.
  EXPECT_EQ(core::Json(*repo_->list_folders(std::nullopt)),
            json(R"([{"color":"blue","id":"f","name":"Travel","libraryId":"default","sortOrder":3},)"
                 R"({"color":"#10b981","id":"g","name":"Other","libraryId":"default","sortOrder":4}])"));
  MoveFoldersOptions options;
  options.folder_ids = {"g"};
  ASSERT_TRUE(repo_->move_folders(options));
  // Listing copes without the column, while the move adds it to the table.
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM pragma_table_info('folders') WHERE name = 'deleted_at'"), 1);
}

}  // namespace
}  // namespace velmora::library
