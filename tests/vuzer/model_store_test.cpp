/*
 * Exercises the model store on real files in a temporary directory, from finding stored revisions
 * to staging and committing new ones. The fixture's folder list and index path go into most calls,
 * and store() plants finished revisions as if an earlier run had left them. A new revision takes
 * two steps: preparation checks the input and stages the files, then commit gives them their rev-N
 * folder. The index file is separate from those folders, so the tests can make the two disagree.
 * Refusals are mostly compared by their exact text.
 */
#include <gtest/gtest.h>

#include "core/random.hpp"
#include "vuzer/model_store.hpp"
#include "vuzer/vuzer_fixture.hpp"
#include "support/process_tree.hpp"

namespace velmora::vuzer {
namespace {

namespace fs = std::filesystem;

class ModelStoreTest : public ::testing::Test {
 protected:
  // Two result folders are passed, so a test can spread one model's revisions over dirs_[0] and
  // dirs_[1]. Every path hangs off this fixture's own dir_, and GoogleTest builds a new fixture
  // for each test.
  ModelStoreTest() {
    dirs_ = *vuzer_model_dirs({dir_ / "current", dir_ / "older"}, "chat-1", "m1");
    index_ = *vuzer_revision_index_path(dir_ / "data", "chat-1", "m1");
  }
  // A stored revision with all four files.
  void store(const fs::path& model_dir, std::uint32_t revision, std::string_view title) {
    const fs::path rev = model_dir / ("rev-" + std::to_string(revision));
    test::write_text(rev / "title.txt", title);
    test::write_text(rev / "scene.vuzer", "units(\"mm\")\nbox(1,1,1)");
    test::write_text(rev / "scene.glb", test::make_glb(test::tetra_document({"box"}), test::tetra_bin()));
    test::write_text(rev / "preview.png", test::make_png(512, 512));
  }
  // A function that returns a value cannot use ASSERT_TRUE, so a failed load is recorded here and
  // 0 is returned, which no caller expects. The error text is streamed only on failure, so error()
  // is not called on a place that was found.
  std::uint32_t current() {
    auto place = load_vuzer_current_revision(dirs_, index_);
    EXPECT_TRUE(place) << place.error();
    return place ? place->revision : 0;
  }

  test::TempDir dir_;
  std::vector<fs::path> dirs_;
  fs::path index_;
  core::SeededRandom random_{7};
};

TEST_F(ModelStoreTest, OnlyRealFoldersWithACanonicalNumberAreRevisions) {
  const fs::path model = dirs_[0];
  fs::create_directories(model / "rev-2");
  fs::create_directories(model / "rev-007");
  fs::create_directories(model / "rev-+9");
  fs::create_directories(model / "rev-99999999999");
  fs::create_directories(model / ".build-AbCdEf");
  test::write_text(model / "rev-5", "a file");
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", model / "rev-6");
  // Each decoy carries a number above 2 (5, 6, 7, 9 and 99999999999, which exceeds 32 bits), so
  // accepting any one of them would raise this result.
  EXPECT_EQ(*highest_vuzer_revision(model), 2u);
  // The outer dereference takes the lookup's result and the check reads the optional inside: a
  // missing revision is an empty answer, not an error.
  EXPECT_FALSE(*locate_vuzer_revision(dirs_, 6u));
  EXPECT_TRUE(*locate_vuzer_revision(dirs_, 2u));
  EXPECT_FALSE(*locate_vuzer_revision(dirs_, 0u));
}

TEST_F(ModelStoreTest, RevisionsSpreadOverResultFolders) {
  store(dirs_[1], 1, "first");
  store(dirs_[1], 2, "second");
  store(dirs_[0], 3, "third");
  EXPECT_EQ(current(), 3u);
  const auto exact = locate_vuzer_revision(dirs_, 2u);
  ASSERT_TRUE(exact && *exact);
  EXPECT_EQ((*exact)->folder, dirs_[1]);
  const auto read = read_vuzer_revision(dirs_, index_, "m1", 2u, velmora::test::kept());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->title, "second");
  EXPECT_EQ(read->model_path, (dirs_[1] / "rev-2" / "scene.glb").string());
  EXPECT_EQ(read_vuzer_revision(dirs_, index_, "m1", 7u, velmora::test::kept()).error(), kRevisionNotFoundText);

  // The expected number 3 matches the current revision, so preparation goes ahead. No title is
  // given and the source declares no units: the commit below shows the title "third" carried over,
  // the units line put in front and the number raised to 4.
  auto staged = prepare_vuzer_revision(dirs_[0], "m1", 3u, *load_vuzer_current_revision(dirs_, index_), std::nullopt,
                                       "box(2,2,2)", velmora::test::kept(), random_);
  ASSERT_TRUE(staged) << staged.error();
  // The path is copied now because the commit takes the staged object by move, and the last check
  // still needs the path to see that the folder is gone.
  const fs::path staging = staged->staging_dir();
  EXPECT_TRUE(fs::is_regular_file(staging / "scene.vuzer"));
  auto committed = commit_vuzer_revision(std::move(*staged), nullptr);
  ASSERT_TRUE(committed) << committed.error();
  EXPECT_EQ(committed->revision, 4u);
  EXPECT_EQ(committed->title, "third");
  EXPECT_EQ(committed->code, "units(\"mm\")\nbox(2,2,2)");
  EXPECT_TRUE(fs::is_directory(dirs_[0] / "rev-4"));
  EXPECT_FALSE(fs::exists(staging));
}

TEST_F(ModelStoreTest, TheIndexIsALowerBound) {
  store(dirs_[0], 1, "t");
  store(dirs_[0], 3, "t");
  // With folders up to 3, an index of 2 or 3 gives way to the folders, while 5 says a newer
  // revision exists somewhere out of reach and is an error. 4294967296 is one more than a 32-bit
  // number can hold.
  const struct {
    std::string content;
    std::string expected;  // "" : current revision 3
  } cases[] = {
      {"2", ""},
      {"3\n", ""},
      {" 3 ", ""},
      {"5", "最近的模型版本不在可访问的结果目录中，请重新连接原目录。"},
      {"three", "无法读取模型版本索引"},
      {"-1", "无法读取模型版本索引"},
      {"4294967296", "无法读取模型版本索引"},
  };
  EXPECT_EQ(current(), 3u);  // no index file yet
  for (const auto& c : cases) {
    test::write_text(index_, c.content);
    const auto place = load_vuzer_current_revision(dirs_, index_);
    // Success is mapped to the empty string, so one comparison covers both outcomes.
    EXPECT_EQ(place ? std::string() : place.error(), c.expected) << c.content;
    if (place) {
      EXPECT_EQ(place->revision, 3u);
    }
  }
  // The loop left 4294967296 in the file, so this write also has to replace an index that cannot
  // be read.
  ASSERT_TRUE(write_vuzer_revision_index(index_, 3, velmora::test::kept(), random_));
  EXPECT_EQ(current(), 3u);
}

TEST_F(ModelStoreTest, PreparationChecksRevisionTitleAndSource) {
  store(dirs_[0], 3, "t");
  // One snapshot of revision 3 serves all the preparations below. None of them is committed, so it
  // stays current.
  const RevisionPlace now = *load_vuzer_current_revision(dirs_, index_);
  const auto prepare = [&](std::optional<std::uint32_t> expected, std::optional<std::string> title,
                           std::string_view code = "box(1)") {
    return prepare_vuzer_revision(dirs_[0], "m1", expected, now, title, code, velmora::test::kept(), random_);
  };
  EXPECT_EQ(prepare(2u, std::nullopt).error(), kRevisionChangedText);
  EXPECT_EQ(prepare(3u, std::nullopt, "load(1)").error(), "本地模型只允许几何运算，不支持 load()。");
  // The limit counts bytes: 513 is one too many and 512 passes below. Three blanks are empty once
  // trimmed, and a tab inside the title is refused.
  const std::string bad_title = "模型标题不能为空或超过 512 字节";
  EXPECT_EQ(prepare(3u, std::string(513, 'a')).error(), bad_title);
  EXPECT_EQ(prepare(3u, "   ").error(), bad_title);
  EXPECT_EQ(prepare(3u, "a\tb").error(), bad_title);
  {
    const auto longest = prepare(3u, std::string(512, 'a'));
    ASSERT_TRUE(longest) << longest.error();
    EXPECT_EQ(longest->record().title, std::string(512, 'a'));
  }
  EXPECT_EQ(prepare(3u, "  Bracket  ")->record().title, "Bracket");
  // Every refused or dropped preparation leaves only the revision folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dirs_[0]), fs::directory_iterator()), 1);
  EXPECT_EQ(vuzer_model_dir(dir_.path(), "c", "Bad").error(), kInvalidModelIdText);
  EXPECT_EQ(vuzer_model_dir(dir_.path(), "c", std::string(97, 'a')).error(), kInvalidModelIdText);
}

TEST_F(ModelStoreTest, ARevisionThatAppearedMeanwhileIsNeverReplaced) {
  // An empty place means no revision exists yet, so this preparation aims at number 1. The other
  // writer then takes rev-1 between the two steps, which only the commit can notice.
  auto staged = prepare_vuzer_revision(dirs_[0], "m1", std::nullopt, RevisionPlace{}, std::nullopt, "box(1)",
                                       velmora::test::kept(), random_);
  ASSERT_TRUE(staged) << staged.error();
  store(dirs_[0], 1, "other writer");
  EXPECT_EQ(commit_vuzer_revision(std::move(*staged), nullptr).error(), kRevisionChangedText);
  EXPECT_EQ(read_vuzer_revision(dirs_, index_, "m1", 1u, velmora::test::kept())->title, "other writer");
}

}  // namespace
}  // namespace velmora::vuzer
