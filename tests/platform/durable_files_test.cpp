/*
 * Runs the file helpers against real files in a scratch directory: renames that refuse or replace
 * a taken name, and temporary files that are created, written, synced and closed in that order
 * before being read back. The rename functions return an error code, so a false result means
 * success.
 */
#include "platform/durable_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/random.hpp"
#include "support/files.hpp"
#include "support/process_tree.hpp"

namespace velmora::platform {
namespace {

class DurableFilesTest : public ::testing::Test {
 protected:
  // The stream is a temporary, closed at the end of the statement, so the content is in the file
  // before the next call looks at it.
  void write(const std::string& name, const std::string& content) { std::ofstream(dir_ / name) << content; }
  std::string read(const std::string& name) {
    // Reads up to the first NUL, and a file that cannot be opened gives an empty string.
    std::ifstream in(dir_ / name);
    std::string content;
    std::getline(in, content, '\0');
    return content;
  }
  test::TempDir scratch_;
  // Initialized from scratch_, so it must stay declared after it.
  const std::filesystem::path dir_ = scratch_.path();
};

TEST_F(DurableFilesTest, ARenameWithoutReplaceRefusesATakenName) {
  write("from", "new");
  write("to", "old");
  EXPECT_EQ(rename_no_replace(dir_ / "from", dir_ / "to"), std::errc::file_exists);
  EXPECT_EQ(read("from"), "new");
  EXPECT_EQ(read("to"), "old");
  EXPECT_FALSE(rename_no_replace(dir_ / "from", dir_ / "free"));
  EXPECT_EQ(read("free"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "from"));

  EXPECT_FALSE(rename_replacing(dir_ / "free", dir_ / "to"));
  EXPECT_EQ(read("to"), "new");
}

TEST_F(DurableFilesTest, TemporaryFilesAreCreatedExclusively) {
  core::SeededRandom first(7);
  auto made = create_temp_file(dir_, first, velmora::test::kept());
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->path.filename().string().starts_with(".tmp"));
  // Ten characters: the four of ".tmp" and six more.
  EXPECT_EQ(made->path.filename().string().size(), 10u);
  ASSERT_TRUE(write_all(made->fd.get(), "abc"));
  ASSERT_TRUE(sync_file(made->fd.get()));
  ASSERT_TRUE(made->fd.close());
  ASSERT_TRUE(sync_directory(dir_));
  EXPECT_EQ(read(made->path.filename().string()), "abc");

  // The same random sequence draws the same name first; it is taken, so the next is used.
  core::SeededRandom again(7);
  auto other = create_temp_file(dir_, again, velmora::test::kept());
  ASSERT_TRUE(other);
  EXPECT_NE(other->path, made->path);
  EXPECT_EQ(read(made->path.filename().string()), "abc");

  auto failed = create_temp_file(dir_ / "missing", again, velmora::test::kept());
  ASSERT_FALSE(failed);
  // The drawn part of the name is not predicted here, so the match ends at "/.tmp".
  EXPECT_NE(failed.error().find(" at path \"" + (dir_ / "missing").string() + "/.tmp"), std::string::npos) << failed.error();
}

TEST(QuotedPath, EscapesQuotesAndBackslashes) {
  // Both inner quotes and the single backslash each gain a backslash, and the whole is wrapped in
  // quotes.
  EXPECT_EQ(quoted_path("/a \"b\"\\c"), R"("/a \"b\"\\c")");
}

}  // namespace
}  // namespace velmora::platform
