#include "library/json_asset_repository.hpp"
#include "library/library_database.hpp"
#include "library/row_readers.hpp"
#include "library/sqlite_asset_repository.hpp"
#include "library/storage_mode.hpp"
#include "library_fixture.hpp"

namespace velmora::library {
namespace {

using testing::json;
using testing::LibraryTest;

class StorageModeTest : public LibraryTest {
 protected:
  // Which repository the mode opens; failing to open one fails the test.
  bool opens_sqlite() {
    auto repository = open_asset_repository(env());
    if (!repository) {
      ADD_FAILURE() << repository.error();
      return false;
    }
    return dynamic_cast<SqliteAssetRepository*>(repository->get()) != nullptr;
  }
};

TEST_F(StorageModeTest, ModeFileTextDecides) {
  EXPECT_FALSE(is_json_mode_forced(env()));
  for (const char* text : {" JSON \n", "json", "Json\t"}) {
    write_file("library_storage_mode.txt", text);
    EXPECT_TRUE(is_json_mode_forced(env())) << text;
  }
  for (const char* text : {"json5", "sqlite", ""}) {
    write_file("library_storage_mode.txt", text);
    EXPECT_FALSE(is_json_mode_forced(env())) << text;
  }
}

TEST_F(StorageModeTest, SettingAndClearingTheMode) {
  ASSERT_TRUE(set_json_mode_forced(env(), false));
  EXPECT_FALSE(std::filesystem::exists(dir() / "library_storage_mode.txt"));
  ASSERT_TRUE(set_json_mode_forced(env(), true));
  EXPECT_EQ(read_file("library_storage_mode.txt"), "json");
  ASSERT_TRUE(set_json_mode_forced(env(), false));
  EXPECT_FALSE(std::filesystem::exists(dir() / "library_storage_mode.txt"));
}

TEST_F(StorageModeTest, JsonRepositoryWithoutDatabaseNeverCreatesOne) {
  EXPECT_FALSE(opens_sqlite());
  write_file("library_storage_mode.txt", "json");
  EXPECT_FALSE(opens_sqlite());
  EXPECT_FALSE(std::filesystem::exists(dir() / "library.db"));
  EXPECT_FALSE(sqlite_library_active(env()));
}

TEST_F(StorageModeTest, DatabasePresentUsesSqliteUnlessForced) {
  (void)open_db();
  EXPECT_TRUE(opens_sqlite());
  EXPECT_TRUE(sqlite_library_active(env()));
  write_file("library_storage_mode.txt", "json");
  EXPECT_FALSE(opens_sqlite());
  auto repository = open_asset_repository(env());
  ASSERT_TRUE(repository) << repository.error();
  auto refused = (*repository)->delete_asset("a");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "JSON repository is read-only for command deletes; use legacy save_items for rollback mode");
}

TEST_F(StorageModeTest, UnopenableDatabaseFailsEveryCommandButStaysActive) {
  (void)open_db();
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(dir() / (std::string("library.db") + suffix));
  write_file("library.db", std::string(4096, 'x'));
  EXPECT_TRUE(sqlite_library_active(env()));
  auto repository = open_asset_repository(env());
  ASSERT_FALSE(repository);
  EXPECT_NE(repository.error().find("not a database"), std::string::npos) << repository.error();
}

TEST_F(StorageModeTest, FolderHelpersGoThroughTheRepositoryOfTheMode) {
  auto replaced = replace_folders_via_repository(env(), std::nullopt, {json(R"({"id":"f","name":"F"})")});
  ASSERT_TRUE(replaced);
  EXPECT_EQ(json(read_file("davore_folders.json")), json(R"([{"id":"f","name":"F"}])"));
  (void)open_db();
  ASSERT_TRUE(replace_folders_via_repository(env(), std::nullopt, {json(R"({"id":"g","name":"G"})")}));
  const auto folders = list_folders_via_repository(env(), std::nullopt);
  ASSERT_TRUE(folders) << folders.error();
  ASSERT_FALSE(folders->empty());
  EXPECT_EQ(folders->at(0).at("id"), "g");
}

TEST(RowReaders, NewIdFilterKeepsUnknownIdsOnly) {
  const JsonList items = {json(R"({"id":" a "})"), json(R"({"id":""})"), json("5"), json(R"({"id":"b","n":1})"),
                          json(R"({"id":"b","n":2})")};
  const auto fresh = items_with_new_ids(items, {"a"});
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_EQ(fresh[0]->at("n"), 1);
  EXPECT_EQ(fresh[1]->at("n"), 2);
}

}  // namespace
}  // namespace velmora::library
