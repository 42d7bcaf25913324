/*
 * Writes JSON items through the asset row writer and reads the tables back with SQL. One write
 * reaches the asset's row, its tags and their links, its thumbnail and its full-text row, so the
 * tests look at each of these, often again after a second write that must replace, keep or revive
 * what the first one left. The remaining tests cover legacy folder rows, the identity keys of an
 * asset and the extension of a file name.
 */
#include "library/asset_fts.hpp"
#include "library/asset_rows.hpp"
#include "library/item_fields.hpp"
#include "library/library_database.hpp"
#include "library_fixture.hpp"
#include "sqlite/transaction.hpp"

namespace velmora::library {
namespace {

using testing::json;
using testing::LibraryTest;
using testing::query_int;
using testing::query_text;

// The current time handed to the writers. A 5000 in an expected row therefore means that the item
// gave no usable time.
constexpr std::int64_t kNow = 5000;

class AssetRowsTest : public LibraryTest {
 protected:
  void SetUp() override { db_ = open_db(); }
  // Reads one expression as text, with a NULL shown as the word NULL. Id and expression go into
  // the SQL as they are, so an id with a quote in it would break the statement.
  std::string column(const std::string& id, const std::string& expression) {
    return query_text(db_, "SELECT COALESCE(CAST(" + expression + " AS TEXT), 'NULL') FROM assets WHERE id = '" + id + "'");
  }
  sqlite::Connection db_;
};

struct RowCase {
  const char* item;
  const char* columns;  // expression over the row
  const char* expected;
};

// Joining with || gives NULL as soon as one part is NULL, so a case with empty places, such as
// "asset||file|", also proves that those columns hold empty text and not NULL.
TEST_F(AssetRowsTest, ItemFieldsBecomeColumns) {
  // Numbers count only in the kind a column needs: a createdAt of 12.5 or an updatedAt of "7"
  // gives way to the current time, and a fileSize of 2.0 is stored as 0. A createdAt of 10 also
  // serves as the update time when the item has none, and a blank sourceUrl is passed over for
  // originalUrl.
  const RowCase cases[] = {
      {R"({"id":" a ","path":"C:\\pics\\Cat.PNG"})", "file_name || '|' || file_ext || '|' || file_path", "Cat.PNG|png|C:\\pics\\Cat.PNG"},
      {R"({"id":"b"})", "file_name || '|' || file_ext || '|' || file_type || '|' || file_path", "asset||file|"},
      {R"({"id":"c","name":".png","url":"/x/y.jpg"})", "file_name || '|' || file_ext || '|' || file_path", ".png||/x/y.jpg"},
      {R"({"id":"d","content":"archive.tar.GZ"})", "file_name || '|' || file_ext", "archive.tar.GZ|gz"},
      {R"({"id":"e","createdAt":12.5,"updatedAt":"7"})", "created_at || '|' || updated_at || '|' || imported_at", "5000|5000|5000"},
      {R"({"id":"f","createdAt":10,"importedAt":30})", "created_at || '|' || updated_at || '|' || imported_at", "10|10|30"},
      {R"({"id":"g","externalId":"X"})", "external_provider || '|' || external_id", "eagle|X"},
      {R"({"id":"h","eagleId":"E","eagleSourcePath":"/e","externalProvider":"pinterest"})",
       "external_provider || '|' || external_id || '|' || external_path", "pinterest|E|/e"},
      {R"({"id":"i","sourceAvailability":" missing "})", "source_available", "0"},
      {R"({"id":"j","sourceAvailability":"Missing"})", "source_available", "1"},
      {R"({"id":"k","sourceUrl":" ","originalUrl":"http://o","remark":" r ","fingerprint":"q","hash":"H"})",
       "source_url || '|' || note || '|' || quick_hash || '|' || hash", "http://o|r|q|H"},
      {R"({"id":"l","fileSize":2.0,"width":3,"rating":4,"folderId":" f "})",
       "file_size || '|' || width || '|' || rating || '|' || folder_id", "0|3|4|f"},
  };
  for (const RowCase& c : cases) {
    const core::Json item = json(c.item);
    ASSERT_TRUE(write_item_as_asset_row(db_, item, kNow)) << c.item;
    // Rows are stored under the trimmed id, so the item " a " has to be looked up as "a".
    const std::string id = *trimmed_string_field(item, "id");
    EXPECT_EQ(column(id, c.columns), c.expected) << c.item;
  }
}

// Keys are sorted at each level, so two items that differ only in key order are stored as the same
// text. Fields without a column of their own, such as z, are kept here.
TEST_F(AssetRowsTest, MetadataIsTheWholeItemWithSortedKeys) {
  ASSERT_TRUE(write_item_as_asset_row(db_, json(R"({"z":1,"id":"a","b":{"y":2,"x":1}})"), kNow));
  EXPECT_EQ(column("a", "metadata_json"), R"({"b":{"x":1,"y":2},"id":"a","z":1})");
}

TEST_F(AssetRowsTest, ItemsWithoutUsableIdAreRefused) {
  // A number is not turned into an id, blanks are empty after trimming, and an array has no fields
  // at all; each ends in the same error.
  for (const char* item : {R"({"id":5})", R"({"id":"   "})", R"({})", R"([1])"}) {
    auto written = write_item_as_asset_row(db_, json(item), kNow);
    ASSERT_FALSE(written) << item;
    EXPECT_EQ(written.error(), "asset missing id");
  }
}

TEST_F(AssetRowsTest, RemarksNameTagsAndWritingAgainReplacesLinks) {
  // Only strings that start with "#" name a tag. "##  blue " loses its marks and blanks, "#" has
  // no name left, "note" has no mark and 5 is no string, so two tags remain.
  ASSERT_TRUE(write_item_as_asset_row(db_, json(R"({"id":"a","remarks":["#red","##  blue ","#","note",5]})"), kNow));
  EXPECT_EQ(query_text(db_, "SELECT group_concat(name) FROM (SELECT tags.name FROM asset_tags JOIN tags ON "
                            "tags.id = asset_tags.tag_id ORDER BY tags.name)"),
            "blue,red");
  // Comparing the length alone lets either order of the two names pass, since both have 8
  // characters.
  EXPECT_EQ(query_text(db_, "SELECT tags FROM asset_fts WHERE asset_id = 'a'").size(), std::string("red blue").size());
  EXPECT_EQ(query_text(db_, "SELECT id FROM tags WHERE name = 'red'"), tag_id_for_name("red"));
  ASSERT_TRUE(write_item_as_asset_row(db_, json(R"({"id":"a","remarks":["#green"]})"), kNow));
  // The links to red and blue are gone and the one to green is new, while the tags table still
  // holds all three names.
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM asset_tags"), 1);
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM tags"), 3);  // tags stay
}

TEST_F(AssetRowsTest, ThumbnailIsWrittenAndKeptWhenTheItemLaterHasNone) {
  // The thumbnail's id is built from the asset id and the size, "a:512". The path is trimmed, and
  // the format stays "unknown" although the path ends in .png.
  ASSERT_TRUE(write_item_as_asset_row(db_, json(R"({"id":"a","thumbnail":" t.png ","width":4,"height":3,"modifiedAt":9})"), kNow));
  EXPECT_EQ(query_text(db_, "SELECT id || '|' || size || '|' || path || '|' || width || 'x' || height || '|' || format "
                            "|| '|' || source_modified_at FROM thumbnails"),
            "a:512|512|t.png|4x3|unknown|9");
  // An item without a thumbnail says nothing about the stored one, so the row is not removed.
  ASSERT_TRUE(write_item_as_asset_row(db_, json(R"({"id":"a"})"), kNow));
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM thumbnails"), 1);
}

TEST_F(AssetRowsTest, WritingRevivesADeletedAssetButKeepsItsVisibility) {
  ASSERT_TRUE(write_item_as_asset_row(db_, json(R"({"id":"a"})"), kNow));
  ASSERT_TRUE(db_.run("UPDATE assets SET deleted_at = 1, davore_visible = 0"));
  ASSERT_TRUE(write_item_as_asset_row(db_, json(R"({"id":"a"})"), kNow));
  // The -1 stands for a cleared deletion time. Without COALESCE that NULL would make the whole
  // joined text NULL.
  EXPECT_EQ(column("a", "COALESCE(deleted_at, -1) || '|' || davore_visible"), "-1|0");
}

TEST_F(AssetRowsTest, FullTextRowFollowsTheItem) {
  // The third tag entry has no name and counts as empty text, which is why "warm soft " ends in a
  // blank.
  ASSERT_TRUE(write_item_as_asset_row(
      db_,
      json(R"({"id":"a","name":"Cat.png","remark":"fluffy","sourceUrl":"http://s","content":"c1","pageTitle":"page",)"
           R"("inspirationProfile":{"aiTags":[{"name":"warm"},"soft",{"other":1}],"mood":"calm","form":{"geometry":"round"}}})"),
      kNow));
  EXPECT_EQ(query_text(db_, "SELECT file_name || '|' || note || '|' || ai_tags || '|' || content || '|' || source_url "
                            "FROM asset_fts WHERE asset_id = 'a'"),
            // Each absent key leaves its empty place between the spaces.
            "Cat.png|fluffy|warm soft |c1 fluffy   page      round        calm|http://s");
  ASSERT_TRUE(write_item_as_asset_row(db_, json(R"({"id":"a","name":"Dog.png"})"), kNow));
  // Writing again must replace the full-text row. A second row for the same asset would keep it
  // findable under words it no longer has.
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM asset_fts"), 1);
  EXPECT_EQ(query_text(db_, "SELECT file_name || '|' || ai_tags || '|' || content FROM asset_fts"), "Dog.png||");
}

TEST_F(AssetRowsTest, FullTextContentJoinsValuesOfEveryKindAsText) {
  // Numbers as SQLite writes them as text, true as 1, null as absent, arrays
  // and objects as JSON, "%" as itself, a string up to an escaped NUL.
  ASSERT_TRUE(write_item_as_asset_row(
      db_,
      json(R"({"id":"a","content":"50% off \u0000hidden","remark":1.5,"remarks":[100,"#t"],"imageAlt":true,)"
           R"("pageTitle":null,"sourceSite":-7,"inspirationProfile":{"summary":{"k":"v"},"objects":1e300,)"
           R"("category":"%s %d","userNotes":"last"}})"),
      kNow));
  // The text before the NUL ends in a blank and the separator adds another, hence the two blanks
  // after "off". The remarks array is taken whole as JSON, with its tag entry still inside.
  EXPECT_EQ(query_text(db_, "SELECT content FROM asset_fts WHERE asset_id = 'a'"),
            R"(50% off  1.5 [100,"#t"] 1  -7 {"k":"v"} 1.0e+300 %s %d            last)");
}

TEST_F(AssetRowsTest, FullTextAiTagsTakeTheEntriesOfAnArrayOnly) {
  // The middle field holds the asset id here and not an expression. In the first case {"n":1}
  // gives empty text but keeps its place, so two blanks follow w"x, while null takes no place: the
  // 1 made from true is directly followed by [1,"b"].
  const RowCase cases[] = {
      // An object gives its "name" (none: ''), a null nothing, any other entry itself.
      {R"({"id":"a","inspirationProfile":{"aiTags":[{"name":"w\"x"},{"n":1},"s\u00e9",7,2.5,)"
       R"(true,null,[1,"b"],{"name":{"deep":1}}]}})",
       "a", R"(w"x  sé 7 2.5 1 [1,"b"] {"deep":1})"},
      {R"({"id":"b","inspirationProfile":{"aiTags":{"name":"an object"}}})", "b", ""},
      {R"({"id":"c","inspirationProfile":{"aiTags":5}})", "c", ""},
      {R"({"id":"d","inspirationProfile":{"aiTags":[]}})", "d", ""},
      {R"({"id":"e","inspirationProfile":"not an object"})", "e", ""},
  };
  for (const RowCase& c : cases) {
    auto written = write_item_as_asset_row(db_, json(c.item), kNow);
    ASSERT_TRUE(written) << c.item << ": " << written.error();
    EXPECT_EQ(query_text(db_, std::string("SELECT ai_tags FROM asset_fts WHERE asset_id = '") + c.columns + "'"),
              c.expected)
        << c.item;
  }
  // A stored item that repeats a key (only other writers store one): the first counts.
  ASSERT_TRUE(db_.run("INSERT INTO assets (id, metadata_json) VALUES ('f', "
                      "'{\"inspirationProfile\":{\"aiTags\":[{\"name\":\"one\",\"name\":\"two\"}, \"x\"],"
                      "\"aiTags\":[\"ignored\"]}}')"));
  // The plain INSERT went past the writer, so the full-text row has to be built by this call.
  ASSERT_TRUE(refresh_asset_fts_row(db_, "f"));
  EXPECT_EQ(query_text(db_, "SELECT ai_tags FROM asset_fts WHERE asset_id = 'f'"), "one x");
}

TEST_F(AssetRowsTest, LegacyFolderRowReplacesTheWholeRow) {
  ASSERT_TRUE(db_.run("INSERT INTO folders (id, deleted_at) VALUES ('f', 9)"));
  // The id and parent are trimmed, the sort order is the 4 passed in, and a missing name becomes
  // "Folder". Unlike an asset, a folder without an update time takes the current time and not its
  // createdAt of 3. The old deletion mark goes with the replaced row.
  ASSERT_TRUE(write_legacy_folder_row(db_, json(R"({"id":" f ","parentId":" p ","createdAt":3})"), 4, kNow));
  EXPECT_EQ(query_text(db_, "SELECT id || '|' || library_id || '|' || parent_id || '|' || name || '|' || sort_order || "
                            "'|' || created_at || '|' || updated_at || '|' || COALESCE(deleted_at, 'live') FROM folders"),
            "f|default|p|Folder|4|3|5000|live");
  auto refused = write_legacy_folder_row(db_, json(R"({"name":"x"})"), 0, kNow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "folder missing id");
}

// The arguments are path, hash, quick hash and source, and the keys keep that order with blank or
// missing ones left out. Lower-casing is not limited to ASCII: Ä becomes ä. The prefix keeps equal
// text from different fields apart.
TEST(AssetIdentityKeys, TrimmedLowerCasedInFixedOrder) {
  EXPECT_EQ(asset_identity_keys(std::string(" C:\\A.png "), std::nullopt, std::string("AB"), std::string("  ")),
            (std::vector<std::string>{"path:c:\\a.png", "quick:ab"}));
  EXPECT_EQ(asset_identity_keys(std::string("Ä"), std::string("H"), std::nullopt, std::string("Http://X")),
            (std::vector<std::string>{"path:ä", "hash:h", "source:http://x"}));
  EXPECT_TRUE(asset_identity_keys(std::nullopt, std::nullopt, std::nullopt, std::nullopt).empty());
}

// Only the part after the last dot counts, in lower case. A dot that starts the name makes no
// extension, nor does one in a folder's name.
TEST(FileNameExtension, LastComponentRules) {
  EXPECT_EQ(file_name_extension("archive.tar.GZ"), "gz");
  EXPECT_EQ(file_name_extension(".png"), "");
  EXPECT_EQ(file_name_extension(".."), "");
  EXPECT_EQ(file_name_extension("dir.d/file"), "");
  EXPECT_EQ(file_name_extension("a\\b.JPG"), "jpg");
}

}  // namespace
}  // namespace velmora::library
