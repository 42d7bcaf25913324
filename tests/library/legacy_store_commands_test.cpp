// The legacy JSON library's commands through the real dispatcher: the stores
// in the application-data folder, and folder lists mirrored into the library.
#include <gtest/gtest.h>

#include "support/app_data_commands_test.hpp"
#include "library/commands.hpp"
#include "library/legacy_store_commands.hpp"
#include "core/json/write.hpp"
#include "library/library_database.hpp"
#include "library/library_env.hpp"
#include "storage/storage_test_support.hpp"
#include "support/process_tree.hpp"

namespace velmora::library {
namespace {

using storage::testing::names_in;
using storage::testing::read_file;
using storage::testing::write_file;

// Binds both command sets, because the mirroring test saves with a legacy command and reads back
// with list_folders from the library commands.
class LegacyStoreCommandsTest : public test::AppDataCommandsTest {
 protected:
  LegacyStoreCommandsTest() : AppDataCommandsTest({&bind_legacy_store_commands, &bind_library_commands}) {}
};

TEST_F(LegacyStoreCommandsTest, EveryLegacyStoreCommandIsAvailable) {
  expect_available({"load_items", "load_folders", "save_folders", "save_items"});
}

// Saving an empty list over existing folders reports success but leaves the live file alone and
// puts the "[]" in a separate file. With allowEmpty the same call really empties the list.
TEST_F(LegacyStoreCommandsTest, AnEmptyFolderSaveIsSetAsideWhileFoldersExist) {
  const std::string live = R"([{"id":"a","name":"A"}])";
  write_file(app_data_ / "davore_folders.json", live);
  EXPECT_TRUE(ok("save_folders", {{"folders", core::Json::array()}}).is_null());
  EXPECT_EQ(read_file(app_data_ / "davore_folders.json"), live);
  int blocked = 0;
  for (const auto& name : names_in(app_data_)) {
    // Only the start of the name is compared, so the test does not depend on the rest.
    if (name.starts_with("davore_folders.empty-save-blocked.")) {
      ++blocked;
      EXPECT_EQ(read_file(app_data_ / name), "[]");
    }
  }
  EXPECT_EQ(blocked, 1);
  EXPECT_TRUE(ok("save_folders", {{"folders", core::Json::array()}, {"allowEmpty", true}}).is_null());
  EXPECT_EQ(ok("load_folders"), core::Json::array());
}

TEST_F(LegacyStoreCommandsTest, FolderListsAreMirroredIntoTheLibrary) {
  LibraryEnv env{{}, velmora::test::kept(), {}, {}};
  env.app_data_dir = app_data_;
  // The database has to exist before the save, since the mirrored rows are read from it.
  ASSERT_TRUE(open_library_db(env));  // the SQLite library is in use
  ok("save_folders", {{"folders", core::Json::parse(R"([{"id":"a","name":"A"}])")}});
  const core::Json mirrored = ok("list_folders", {{"libraryId", "default"}});
  ASSERT_EQ(mirrored.size(), 1u) << core::write_json(mirrored);
  EXPECT_EQ(mirrored[0].at("id"), "a");
  EXPECT_EQ(mirrored[0].at("name"), "A");
  // The saved folder names no library; the mirrored one is given "default".
  EXPECT_EQ(mirrored[0].at("libraryId"), "default");
}

TEST_F(LegacyStoreCommandsTest, ItemsRoundTripAndUnreadableFilesFail) {
  // The embedded image is gone after one save and load, while the item itself stays.
  ok("save_items", {{"items", core::Json::parse(R"([{"id":"1","sourceUrl":"data:image/png;base64,AA=="}])")}});
  EXPECT_EQ(core::write_json(ok("load_items")), R"([{"id":"1"}])");
  // The byte FF can never occur in UTF-8, so reading fails although the brackets and quotes are
  // well formed.
  write_file(app_data_ / "davore_items.json", "[\"\xFF\"]");
  EXPECT_EQ(error("load_items"), "stream did not contain valid UTF-8");
  // A missing argument is refused with an error that names the command and the key.
  EXPECT_NE(error("save_items").find("command save_items missing required key items"), std::string::npos);
}

}  // namespace
}  // namespace velmora::library
