/*
 * Checks writing files through a temporary twin that is renamed into place, so a target holds
 * either its old content or the complete new one. Three families are covered: JSON stores, durable
 * replacement of a named file, and generated files that never overwrite but move to a free name.
 * Most tests end by listing the folder, since a leftover twin would show there. The random source
 * that names twins and candidates is passed in, which lets one test force collisions.
 */
#include "storage/atomic_write.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "core/json/parse.hpp"
#include "core/random.hpp"
#include "storage_test_support.hpp"
#include "support/process_tree.hpp"

namespace velmora::storage {
namespace {

using testing::names_in;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Names the twins and the candidates beside taken names.
core::SeededRandom twin_names(23);

// Only a view: the text must outlive the call it is passed to, as the string literals here do.
std::span<const std::uint8_t> bytes(std::string_view text) { return testing::bytes_of(text); }

TEST(WriteJsonAtomically, WritesCompactJsonWithSortedKeysIntoNewFolders) {
  ScratchDir dir;
  // Keys are added as b, a, c and nested as z, y; the written text must have them sorted at both
  // levels.
  core::Json value = core::Json::object();
  value["b"] = 1;
  value["a"] = core::Json::array({true, nullptr});
  value["c"] = core::Json::object({{"z", 1}, {"y", 2}});
  // Neither "deep" nor "er" exists yet, so the write has to create the parent folders.
  const auto target = dir / "deep/er/store.json";
  ASSERT_TRUE(write_json_atomically(target, value, velmora::test::kept()));
  EXPECT_EQ(read_file(target), R"({"a":[true,null],"b":1,"c":{"y":2,"z":1}})");
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"store.json"});  // no twin left
}

TEST(WriteJsonAtomically, OwnerOnlyFilesAreNeverReadableByOthers) {
  ScratchDir dir;
  const auto target = dir / "secret.json";
  ASSERT_TRUE(write_own_secret_json_atomically(target, core::Json::object({{"token", "t"}})));
  // The second write covers replacing an existing file, which must end up owner-only just like the
  // first.
  ASSERT_TRUE(write_own_secret_json_atomically(target, core::Json::object({{"token", "u"}})));
  // The mask drops the special bits; what remains must be exactly read and write for the owner
  // (0600).
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(read_file(target), R"({"token":"u"})");
}

TEST(WriteJsonAtomically, ReplacesTheTargetAndKeepsItWhenTheMoveFails) {
  ScratchDir dir;
  const auto target = dir / "store.json";
  ASSERT_TRUE(write_json_atomically(target, core::Json::array({1}), velmora::test::kept()));
  ASSERT_TRUE(write_json_atomically(target, core::Json::array({2}), velmora::test::kept()));
  EXPECT_EQ(read_file(target), "[2]");

  // A folder in the target's place makes the rename fail: nothing is
  // deleted beforehand and no twin stays behind.
  const auto blocked = dir / "blocked.json";
  // A file cannot be renamed over a directory, and the folder inside would be lost if the target
  // were cleared first.
  std::filesystem::create_directories(blocked / "inside");
  auto failed = write_json_atomically(blocked, core::Json::array({3}), velmora::test::kept());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"blocked.json", "store.json"}));
}

TEST(ReplaceFileDurably, ReplacesAndReportsEachFailure) {
  ScratchDir dir;
  const auto target = dir / "settings/result.json";
  // The first call also creates "settings", the second replaces an existing file.
  ASSERT_TRUE(replace_file_durably(target, bytes("one"), "bad path", twin_names, velmora::test::kept()));
  ASSERT_TRUE(replace_file_durably(target, bytes("two"), "bad path", twin_names, velmora::test::kept()));
  EXPECT_EQ(read_file(target), "two");

  // The root path has no file name to write to, so the caller's own text for a bad path comes
  // back.
  EXPECT_EQ(replace_file_durably("/", bytes("x"), "bad path", twin_names, velmora::test::kept()).error(), "bad path");

  std::filesystem::create_directories(dir / "busy.json/child");
  auto moved = replace_file_durably(dir / "busy.json", bytes("x"), "bad path", twin_names, velmora::test::kept());
  ASSERT_FALSE(moved);
  // Only the prefix is compared, because the reason after it comes from the operating system.
  EXPECT_TRUE(moved.error().starts_with("failed to persist temporary file: ")) << moved.error();
  // Both folders are listed: a twin left by the failed move or by the earlier successful writes
  // would appear as an extra name.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"busy.json", "settings"}));
  EXPECT_EQ(names_in(dir / "settings"), std::vector<std::string>{"result.json"});
}

// A setting that can hold a password is owner-only from its first byte on,
// also when it replaces a file others could read.
TEST(ReplaceFileDurably, OwnerOnlyReplacesAReadableFileWithAPrivateOne) {
  ScratchDir dir;
  const auto target = dir / "proxy.txt";
  ASSERT_TRUE(replace_file_durably(target, bytes("public"), "bad path", twin_names, velmora::test::kept()));
  // Establishes the starting point: unless others can read the first file, the owner-only check
  // further down would prove nothing about replacing a readable one.
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::others_read);
  ASSERT_TRUE(replace_own_secret_durably(target, bytes("user:pass"), "bad path", twin_names));
  // The mode belongs to the newly written file; nothing of the replaced file's wider permissions
  // may carry over.
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(read_file(target), "user:pass");
}

TEST(ReplaceFileDurably, GivesUpWhenEveryTemporaryNameIsTaken) {
  // A random source that always draws the same name: after the first
  // attempt every name is taken.
  class SameBytes final : public core::Random {
   public:
    void fill(std::span<std::uint8_t> out) override { std::fill(out.begin(), out.end(), std::uint8_t{0}); }
  } same;
  ScratchDir dir;
  // Zero bytes turn into the suffix AAAAAA, so this file occupies the only name the source can
  // yield. The attempts must be bounded, or the call would never return.
  write_file(dir / ".tmpAAAAAA", "");
  auto written = replace_file_durably(dir / "x.json", bytes("x"), "bad", same, velmora::test::kept());
  ASSERT_FALSE(written);
  // The text names the folder in which no free name was found, not the target x.json.
  EXPECT_EQ(written.error(), "too many temporary files exist at path \"" + dir.path().string() + "\"");
}

TEST(GeneratedFiles, NeverReplaceAndPickAHexNameBesideATakenOne) {
  ScratchDir dir;
  const auto target = dir / "new/folder/shot.png";
  auto first = write_generated_bytes_atomically(target, bytes("first"), twin_names, velmora::test::kept());
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, target);

  // Same target again: the call succeeds but leaves the first file alone. Callers must use the
  // returned path, since it can differ from the one they asked for.
  auto second = write_generated_bytes_atomically(target, bytes("second"), twin_names, velmora::test::kept());
  ASSERT_TRUE(second);
  EXPECT_EQ(read_file(target), "first");
  // The suffix is a 64-bit number written as 16 lowercase hex digits, placed between stem and
  // extension.
  EXPECT_TRUE(std::regex_match(second->filename().string(), std::regex("shot-[0-9a-f]{16}\\.png")))
      << second->filename();
  EXPECT_EQ(second->parent_path(), target.parent_path());
  EXPECT_EQ(read_file(*second), "second");
}

// The number is passed in, so each expected name is exact. The split is at the last dot, giving
// stem "a.b" and extension ".c"; a leading dot starts no extension, so ".hidden" is all stem.
TEST(GeneratedFiles, CandidateNamesFollowTheStemRule) {
  struct Case {
    std::string name;
    std::string pattern;
  } cases[] = {
      {"shot.png", "shot-0123456789abcdef\\.png"},
      {"notes", "notes-0123456789abcdef"},
      {".hidden", "\\.hidden-0123456789abcdef"},
      {"a.b.c", "a\\.b-0123456789abcdef\\.c"},
  };
  for (const auto& [name, pattern] : cases) {
    const auto candidate = generated_name_candidate(std::filesystem::path("/d") / name, 0x0123456789abcdefULL);
    EXPECT_TRUE(std::regex_match(candidate.filename().string(), std::regex(pattern))) << candidate;
    EXPECT_EQ(candidate.parent_path(), "/d");
  }
  EXPECT_EQ(generated_name_candidate("/d/x.png", 1).filename(), "x-0000000000000001.png");  // zero-padded
}

// A taken name near the file system's 255 bytes still gives a usable one.
TEST(GeneratedFiles, ALongTakenNameStaysWithinTheFileSystemsLimit) {
  ScratchDir dir;
  std::string stem;
  // Each character takes 3 bytes, so 83 of them make 249, and ".png" brings the name to 253, just
  // within the limit.
  for (int i = 0; i < 83; ++i) stem += "中";  // 249 bytes
  const auto target = dir / (stem + ".png");
  ASSERT_TRUE(write_generated_bytes_atomically(target, bytes("first"), twin_names, velmora::test::kept()));
  // A dash and 16 hex digits would make 253 + 17 = 270 bytes, over the limit of 255. The stem
  // therefore has to be shortened while the extension stays.
  auto second = write_generated_bytes_atomically(target, bytes("second"), twin_names, velmora::test::kept());
  ASSERT_TRUE(second) << second.error();
  EXPECT_LE(second->filename().native().size(), 255u);
  EXPECT_EQ(second->extension(), ".png");
  EXPECT_EQ(read_file(*second), "second");
  EXPECT_EQ(read_file(target), "first");
}

TEST(GeneratedFiles, LeaveNoTwinBehindAfterAFailure) {
  ScratchDir dir;
  // Neither the root nor an empty path ends in a file name, so both are refused with the same
  // text.
  EXPECT_EQ(write_generated_bytes_atomically("/", bytes("x"), twin_names, velmora::test::kept()).error(),
            "生成文件路径无效");
  EXPECT_EQ(write_generated_bytes_atomically("", bytes("x"), twin_names, velmora::test::kept()).error(),
            "生成文件路径无效");
  // The callback that should produce the content fails. Its text must arrive unchanged, and
  // neither x.bin nor a twin may remain in the folder.
  auto failed = write_generated_file_atomically(
      dir / "x.bin", [](int) -> core::Result<void> { return core::fail("encoder gave up"); }, twin_names,
      velmora::test::kept());
  EXPECT_EQ(failed.error(), "encoder gave up");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(GeneratedFiles, CopyAFileWithoutTouchingTheOriginal) {
  ScratchDir dir;
  // 3 << 20 is 3,145,728 bytes; a chunk lost or written twice between buffers would make the two
  // files differ.
  write_file(dir / "source.dat", std::string(3 << 20, 'q'));  // more than one copy buffer
  auto copied = copy_file_as_generated(dir / "source.dat", dir / "out/copy.dat", twin_names, velmora::test::kept());
  ASSERT_TRUE(copied);
  EXPECT_EQ(read_file(*copied), read_file(dir / "source.dat"));
  // A missing source must fail without leaving an empty "other.dat" or a twin, as the listing
  // below confirms.
  EXPECT_FALSE(copy_file_as_generated(dir / "missing", dir / "out/other.dat", twin_names, velmora::test::kept()));
  EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"copy.dat"});
}

}  // namespace
}  // namespace velmora::storage
