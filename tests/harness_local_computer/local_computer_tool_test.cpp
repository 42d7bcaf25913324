// The local computer tool's requests, on a temporary folder that the
// fixture's mount table calls a local disk.
#include "harness/local_computer/local_computer_tool.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>

#include "harness/local_computer/local_path_rules.hpp"
#include "local_computer_fixture.hpp"
#include "platform/os_error.hpp"
#include "support/files.hpp"
#include "support/process_tree.hpp"

namespace velmora::harness::local_computer {
namespace {

using testing::LocalDisk;
using testing::write_file;

// disk.options is passed anew on each call, so a test can change the mounts file or the entry
// limit between two requests. The default flag is empty, for requests that should run to their
// end.
core::Result<core::Json> tool_call(const LocalDisk& disk, const core::Json& args, const LocalStopFlag& stopped = {}) {
  static core::SeededRandom random(37);  // one source, so no two twins share a name
  return local_computer_tool(args, stopped, velmora::test::kept(), random, disk.options);
}

// The tool answers with canonical paths, so expectations have to be canonical too. The path must
// already exist, because std::filesystem::canonical throws otherwise; call this after the file or
// folder has been made.
std::string canonical_text(const std::filesystem::path& path) { return std::filesystem::canonical(path).string(); }

TEST(LocalComputerTool, RefusesMalformedRequestsAndStopsBeforeTouchingAnything) {
  LocalDisk disk;
  // One text answers them all: a request that is not an object, a missing or unknown operation, a
  // name in the wrong case ("List"), and a member that is absent, null or of the wrong type.
  const core::Json bad[] = {
      core::Json::array(),
      {{"path", disk.text("")}},
      {{"operation", "List"}, {"path", disk.text("")}},
      {{"operation", "delete"}, {"path", disk.text("")}},
      {{"operation", "list"}, {"path", 5}},
      {{"operation", "list"}},
      {{"operation", "create_text"}, {"path", disk.text("a.txt")}},
      {{"operation", "copy_file"}, {"path", disk.text("a.txt")}, {"destination", nullptr}},
  };
  for (const auto& args : bad) EXPECT_EQ(tool_call(disk, args).error(), kBadRequestText) << args;

  // The request itself is well formed, so the refusal can come only from the flag. The same folder
  // is created further down, which would fail with EEXIST if this call had made it.
  const auto stopped =
      tool_call(disk, {{"operation", "create_directory"}, {"path", disk.text("made")}}, [] { return true; });
  EXPECT_EQ(stopped.error(), kLocalStoppedText);
  EXPECT_FALSE(std::filesystem::exists(disk / "made"));
  // Members no operation knows are ignored.
  EXPECT_TRUE(
      tool_call(disk, {{"operation", "create_directory"}, {"path", disk.text("made")}, {"extra", 1}}).has_value());
}

TEST(LocalComputerTool, VolumesAreTheMountedLocalDisks) {
  LocalDisk disk;
  // This makes a mount point that exists but is a file, for the row that names it below.
  write_file(disk / "hosts", "");
  // This replaces the fixture's table on disk, which is the one the tool reads; disk.mounts keeps
  // the old rows. Two roots are expected: "/" and the ram folder. The hosts row names a file, the
  // gone folder was never made, and the two rows over ram count once. The ram folder is listed
  // although the fixture called it tmpfs, because the type comes from the table.
  write_file(disk.options.mounts_file,
             "/dev/vda / ext4 rw 0 0\n"
             "proc /proc proc rw 0 0\n"
             "tmpfs /run tmpfs rw 0 0\n"
             "server:/x /mnt/share nfs4 rw 0 0\n"
             "/dev/sr0 /media/cd iso9660 ro 0 0\n"
             "/dev/vda " +
                 disk.text("hosts") +
                 " ext4 rw 0 0\n"  // a file bound over a file
                 "/dev/sdb1 " +
                 disk.text("gone") +
                 " vfat rw 0 0\n"
                 "/dev/vdb " +
                 disk.text("ram") +
                 " xfs rw 0 0\n"
                 "/dev/vdc " +
                 disk.text("ram") + " ext4 rw 0 0\n");
  const auto listed = tool_call(disk, {{"operation", "volumes"}});
  ASSERT_TRUE(listed.has_value()) << listed.error();
  const auto& volumes = (*listed)["volumes"];
  ASSERT_EQ(volumes.size(), 2u) << volumes;
  EXPECT_EQ(volumes[0]["root"], "/");
  EXPECT_EQ(volumes[1]["root"], disk.text("ram"));
  for (const auto& volume : volumes) {
    // The sizes come from the real file system under the folders and differ between machines, so
    // only their relations can be checked.
    EXPECT_GT(volume["totalBytes"].get<std::uint64_t>(), 0u) << volume;
    // Available may be less than free, since a file system can hold back blocks for the superuser.
    EXPECT_LE(volume["availableBytes"].get<std::uint64_t>(), volume["freeBytes"].get<std::uint64_t>()) << volume;
    EXPECT_LE(volume["freeBytes"].get<std::uint64_t>(), volume["totalBytes"].get<std::uint64_t>()) << volume;
  }

  // A missing table shows up in two ways: volumes passes on the error from opening it, while an
  // operation on a path reports that the disk is not local, even for "/".
  disk.options.mounts_file = disk / "no-such-table";
  EXPECT_EQ(tool_call(disk, {{"operation", "volumes"}}).error(), platform::os_error_text(ENOENT));
  // Without a table no disk is known to be local.
  EXPECT_EQ(tool_call(disk, {{"operation", "list"}, {"path", "/"}}).error(), kNotLocalDiskText);
}

TEST(LocalComputerTool, ListsAtMost120EntriesWithTheirKinds) {
  LocalDisk disk;
  std::filesystem::create_directories(disk / "kinds" / "sub");
  write_file(disk / "kinds" / "five.txt", "12345");
  // The link leads to a folder, yet the entry must say "link" and not "directory", so the listing
  // may not follow it.
  std::filesystem::create_symlink(disk / "kinds" / "sub", disk / "kinds" / "link");
  const auto kinds = tool_call(disk, {{"operation", "list"}, {"path", disk.text("kinds")}});
  ASSERT_TRUE(kinds.has_value()) << kinds.error();
  EXPECT_EQ((*kinds)["path"], canonical_text(disk / "kinds"));
  EXPECT_EQ((*kinds)["skipped"], 0);
  EXPECT_EQ((*kinds)["truncated"], false);
  // Directory order is not fixed, so the entries are looked up by name.
  std::map<std::string, core::Json> by_name;
  for (const auto& entry : (*kinds)["entries"]) by_name[entry["name"]] = entry;
  EXPECT_EQ(by_name["sub"], (core::Json{{"name", "sub"}, {"kind", "directory"}, {"bytes", nullptr}}));
  EXPECT_EQ(by_name["link"], (core::Json{{"name", "link"}, {"kind", "link"}, {"bytes", nullptr}}));
  EXPECT_EQ(by_name["five.txt"], (core::Json{{"name", "five.txt"}, {"kind", "file"}, {"bytes", 5}}));
  // The lookups above settle the three expected names; the size shows that nothing else was
  // listed.
  EXPECT_EQ(by_name.size(), 3u);

  // A folder holding exactly the limit is complete and not truncated. One entry more gives the
  // same number of entries, but with truncated set.
  for (const std::size_t count : {kListEntryLimit, kListEntryLimit + 1}) {
    const auto folder = disk / ("many-" + std::to_string(count));
    std::filesystem::create_directory(folder);
    for (std::size_t i = 0; i < count; ++i) write_file(folder / std::to_string(i), "");
    const auto listed = tool_call(disk, {{"operation", "list"}, {"path", folder.string()}});
    ASSERT_TRUE(listed.has_value()) << listed.error();
    EXPECT_EQ((*listed)["entries"].size(), kListEntryLimit) << count;
    EXPECT_EQ((*listed)["truncated"], count > kListEntryLimit) << count;
  }
  // The path passes the path rules, so the error is the system's own for opening a file as a
  // folder.
  EXPECT_EQ(tool_call(disk, {{"operation", "list"}, {"path", disk.text("kinds/five.txt")}}).error(),
            platform::os_error_text(ENOTDIR));
}

TEST(LocalComputerTool, InspectMeasuresTreesWithoutFollowingLinks) {
  LocalDisk disk;
  std::filesystem::create_directories(disk / "tree" / "a" / "b");
  write_file(disk / "tree" / "one", "1");
  write_file(disk / "tree" / "a" / "two", "22");
  write_file(disk / "tree" / "a" / "b" / "three", "333");
  std::filesystem::create_directories(disk / "outside");
  write_file(disk / "outside" / "big", std::string(1000, 'x'));
  // If the walk followed this link, the result would be 1006 bytes in 4 files.
  std::filesystem::create_directory_symlink(disk / "outside", disk / "tree" / "a" / "link");

  const auto tree = tool_call(disk, {{"operation", "inspect"}, {"path", disk.text("tree")}});
  ASSERT_TRUE(tree.has_value()) << tree.error();
  // The bytes are 1 + 2 + 3 = 6. The link is the one skipped entry, and the folders a and b count
  // neither as files nor as skipped.
  EXPECT_EQ(
      *tree,
      (core::Json{
          {"path", canonical_text(disk / "tree")}, {"bytes", 6}, {"files", 3}, {"skipped", 1}, {"truncated", false}}));

  // Inspecting a file instead of a folder counts that file itself.
  const auto file = tool_call(disk, {{"operation", "inspect"}, {"path", disk.text("outside/big")}});
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(*file, (core::Json{{"path", canonical_text(disk / "outside" / "big")},
                               {"bytes", 1000},
                               {"files", 1},
                               {"skipped", 0},
                               {"truncated", false}}));

  // The tree holds six entries: two folders, three files and a link.
  disk.options.inspect_entry_limit = 2;
  const auto cut = tool_call(disk, {{"operation", "inspect"}, {"path", disk.text("tree")}});
  ASSERT_TRUE(cut.has_value()) << cut.error();
  EXPECT_EQ((*cut)["truncated"], true);
  // Which entries come first depends on directory order, so the exact counts are not fixed. A full
  // walk gives 3 files + 1 skipped = 4; with the limit at two, the sum has to stay below 3.
  EXPECT_LT((*cut)["files"].get<int>() + (*cut)["skipped"].get<int>(), 3);

  int looks = 0;
  // The flag lets two looks pass and asks for a stop from the third on. The answer is then the
  // stop text, not the part counted so far.
  const auto stopped =
      tool_call(disk, {{"operation", "inspect"}, {"path", disk.text("tree")}}, [&] { return ++looks > 2; });
  EXPECT_EQ(stopped.error(), kLocalStoppedText);
}

TEST(LocalComputerTool, ReadsSmallUtf8Texts) {
  LocalDisk disk;
  const std::string han = "汉";  // three bytes
  // The character fills the bytes at offsets limit - 1 to limit + 1, so the limit falls after its
  // first byte. The expected text drops that byte and ends one short of the limit, at the last
  // whole character.
  std::string cut_inside = std::string(kReadTextLimit - 1, 'a') + han + "tail";
  const struct {
    const char* name;
    std::string content;
    // No value means that the read must fail with `error`; an empty string is a valid result, as
    // for empty.txt.
    std::optional<std::string> text;
    bool truncated;
    // A broken character is forgiven only where the limit cuts it. half.txt is ten bytes long and
    // ends in a lone first byte of its own, so it is refused. In latin1.txt, E9 opens a three-byte
    // character that the space after it cannot continue. zero.txt is built with its length, 3,
    // because the literal alone would end at the NUL.
    std::string error;
  } cases[] = {
      {"long.txt", std::string(40'000, 'a'), std::string(kReadTextLimit, 'a'), true, ""},
      {"exact.txt", std::string(kReadTextLimit, 'b'), std::string(kReadTextLimit, 'b'), false, ""},
      {"cut.txt", cut_inside, std::string(kReadTextLimit - 1, 'a'), true, ""},
      {"half.txt", "123456789\xE6", std::nullopt, false, "请选择 UTF-8 文本文件"},
      {"latin1.txt", "caf\xE9 au lait", std::nullopt, false, "请选择 UTF-8 文本文件"},
      {"zero.txt", std::string("a\0b", 3), std::nullopt, false, "请选择文本文件"},
      {"empty.txt", "", std::string(), false, ""},
  };
  for (const auto& c : cases) {
    write_file(disk / c.name, c.content);
    const auto read = tool_call(disk, {{"operation", "read_text"}, {"path", disk.text(c.name)}});
    if (!c.text) {
      EXPECT_FALSE(read.has_value()) << c.name;
      if (!read) {
        EXPECT_EQ(read.error(), c.error) << c.name;
      }
      // A refused read has no value, so the checks below must not run for it.
      continue;
    }
    ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error();
    EXPECT_EQ((*read)["content"], *c.text) << c.name;
    EXPECT_EQ((*read)["truncated"], c.truncated) << c.name;
    EXPECT_EQ((*read)["path"], canonical_text(disk / c.name)) << c.name;
  }
  // A pipe without a writer would block a plain open for ever.
  ASSERT_EQ(::mkfifo((disk / "pipe").c_str(), 0600), 0);
  // The pipe gets the same text as the file with a NUL byte, and the call has to return although
  // nobody writes to the pipe.
  EXPECT_EQ(tool_call(disk, {{"operation", "read_text"}, {"path", disk.text("pipe")}}).error(), "请选择文本文件");
  // This is a folder as well, but the table calls it tmpfs, and the disk is judged first. The
  // folder below, on the ext4 root, gets as far as EISDIR.
  EXPECT_EQ(tool_call(disk, {{"operation", "read_text"}, {"path", disk.text("ram")}}).error(), kNotLocalDiskText);
  std::filesystem::create_directory(disk / "folder");
  EXPECT_EQ(tool_call(disk, {{"operation", "read_text"}, {"path", disk.text("folder")}}).error(),
            platform::os_error_text(EISDIR));
}

TEST(LocalComputerTool, CreatesFoldersAndTextsButNeverOverwrites) {
  LocalDisk disk;
  const auto made = tool_call(disk, {{"operation", "create_directory"}, {"path", disk.text("folder")}});
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(*made, (core::Json{{"path", canonical_text(disk / "folder")}, {"created", true}}));
  // A folder that is already there is an error, not a quiet success, so created is not reported
  // for something the call did not make.
  EXPECT_EQ(tool_call(disk, {{"operation", "create_directory"}, {"path", disk.text("folder")}}).error(),
            platform::os_error_text(EEXIST));
  // Missing parents are not created on the way.
  EXPECT_EQ(tool_call(disk, {{"operation", "create_directory"}, {"path", disk.text("no/folder")}}).error(),
            platform::os_error_text(ENOENT));

  // The limit is inclusive: this many bytes are written, and one more is refused below.
  const std::string at_limit(kCreateTextLimit, 'x');
  const auto wrote =
      tool_call(disk, {{"operation", "create_text"}, {"path", disk.text("folder/full.txt")}, {"content", at_limit}});
  ASSERT_TRUE(wrote.has_value()) << wrote.error();
  EXPECT_EQ((*wrote)["bytes"], kCreateTextLimit);
  EXPECT_EQ(test::read_file_text(disk / "folder" / "full.txt"), at_limit);

  const std::string over(kCreateTextLimit + 1, 'y');
  // The last two rows give short, valid content, so only the taken name can stop them. An existing
  // folder gets the same error as an existing file.
  const struct {
    std::string path;
    std::string content;
    std::string error;
  } refused[] = {
      {disk.text("folder/over.txt"), over, "单次文本写入上限为 192 KB"},
      {disk.text("folder/bad?.txt"), over, std::string(kBadNameText)},  // the path is judged first
      {disk.text("folder/full.txt"), "short", platform::os_error_text(EEXIST)},
      {disk.text("folder"), "short", platform::os_error_text(EEXIST)},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(tool_call(disk, {{"operation", "create_text"}, {"path", c.path}, {"content", c.content}}).error(),
              c.error)
        << c.path;
  }
  EXPECT_FALSE(std::filesystem::exists(disk / "folder" / "over.txt"));
  // The refused "short" text must not have touched the file written before the loop.
  EXPECT_EQ(test::read_file_text(disk / "folder" / "full.txt"), at_limit);
  EXPECT_TRUE(testing::leftover_twins(disk / "folder").empty());
}

TEST(LocalComputerTool, CopiesSingleFiles) {
  LocalDisk disk;
  write_file(disk / "source.txt", "copy me");
  std::filesystem::create_directory(disk / "folder");
  // The destination is the full name of the new file, not a folder to put it in.
  const auto copied = tool_call(
      disk,
      {{"operation", "copy_file"}, {"path", disk.text("source.txt")}, {"destination", disk.text("folder/copy.txt")}});
  ASSERT_TRUE(copied.has_value()) << copied.error();
  // The digest is written out, so this check does not lean on the program's own hashing.
  EXPECT_EQ(*copied, (core::Json{{"path", canonical_text(disk / "folder" / "copy.txt")},
                                 {"bytes", 7},
                                 {"sha256", "809301637bc01e114e58e3f6b708ce4d2187e09752dbc5a2b70f111ee1c216d7"}}));
  EXPECT_EQ(test::read_file_text(disk / "folder" / "copy.txt"), "copy me");

  // The net folder really exists under the temporary folder; the nfs4 row in the table is what
  // refuses it. That row also shows that the destination must pass the disk rule, not just the
  // source.
  const struct {
    std::string source;
    std::string destination;
    std::string error;
  } refused[] = {
      {disk.text("folder"), disk.text("dir-copy"), "请选择要复制的单个文件"},
      {disk.text("source.txt"), disk.text("folder/copy.txt"), platform::os_error_text(EEXIST)},
      {disk.text("source.txt"), disk.text("net/copy.txt"), std::string(kNotLocalDiskText)},
      {disk.text("missing.txt"), disk.text("copy2.txt"), platform::os_error_text(ENOENT)},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(tool_call(disk, {{"operation", "copy_file"}, {"path", c.source}, {"destination", c.destination}}).error(),
              c.error)
        << c.source << " -> " << c.destination;
  }
  // A refused folder copy must not leave an empty target behind.
  EXPECT_FALSE(std::filesystem::exists(disk / "dir-copy"));
}

}  // namespace
}  // namespace velmora::harness::local_computer
