// The path rules of the local computer tool and the mount table they read.
#include <gtest/gtest.h>
#include <unistd.h>

#include "harness/local_computer/local_path_rules.hpp"
#include "local_computer_fixture.hpp"
#include "platform/os_error.hpp"

namespace velmora::harness::local_computer {
namespace {

using testing::LocalDisk;

TEST(MountTable, ReadsEscapesAndFindsTheMountAPathLiesOn) {
  // In this format a backslash and three octal digits stand for a character, so \040 is a space.
  // "short line" has too few fields and is left out, which makes four mounts from five lines.
  const auto mounts = parse_mount_table(
      "/dev/sda1 / ext4 rw 0 0\n"
      "/dev/sdb1 /media/USB\\040Stick vfat rw 0 0\n"
      "short line\n"
      "tmpfs /mnt/a tmpfs rw 0 0\n"
      "/dev/sdc1 /mnt/a/ xfs rw 0 0\n");
  ASSERT_EQ(mounts.size(), 4u);
  EXPECT_EQ(mounts[1].mount_point, "/media/USB Stick");
  // The longest mount point that matches whole names wins. "/mnt/ab" does not lie under "/mnt/a"
  // and falls back to "/", and the slash at the end of "/mnt/a/" does not make it a different
  // folder.
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"/", "ext4"},          {"/media/USB Stick/docs/a.txt", "vfat"},
      {"/media/USB", "ext4"},  // a prefix of the text, not of the names
      {"/mnt/a/x", "xfs"},     // the later mount over the same folder
      {"/mnt/ab", "ext4"},
  };
  for (const auto& c : cases) {
    const auto* mount = mount_of(mounts, c.path);
    ASSERT_NE(mount, nullptr) << c.path;
    EXPECT_EQ(mount->type, c.type) << c.path;
  }
  // Without a row for "/" a path may lie on no mount at all, so callers have to expect null.
  EXPECT_EQ(mount_of(parse_mount_table("tmpfs /run tmpfs rw 0 0\n"), "/home"), nullptr);
}

TEST(LocalPathRules, RefusesPathsBeforeLookingAtTheDisk) {
  // The fixture puts "/" on ext4, so the /home rows cannot be refused for their disk and reach the
  // rule they are meant for.
  LocalDisk disk;
  // With for_write the last name may be missing, but its parent may not. Here "missing" is the
  // parent, so the answer is ENOENT.
  const std::string long_missing = disk.text("missing/deeper");
  // The expected texts also fix the order of the checks. Names come before the disk is looked at,
  // so these /home paths need not exist. The mount comes before existence: net/file was never
  // made, yet it is refused as not local. Device names count in either case and with an extension,
  // and the superscript digits in the LPT and COM rows count as digits.
  const struct {
    std::string path;
    bool for_write;
    std::string error;
  } cases[] = {
      {"", false, std::string(kNotAbsoluteText)},
      {"home/x", false, std::string(kNotAbsoluteText)},
      {"./x", false, std::string(kNotAbsoluteText)},
      {"C:\\Users\\x", false, std::string(kNotAbsoluteText)},
      {"/home/x/../y", false, std::string(kParentNameText)},
      // ".." is judged before the names after it, whatever they hold.
      {"/home/../a:b", false, std::string(kParentNameText)},
      {"/home/x./y", false, std::string(kBadNameText)},
      {"/home/x /y", false, std::string(kBadNameText)},
      {"/home/a:b", false, std::string(kBadNameText)},
      {"/home/a\\b", false, std::string(kBadNameText)},
      {"/home/a\x01z", false, std::string(kBadNameText)},
      {"/home/a\xC2\x85z", false, std::string(kBadNameText)},  // U+0085
      {"/home/what?", false, std::string(kBadNameText)},
      {"/home/nul.txt", false, std::string(kBadNameText)},
      {"/home/Nul", false, std::string(kBadNameText)},
      {"/home/com0", false, std::string(kBadNameText)},
      {"/home/LPT9.log", false, std::string(kBadNameText)},
      {"/home/LPT\u00B9", false, std::string(kBadNameText)},
      {"/home/COM\u00B2.x", false, std::string(kBadNameText)},
      {"/home/conout$", false, std::string(kBadNameText)},
      {disk.text("net/file"), false, std::string(kNotLocalDiskText)},
      {disk.text("net"), false, std::string(kNotLocalDiskText)},
      {disk.text("ram/new"), true, std::string(kNotLocalDiskText)},
      {"/", true, std::string(kNoTargetNameText)},
      {"//", true, std::string(kNoTargetNameText)},
      {long_missing, true, platform::os_error_text(ENOENT)},
      {disk.text("missing"), false, platform::os_error_text(ENOENT)},
  };
  for (const auto& c : cases) {
    // The rules are called directly with the fixture's parsed table, so the mounts file plays no
    // part here.
    const auto resolved = resolve_local_path(c.path, c.for_write, disk.mounts);
    EXPECT_FALSE(resolved.has_value()) << c.path;
    if (!resolved) {
      EXPECT_EQ(resolved.error(), c.error) << c.path;
    }
  }
}

TEST(LocalPathRules, AcceptsOrdinaryNamesAndGivesTheCanonicalPath) {
  LocalDisk disk;
  std::filesystem::create_directory(disk / "sub");
  testing::write_file(disk / "sub" / "a.txt", "x");
  const auto canonical = std::filesystem::canonical(disk.dir.path());
  // Single dots, doubled slashes and a slash at the end are dropped, unlike "..", which is
  // refused. "/" may be read, though it is no target for a write.
  const struct {
    std::string path;
    bool for_write;
    std::filesystem::path expected;
  } cases[] = {
      {disk.text("sub/a.txt"), false, canonical / "sub" / "a.txt"},
      {disk.text("sub/./a.txt"), false, canonical / "sub" / "a.txt"},
      {"/" + disk.text("sub//a.txt") + "/", false, canonical / "sub" / "a.txt"},
      {"/", false, "/"},
      {disk.text("sub/new.txt"), true, canonical / "sub" / "new.txt"},
      {disk.text("sub/a.txt"), true, canonical / "sub" / "a.txt"},  // existence is not looked at
  };
  for (const auto& c : cases) {
    const auto resolved = resolve_local_path(c.path, c.for_write, disk.mounts);
    ASSERT_TRUE(resolved.has_value()) << c.path << ": " << resolved.error();
    EXPECT_EQ(*resolved, c.expected) << c.path;
  }
  // These are near misses of the refused names: "console" and "con_x" go on after "con", "COM10"
  // has two digits, and "lpt" has none. A dot in front or a space inside is fine; at the end of a
  // name either is refused. None of the files exist, which for_write allows.
  for (const char* name : {"console", "COM10", "lpt", ".git", "con_x", "汉字", "a b"}) {
    EXPECT_TRUE(resolve_local_path(disk.text(std::string("sub/") + name), true, disk.mounts).has_value()) << name;
  }
}

TEST(LocalPathRules, RefusesALinkAnywhereOnTheWay) {
  LocalDisk disk;
  std::filesystem::create_directories(disk / "real" / "deep" / "er");
  testing::write_file(disk / "real" / "file.txt", "x");
  std::filesystem::create_directory_symlink(disk / "real", disk / "link");
  std::filesystem::create_symlink(disk / "real" / "file.txt", disk / "real" / "file-link");
  // The target does not exist, and the expected answer is still the link text, not ENOENT. The
  // link itself has to be examined, not what it points to.
  std::filesystem::create_symlink(disk / "nowhere", disk / "real" / "dangling");
  // The links lead to places on the same local disk, so the refusal is for the link and not for
  // the disk. The rows place it as the last name, as a far ancestor, and above a file still to be
  // made.
  const struct {
    std::string path;
    bool for_write;
  } cases[] = {
      {disk.text("link"), false},           {disk.text("link/deep/er"), false},  // a far ancestor
      {disk.text("link/deep/new"), true},                                        // the parent of what is made
      {disk.text("real/file-link"), false}, {disk.text("real/dangling"), false},
  };
  for (const auto& c : cases) {
    const auto resolved = resolve_local_path(c.path, c.for_write, disk.mounts);
    EXPECT_FALSE(resolved.has_value()) << c.path;
    if (!resolved) {
      EXPECT_EQ(resolved.error(), kLinkOnTheWayText) << c.path;
    }
  }
}

}  // namespace
}  // namespace velmora::harness::local_computer
