/*
 * Checks how the user's choice of result folder is stored, recovered and turned into the folders
 * the program uses. The state is a current folder plus the earlier ones, kept as JSON in a main
 * file with a backup beside it in the app data folder. Saving validates the choice before it
 * writes both files, and loading repairs whichever state it finds, so many tests plant files, load
 * once and then compare the bytes on disk. An error must leave the stored files as they were.
 */
#include "storage/result_directories.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "core/random.hpp"
#include "storage_test_support.hpp"
#include "support/process_tree.hpp"

namespace velmora::storage {
namespace {

using testing::names_in;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Tells whether a file was replaced: a new file moved into place has another inode, while an
// untouched one keeps its own. Gives 0 when the file cannot be read, so compare only files known
// to exist.
ino_t inode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_ino;
}

// Compared byte for byte with files on disk, so spacing and field order count.
constexpr std::string_view kDefaultState = R"({"current":null,"previous":[]})";

TEST(ResultDirectoryState, SerialisesCompactlyInFieldOrder) {
  EXPECT_EQ(serialize_result_directory_state({}).value(), kDefaultState);
  ResultDirectoryState state{"/d/A", {"/e/B", "/f/C"}};
  EXPECT_EQ(serialize_result_directory_state(state).value(), R"({"current":"/d/A","previous":["/e/B","/f/C"]})");
  // A lone 0xFF byte is a legal file name on Linux but not valid UTF-8, so it has no JSON form and
  // the write is refused instead of altering the path.
  ResultDirectoryState bad{std::filesystem::path("/d/\xFF"), {}};
  EXPECT_EQ(serialize_result_directory_state(bad).error(), "path contains invalid UTF-8 characters");
}

// Missing fields take their defaults, unknown ones are ignored, and an array is read by position
// as current, then previous. A repeated field, a wrong type, cut-off text or anything but blanks
// after the value is an error.
TEST(ResultDirectoryState, ReadsLenientlyButRefusesRepeatsAndTrailingText) {
  struct Case {
    std::string text;
    std::optional<ResultDirectoryState> state;  // none: an error
  } cases[] = {
      {R"({"previous":[]})", ResultDirectoryState{}},
      {R"( {"current":"/a","extra":1} )", ResultDirectoryState{"/a", {}}},
      {R"({"previous":["/b"],"current":null})", ResultDirectoryState{std::nullopt, {"/b"}}},
      {R"(["/a",["/b"]])", ResultDirectoryState{"/a", {"/b"}}},
      {R"({"current":"/a","current":"/b"})", std::nullopt},
      {R"({"current":null,"previous":[]}x)", std::nullopt},
      {R"({"current":1})", std::nullopt},
      {R"({)", std::nullopt},
  };
  for (const auto& [text, state] : cases) {
    auto read = deserialize_result_directory_state(text);
    if (state) {
      ASSERT_TRUE(read) << text << ": " << read.error();
      EXPECT_EQ(*read, *state) << text;
    } else {
      EXPECT_FALSE(read) << text;
    }
  }
}

// Each test gets a new fixture, and with it an empty root and a random source restarted from the
// same seed.
class ResultDirectoriesTest : public ::testing::Test {
 protected:
  // Returns the canonical path because saved choices are stored in that form; comparing with root_
  // / name would fail if the scratch folder itself lies behind a link.
  std::filesystem::path folder(std::string_view name) {
    auto path = root_ / name;
    std::filesystem::create_directories(path);
    return std::filesystem::canonical(path);
  }
  std::string main_file() { return read_file(app_data_ / kResultDirectoriesFile); }
  std::string backup_file() { return read_file(app_data_ / kResultDirectoriesBackupFile); }
  // Matches the random part by its shape, 32 lowercase hex digits, so the tests do not depend on
  // the exact draw from random_.
  std::vector<std::string> damaged_copies() {
    std::vector<std::string> found;
    for (const auto& name : names_in(app_data_)) {
      if (std::regex_match(name, std::regex("result-directories\\.damaged-[0-9a-f]{32}\\.json"))) found.push_back(name);
    }
    return found;
  }

  // Must stay declared before app_data_, which is built from it; members are initialised in order
  // of declaration.
  ScratchDir root_;
  // Only a path at first: the folder does not exist until a test or the code under test makes it.
  std::filesystem::path app_data_ = root_ / "app-data";
  core::SeededRandom random_{19};
};

TEST_F(ResultDirectoriesTest, AFreshInstallationReadsTheDefaultAndWritesNothing) {
  auto choice = generated_result_dir(app_data_, velmora::test::kept(), random_);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->directory, app_data_ / "generated");
  EXPECT_FALSE(choice->customized);
  // Reading must not even create the app data folder.
  EXPECT_FALSE(std::filesystem::exists(app_data_));
}

TEST_F(ResultDirectoriesTest, ChoosingKeepsTheHistoryWithoutDuplicates) {
  const auto a = folder("A");
  const auto b = folder("B");
  ASSERT_TRUE(save_result_directories(app_data_, a, velmora::test::kept(), random_));
  ASSERT_TRUE(save_result_directories(app_data_, b, velmora::test::kept(), random_));
  ASSERT_TRUE(save_result_directories(app_data_, a, velmora::test::kept(), random_));
  auto state = load_result_directories_locked(app_data_, velmora::test::kept(), random_);
  ASSERT_TRUE(state);
  // The state goes from A, to B with A behind it, to A with B behind it: a folder that becomes
  // current again leaves the history.
  EXPECT_EQ(*state, (ResultDirectoryState{a, {b}}));
  EXPECT_EQ(main_file(), backup_file());

  // Choosing the current folder again writes nothing: every write would
  // move a new file into place.
  const auto before = inode_of(app_data_ / kResultDirectoriesFile);
  // Another spelling of A. It must be resolved before it is compared with the current folder, or
  // it would count as a new choice.
  ASSERT_TRUE(save_result_directories(app_data_, root_ / "A/.", velmora::test::kept(), random_));
  EXPECT_EQ(inode_of(app_data_ / kResultDirectoriesFile), before);
}

TEST_F(ResultDirectoriesTest, ResettingMovesTheChoiceToThePreviousFolders) {
  // Resetting without a stored choice succeeds but creates no file.
  ASSERT_TRUE(save_result_directories(app_data_, std::nullopt, velmora::test::kept(), random_));
  EXPECT_FALSE(std::filesystem::exists(app_data_ / kResultDirectoriesFile));  // nothing to reset

  const auto a = folder("A");
  ASSERT_TRUE(save_result_directories(app_data_, a, velmora::test::kept(), random_));
  ASSERT_TRUE(save_result_directories(app_data_, std::nullopt, velmora::test::kept(), random_));
  EXPECT_EQ(main_file(), R"({"current":null,"previous":[")" + a.string() + R"("]})");
  auto choice = generated_result_dir(app_data_, velmora::test::kept(), random_);
  EXPECT_EQ(choice->directory, app_data_ / "generated");
  EXPECT_FALSE(choice->customized);
}

TEST_F(ResultDirectoriesTest, ADeletedChoiceStaysInUseUntilChanged) {
  const auto a = folder("A");
  ASSERT_TRUE(save_result_directories(app_data_, a, velmora::test::kept(), random_));
  std::filesystem::remove_all(a);
  auto choice = generated_result_dir(app_data_, velmora::test::kept(), random_);
  // The stored folder is returned without a check that it still exists; falling back to the
  // default here would quietly send results elsewhere.
  EXPECT_EQ(choice->directory, a);
  EXPECT_TRUE(choice->customized);
}

TEST_F(ResultDirectoriesTest, ADamagedMainFileIsKeptAsideAndReplacedByTheDefault) {
  // There is no backup yet, so nothing can be recovered and the default is the only state left.
  write_file(app_data_ / kResultDirectoriesFile, "{");
  auto state = load_result_directories_locked(app_data_, velmora::test::kept(), random_);
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, ResultDirectoryState{});
  EXPECT_EQ(main_file(), kDefaultState);
  EXPECT_EQ(backup_file(), kDefaultState);
  const auto copies = damaged_copies();
  ASSERT_EQ(copies.size(), 1u);
  // The damaged bytes survive unchanged under the new name.
  EXPECT_EQ(read_file(app_data_ / copies[0]), "{");
}

TEST_F(ResultDirectoriesTest, TheBackupRestoresADamagedOrMissingMainFile) {
  const std::string stored = R"({"current":"/kept","previous":[]})";
  write_file(app_data_ / kResultDirectoriesBackupFile, stored);
  write_file(app_data_ / kResultDirectoriesFile, "not json");
  // The folder /kept need not exist: restoring a state does not validate its paths.
  EXPECT_EQ(load_result_directories_locked(app_data_, velmora::test::kept(), random_)->current,
            std::filesystem::path("/kept"));
  EXPECT_EQ(main_file(), stored);
  // The unreadable main file is set aside even when the backup is good.
  EXPECT_EQ(damaged_copies().size(), 1u);

  // With the main file gone there is nothing to set aside, and the backup alone brings it back.
  std::filesystem::remove(app_data_ / kResultDirectoriesFile);
  EXPECT_EQ(load_result_directories_locked(app_data_, velmora::test::kept(), random_)->current,
            std::filesystem::path("/kept"));
  EXPECT_EQ(main_file(), stored);
}

TEST_F(ResultDirectoriesTest, AnUnreadableBackupIsReportedAndNothingIsWritten) {
  std::filesystem::create_directories(app_data_ / kResultDirectoriesBackupFile);  // reading a folder fails
  auto state = load_result_directories_locked(app_data_, velmora::test::kept(), random_);
  ASSERT_FALSE(state);
  EXPECT_TRUE(state.error().starts_with("读取结果目录备份失败：")) << state.error();
  // The main file stays absent, because a default written now would pass for the user's real state
  // on the next load.
  EXPECT_FALSE(std::filesystem::exists(app_data_ / kResultDirectoriesFile));
}

TEST_F(ResultDirectoriesTest, AMainFileWithoutBackupIsNormalisedOnce) {
  const auto a = folder("A");
  // B has to exist for B/../A to resolve on disk.
  folder("B");
  write_file(app_data_ / kResultDirectoriesFile,
             R"({"current":")" + (root_ / "B/../A").string() + R"(","previous":["/gone/away"],"more":true})");
  auto state = load_result_directories_locked(app_data_, velmora::test::kept(), random_);
  ASSERT_TRUE(state);
  // The current path is resolved to A, while a previous folder that no longer exists is kept as
  // written. The unknown field is dropped from the rewritten file.
  EXPECT_EQ(*state, (ResultDirectoryState{a, {"/gone/away"}}));
  EXPECT_EQ(main_file(), R"({"current":")" + a.string() + R"(","previous":["/gone/away"]})");
  EXPECT_EQ(backup_file(), main_file());
}

TEST_F(ResultDirectoriesTest, ChatFoldersListEveryPlaceResultsMayBe) {
  const auto a = folder("A");
  const auto b = folder("B");
  auto dirs = list_chat_result_dirs(app_data_, velmora::test::kept(), random_);
  // The default folder is listed although nothing has been created on disk.
  EXPECT_EQ(*dirs, std::vector<std::filesystem::path>{app_data_ / "generated/chat"});

  ASSERT_TRUE(save_result_directories(app_data_, b, velmora::test::kept(), random_));
  ASSERT_TRUE(save_result_directories(app_data_, a, velmora::test::kept(), random_));
  dirs = list_chat_result_dirs(app_data_, velmora::test::kept(), random_);
  // The folder in use comes first, then the earlier ones, and the default last.
  EXPECT_EQ(*dirs, (std::vector<std::filesystem::path>{a / "chat", b / "chat", app_data_ / "generated/chat"}));

  ASSERT_TRUE(save_result_directories(app_data_, std::nullopt, velmora::test::kept(), random_));
  dirs = list_chat_result_dirs(app_data_, velmora::test::kept(), random_);
  // After the reset the default moves to the front and is not listed twice. A joins the history
  // behind B, so the history runs from oldest to newest.
  EXPECT_EQ(*dirs, (std::vector<std::filesystem::path>{app_data_ / "generated/chat", b / "chat", a / "chat"}));
}

TEST_F(ResultDirectoriesTest, ValidationRefusesWhatCannotHoldResults) {
  write_file(root_ / "a-file", "x");
  // The link leads to a usable folder, and that same folder is accepted below, so it is refused
  // for being a link.
  std::filesystem::create_symlink(folder("real"), root_ / "link");
  std::string deep = root_.path().string();
  while (deep.size() < 3072 - 200) deep += "/" + std::string(180, 'd');
  // Brings the path to 3053 bytes whatever the length of the scratch root. From a root of 20
  // bytes, sixteen steps of 181 give 2916, then a slash and 136 letters are added. Names of at
  // most 180 bytes stay within the limit for a single name, so only the total length is at issue.
  deep += "/" + std::string(3072 - 20 - deep.size(), 'e');
  std::filesystem::create_directories(deep);
  struct Case {
    std::filesystem::path path;
    std::string error;
  } cases[] = {
      {"relative/dir", "请选择已有的本地文件夹。"},
      {root_ / "missing", "请选择已有的本地文件夹。"},
      {root_ / "a-file", "请选择已有的本地文件夹。"},
      {root_ / "link", "请选择已有的本地文件夹。"},
      {deep, "所选文件夹层级过深，请选择更上层的本地目录。"},
      {"/", "所选位置无法作为本地生成结果目录。"},
      {"/proc", "所选位置无法作为本地生成结果目录。"},
      {"/usr/share", "所选位置无法作为本地生成结果目录。"},
  };
  for (const auto& [path, error] : cases) {
    auto validated = validate_result_directory(path, velmora::test::kept(), random_);
    ASSERT_FALSE(validated) << path;
    EXPECT_EQ(validated.error(), error) << path;
  }
  // The result is the canonical path, not the spelling passed in.
  auto accepted = validate_result_directory(root_ / "real/.", velmora::test::kept(), random_);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(*accepted, std::filesystem::canonical(root_ / "real"));
  EXPECT_TRUE(names_in(root_ / "real").empty());  // the write probe is gone
}

TEST_F(ResultDirectoriesTest, AFailedChoiceChangesNothing) {
  const auto a = folder("A");
  ASSERT_TRUE(save_result_directories(app_data_, a, velmora::test::kept(), random_));
  const std::string before = main_file();
  // The validation error comes back from the save itself, before either file is rewritten.
  EXPECT_EQ(save_result_directories(app_data_, root_ / "missing", velmora::test::kept(), random_).error(),
            "请选择已有的本地文件夹。");
  EXPECT_EQ(main_file(), before);
}

}  // namespace
}  // namespace velmora::storage
