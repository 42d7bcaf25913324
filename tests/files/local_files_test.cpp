/*
 * Runs the local file commands against real files in a ScratchDir that each test makes, so links,
 * folders and missing paths are met as the file system presents them. Opening is checked at two
 * levels: RecordingOpener collects the targets that open_path and show_in_folder hand over, and
 * ProgramOpener starts a real script that reports its arguments through a FIFO. Several tests make
 * a chain of calls on one folder, so a later check relies on the state the earlier calls left.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/local_files.hpp"
#include "platform/opener.hpp"
#include "support/may_wait.hpp"
#include "support/recording_opener.hpp"
#include "storage/storage_test_support.hpp"
#include "support/process_tree.hpp"

namespace velmora::files {
namespace {

using test::RecordingOpener;
using storage::testing::read_file;
using storage::testing::ScratchDir;
using storage::testing::write_file;

TEST(PathKindText, NamesTheKindOfAPathOrFileUrl) {
  ScratchDir dir;
  write_file(dir / "f.txt", "x");
  EXPECT_EQ(path_kind_text((dir / "f.txt").string()), "file");
  EXPECT_EQ(path_kind_text("file://" + dir.path().string()), "directory");
  EXPECT_EQ(path_kind_text((dir / "nothing").string()), "missing");
}

TEST(CollectDropMediaPaths, ExpandsFoldersAndDropsCaseDuplicates) {
  ScratchDir dir;
  write_file(dir / "A.PNG", "x");
  write_file(dir / "drop/x.JPG", "x");
  write_file(dir / "drop/y.txt", "x");
  write_file(dir / "drop/sub/z.mp3", "x");
  const std::string upper = (dir / "A.PNG").string();
  std::string lower = upper;
  // The last five characters are exactly "A.PNG", so only the file name changes case and the
  // folder part stays as it was.
  lower.replace(lower.size() - 5, 5, "a.png");
  // Four inputs must give three paths: the first one, then x.JPG and sub/z.mp3 from the folder.
  // y.txt is no media file, the padded lower-case spelling adds no second entry, and the blank
  // input is skipped without an error.
  auto found = collect_drop_media_paths({upper, " " + lower + " ", (dir / "drop").string(), "   "});
  ASSERT_TRUE(found);
  // Only the first result has a place the test can rely on. The order inside a walked folder is up
  // to the file system, so the rest is sorted; "drop/sub" then comes before "drop/x.JPG".
  std::vector<std::string> sorted(found->begin() + 1, found->end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ((*found)[0], upper);
  EXPECT_EQ(sorted, (std::vector<std::string>{(dir / "drop/sub/z.mp3").string(), (dir / "drop/x.JPG").string()}));
  EXPECT_EQ(collect_drop_media_paths({" ", ""}).value(), std::vector<std::string>{});
}

TEST(CollectDropMediaPaths, EndsOnALinkCycle) {
  ScratchDir dir;
  write_file(dir / "top/a.gif", "x");
  // The link leads back to the folder that holds it, so top/again/again/... names the same folder
  // without end. Expecting one path also proves that a.gif is not reported again through the link.
  std::filesystem::create_directory_symlink(dir / "top", dir / "top/again");
  auto found = collect_drop_media_paths({(dir / "top").string()});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, std::vector<std::string>{(dir / "top/a.gif").string()});
}

TEST(DeleteLocalFile, DeletesFilesOnly) {
  ScratchDir dir;
  write_file(dir / "a.png", "x");
  write_file(dir / "target.png", "keep");
  std::filesystem::create_symlink(dir / "target.png", dir / "link.png");
  // A missing path is a success holding false, while a folder is an error that ends with its path.
  EXPECT_EQ(delete_local_file((dir / "missing").string()).value(), false);
  EXPECT_EQ(delete_local_file(dir.path().string()).error(), "不是可删除的文件：" + dir.path().string());
  EXPECT_EQ(delete_local_file("file://" + (dir / "a.png").string()).value(), true);
  EXPECT_FALSE(std::filesystem::exists(dir / "a.png"));
  EXPECT_EQ(delete_local_file((dir / "link.png").string()).value(), true);
  EXPECT_EQ(read_file(dir / "target.png"), "keep");  // the link goes, not what it points at
}

TEST(OpenAndShow, HandTheOpenerOneTarget) {
  ScratchDir dir;
  write_file(dir / "docs/a b.pdf", "x");
  // The value has to be unquoted and its $HOME replaced before it is a path. The Schreibtisch
  // folder itself is never created, so the expected target comes from this text alone.
  write_file(dir / "config/user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  const auto home = dir.path().string();
  const platform::EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return home;
    if (name == "XDG_CONFIG_HOME") return home + "/config";
    return std::nullopt;
  };
  RecordingOpener opener;
  ASSERT_TRUE(open_path(opener, test::may_wait(), env, "SYSTEM_DESKTOP"));
  ASSERT_TRUE(open_path(opener, test::may_wait(), env, "SYSTEM_COMPUTER"));
  ASSERT_TRUE(open_path(opener, test::may_wait(), env, "https://example.test/?q=a b"));
  // With no variable set there is no folder to look up, and the name reaches the opener unchanged.
  ASSERT_TRUE(open_path(opener, test::may_wait(), [](std::string_view) { return std::nullopt; }, "SYSTEM_DESKTOP"));
  // A file is shown by opening its parent and a folder by opening itself, so both calls record
  // home + "/docs".
  ASSERT_TRUE(show_in_folder(opener, test::may_wait(), (dir / "docs/a b.pdf").string()));
  ASSERT_TRUE(show_in_folder(opener, test::may_wait(), (dir / "docs").string()));
  EXPECT_EQ(opener.opened(), (std::vector<std::string>{home + "/Schreibtisch", "/", "https://example.test/?q=a b",
                                                     "SYSTEM_DESKTOP", home + "/docs", home + "/docs"}));
  EXPECT_EQ(show_in_folder(opener, test::may_wait(), (dir / "nothing").string()).error(), "文件位置不存在：" + home + "/nothing");
}

TEST(CopyLocalFile, ReplacesTheDestination) {
  ScratchDir dir;
  write_file(dir / "src.bin", "new");
  write_file(dir / "dest.bin", "old content");
  // The new content is shorter than the old, so a copy that wrote over the start without
  // truncating would leave a tail and fail the comparison.
  ASSERT_TRUE(copy_local_file((dir / "src.bin").string(), (dir / "dest.bin").string(), velmora::test::kept()));
  EXPECT_EQ(read_file(dir / "dest.bin"), "new");
  EXPECT_FALSE(
      copy_local_file((dir / "src.bin").string(), (dir / "no/folder/dest.bin").string(), velmora::test::kept()));
  EXPECT_FALSE(copy_local_file((dir / "missing").string(), (dir / "x").string(), velmora::test::kept()));
}

// The real opener program, faked: it writes each argument it receives on a
// line of its own into a FIFO, so a target that a shell would split or run
// shows up whole. The test waits for the fake's lines, not for a time.
TEST(ProgramOpener, PassesTheTargetAsOneArgumentWithoutAShell) {
  ScratchDir dir;
  const auto fifo = dir / "argv.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The read end is opened before the script starts. O_NONBLOCK lets this open return while there
  // is no writer yet; without it the test would hang here.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const auto fake = dir / "fake-opener";
  // The redirection belongs to the whole loop, so the FIFO is opened once and closed after the
  // last argument. That single close is what ends the reading loop below.
  write_file(fake, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + fifo.string() + "'\n");
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);

  const std::string hostile = "/tmp/a b; touch " + (dir / "pwned").string() + " $(id)";
  ASSERT_TRUE(platform::ProgramOpener(::velmora::test::process_tree(), fake).open(test::may_wait(), hostile));
  std::string received;
  // Bytes may arrive in pieces, so they are appended until read returns 0, which means the writer
  // has closed. EAGAIN only means nothing is there yet and leads back to poll.
  for (bool open_writer = true; open_writer;) {
    pollfd wait_for{reader, POLLIN, 0};
    ASSERT_EQ(::poll(&wait_for, 1, 30'000), 1) << "the fake opener never wrote";
    char buffer[512];
    const ssize_t got = ::read(reader, buffer, sizeof buffer);
    if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
    open_writer = got > 0 || (got < 0 && errno == EAGAIN);
  }
  ::close(reader);
  EXPECT_EQ(received, hostile + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
  EXPECT_TRUE(platform::ProgramOpener(::velmora::test::process_tree(),
                                      dir / "no-such-program").open(test::may_wait(), "x").error().find("os error") != std::string::npos);
}

}  // namespace
}  // namespace velmora::files
