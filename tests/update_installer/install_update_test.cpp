// The update installer program in temporary installed trees, as the updater
// runs it: a plain update, hostile packages refused with the tree as it
// was, and what an accepted package's members become.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "support/subprocess.hpp"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Each inner pair starts with a string, so the JSON library builds an object, not an array. The
// mode is stored as a plain integer: 0755 reaches the packaging script as 493.
Json file(const std::string& name, const std::string& data, int mode = 0644) {
  return {{"name", name}, {"type", "file"}, {"data", data}, {"mode", mode}};
}
// For members without content: folders, links, devices and FIFOs. `link` is the target and stays
// empty for types that have none.
Json member(const std::string& name, const std::string& type, const std::string& link = "") {
  return {{"name", name}, {"type", type}, {"link", link}};
}

// Each test gets a small installed tree under prefix_ and a sibling folder outside_ that no
// package may touch. The installer is copied to its installed place in the tree because it refuses
// to work from elsewhere, as the last test shows.
class InstallUpdate : public ::testing::Test {
 protected:
  InstallUpdate() {
    fs::create_directories(prefix_ / "share" / "velmora" / "updater");
    fs::create_directories(outside_);
    write_file_text(prefix_ / "bin" / "velmora", "old program");
    write_file_text(prefix_ / "share" / "velmora" / "h" / "worker.mjs", "old script");
    write_file_text(prefix_ / "share" / "velmora" / "kept.txt", "not in the package");
    write_file_text(outside_ / "target.txt", "outside");
    // copy_file makes no parent folders, so the updater folder has to exist by now. It carries the
    // permission bits over, which keeps the copy executable.
    fs::copy_file(VELMORA_UPDATE_INSTALLER, installer_);
  }

  // A package of `members`, cut to half its length with `truncate`.
  fs::path package(const std::vector<Json>& members, bool truncate = false) {
    // The spec file is overwritten by each call, while the tarballs are numbered
    // (package-1.tar.gz, package-2.tar.gz), so an earlier package stays usable after a later one
    // is made.
    const fs::path spec = dir_ / "spec.json";
    write_file_text(spec, Json{{"members", members}, {"truncate", truncate}}.dump());
    const fs::path tarball = dir_ / ("package-" + std::to_string(++packages_) + ".tar.gz");
    const ProcessResult made = run_process({kTestPython, VELMORA_MAKE_PACKAGE_SCRIPT, tarball.string(),
                                            spec.string()});
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return tarball;
  }
  ProcessResult install(const fs::path& tarball, const fs::path& installer) {
    return run_process({installer.string(), tarball.string(), "10.2.0"});
  }
  ProcessResult install(const fs::path& tarball) { return install(tarball, installer_); }

  // Every entry below `root`: its type, mode and owner, a file's content, a link's target.
  static std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Keyed by the path relative to `root`, so two snapshots compare equal whatever order the
    // folders were read in.
    std::map<std::string, std::string> seen;
    // The iterator does not follow folder links by default, so a planted link to outside_ is
    // recorded as a link and what lies behind it is not listed here.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      struct stat info {};
      ::lstat(it->path().c_str(), &info);
      // st_mode holds the file type as well as the permissions, so a file swapped for a link or
      // folder also changes the entry. A regular file with mode 0644 starts with 33188, which is
      // 0100644 in octal.
      std::string what = std::to_string(info.st_mode) + " " + std::to_string(info.st_uid) + " ";
      if (S_ISREG(info.st_mode)) what += read_file_text(it->path());
      if (S_ISLNK(info.st_mode)) what += fs::read_symlink(it->path()).string();
      seen[fs::relative(it->path(), root).string()] = what;
    }
    return seen;
  }
  // The mask 07777 keeps the set-id and sticky bits beside the nine permission bits, so a leftover
  // 04000 would show up in a comparison with 0755.
  static mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
  }

  // Declared first because the paths below are initialised from it, in order of declaration.
  TempDir dir_;
  fs::path prefix_ = dir_ / "prefix";
  fs::path outside_ = dir_ / "outside";
  fs::path installer_ = prefix_ / "share" / "velmora" / "updater" / "install-update";
  int packages_ = 0;
};

// Covers an ordinary update: both old files are replaced, a member name starting with "./" is
// accepted, and files the package does not mention, the installer itself among them, stay in
// place.
TEST_F(InstallUpdate, AppliesThePackageOverTheInstalledTree) {
  const ProcessResult ran = install(package({member("bin", "dir"), file("bin/velmora", "new program", 0755),
                                             member("share/velmora/h", "dir"),
                                             file("./share/velmora/h/worker.mjs", "new script")}));
  ASSERT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_EQ(read_file_text(prefix_ / "bin" / "velmora"), "new program");
  EXPECT_EQ(mode_of(prefix_ / "bin" / "velmora"), 0755u);
  EXPECT_EQ(read_file_text(prefix_ / "share" / "velmora" / "h" / "worker.mjs"), "new script");
  EXPECT_EQ(read_file_text(prefix_ / "share" / "velmora" / "kept.txt"), "not in the package");
  EXPECT_TRUE(fs::exists(installer_));
  // Nothing left beside the tree.
  EXPECT_EQ(std::distance(fs::directory_iterator(prefix_ / "share"), fs::directory_iterator()), 1);
}

// Each package is refused whole: the installed tree and everything outside
// it stay exactly as they were, and nothing is left beside the tree.
TEST_F(InstallUpdate, RefusesHostilePackagesChangingNothing) {
  // Serves both as the target of the escaping link and as the start of the absolute member name.
  const std::string outside = outside_.string();
  const struct {
    std::string what;
    std::vector<Json> members;
    std::string reason;
    // The case that sets this puts two acceptable members ahead of a large one. An installer that
    // wrote members while still reading the package could leave those two behind, and the snapshot
    // comparison would catch it.
    bool truncate = false;
    bool planted_link = false;  // share/velmora/escape -> outside, as an older installer could leave it
  } cases[] = {
      {"a link leaving the tree, then a file through it",
       {member("share/velmora/escape", "symlink", outside), file("share/velmora/escape/x", "x")},
       "package member is a link, device, FIFO or socket: share/velmora/escape"},
      {"a relative link leaving the tree", {member("share/velmora/up", "symlink", "../../../outside")},
       "package member is a link, device, FIFO or socket: share/velmora/up"},
      {"a link inside the tree", {member("share/velmora/inner", "symlink", "h")},
       "package member is a link, device, FIFO or socket: share/velmora/inner"},
      {"a hard link", {member("share/velmora/hard", "hardlink", "bin/velmora")},
       "package member is a link, device, FIFO or socket: share/velmora/hard"},
      {"a character device", {file("share/velmora/h/worker.mjs", "new"), member("share/velmora/null", "chr")},
       "package member is a link, device, FIFO or socket: share/velmora/null"},
      {"a FIFO", {member("share/velmora/pipe", "fifo")},
       "package member is a link, device, FIFO or socket: share/velmora/pipe"},
      {"an absolute name", {file(outside + "/absolute.txt", "x")}, "unsafe package member: " + outside},
      {"a name with ..", {file("share/velmora/../../../outside/dotdot.txt", "x")},
       "unsafe package member: share/velmora/../../../outside/dotdot.txt"},
      {"another program", {file("bin/other", "x")}, "package member outside velmora's tree: bin/other"},
      {"a library beside the tree", {file("lib/libevil.so", "x")}, "package member outside velmora's tree: lib/libevil.so"},
      {"another share folder", {file("share/applications/x.desktop", "x")},
       "package member outside velmora's tree: share/applications/x.desktop"},
      {"the program as a folder", {member("bin/velmora", "dir")}, "package member outside velmora's tree: bin/velmora"},
      {"a file through a link already in the tree", {file("share/velmora/escape/x", "x")},
       "package member would be written through a link: share/velmora/escape/x", false, true},
      {"a package cut short",
       {file("bin/velmora", "new program", 0755), file("share/velmora/h/worker.mjs", "new script"),
        Json{{"name", "share/velmora/big.bin"}, {"type", "file"}, {"size", 400'000}}},
       "truncated gzip input", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Planted before the snapshot is taken, so the link counts as part of the tree that must stay
    // unchanged.
    if (c.planted_link) fs::create_directory_symlink(outside_, prefix_ / "share" / "velmora" / "escape");
    // Taken afresh for each case, so a failure in one case is not reported again by the cases
    // after it.
    const auto tree_before = snapshot(prefix_);
    const auto outside_before = snapshot(outside_);
    const ProcessResult ran = install(package(c.members, c.truncate));
    // Exit code 3 is a refused package. The reason is checked too, so that a case cannot pass by
    // being refused for something else.
    EXPECT_EQ(ran.exit_code, 3) << ran.err;
    EXPECT_NE(ran.err.find(c.reason), std::string::npos) << ran.err;
    EXPECT_EQ(snapshot(prefix_), tree_before);
    EXPECT_EQ(snapshot(outside_), outside_before);
    EXPECT_FALSE(fs::exists(dir_ / "absolute.txt"));
    // fs::remove deletes the link itself, not outside_ behind it, and the next case starts from
    // the plain tree.
    if (c.planted_link) fs::remove(prefix_ / "share" / "velmora" / "escape");
  }
  // Input that is not gzip at all gets the same exit code as a hostile package.
  std::ofstream(dir_ / "not.tar.gz") << "plain text";
  EXPECT_EQ(install(dir_ / "not.tar.gz").exit_code, 3);
}

// Modes keep no set-id, sticky or group/other write bits, owners are ours,
// and a link in a member's place is replaced rather than written through.
TEST_F(InstallUpdate, AcceptedMembersGetPlainModesAndOurOwner) {
  // The package carries a regular file under this same name. Writing through the link would change
  // target.txt outside the tree.
  fs::create_symlink(outside_ / "target.txt", prefix_ / "share" / "velmora" / "linked.txt");
  Json owned = file("share/velmora/owned.txt", "x");
  // An owner recorded in the package must not be applied. The check further down says most when
  // the tests run as root, since an ordinary user could not give the file away in any case.
  owned["uid"] = 4321;
  const ProcessResult ran =
      install(package({file("share/velmora/suid", "x", 04755), file("share/velmora/open.txt", "x", 0666),
                       Json{{"name", "share/velmora/tmp"}, {"type", "dir"}, {"mode", 01777}}, owned,
                       file("share/velmora/linked.txt", "replaced")}));
  ASSERT_EQ(ran.exit_code, 0) << ran.err;
  const fs::path tree = prefix_ / "share" / "velmora";
  // The expected modes are the packaged ones with 07022 cleared: 04755 becomes 0755, 0666 becomes
  // 0644 and 01777 becomes 0755.
  EXPECT_EQ(mode_of(tree / "suid"), 0755u);
  EXPECT_EQ(mode_of(tree / "open.txt"), 0644u);
  EXPECT_EQ(mode_of(tree / "tmp"), 0755u);
  struct stat info {};
  ASSERT_EQ(::stat((tree / "owned.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, ::geteuid());
  // Both halves matter: the name is now a regular file with the new text, and the link's old
  // target still has its own.
  EXPECT_FALSE(fs::is_symlink(tree / "linked.txt"));
  EXPECT_EQ(read_file_text(tree / "linked.txt"), "replaced");
  EXPECT_EQ(read_file_text(outside_ / "target.txt"), "outside");
}

// Tells the remaining exit codes apart: 4 for an installer that does not sit in an installed tree,
// 2 for a run without arguments, and 0 for a package with no members, which is accepted.
TEST_F(InstallUpdate, OnlyAnInstalledTreeIsUpdated) {
  // A copy outside <prefix>/share/velmora/updater (a build tree) does nothing.
  const fs::path loose = dir_ / "loose" / "a" / "b" / "install-update";
  fs::create_directories(loose.parent_path());
  // The same program as installer_, so only its location can explain the different result.
  fs::copy_file(VELMORA_UPDATE_INSTALLER, loose);
  const ProcessResult ran = install(package({file("bin/velmora", "new program")}), loose);
  EXPECT_EQ(ran.exit_code, 4);
  EXPECT_NE(ran.err.find("not an installed velmora tree"), std::string::npos) << ran.err;
  EXPECT_FALSE(fs::exists(dir_ / "loose" / "bin"));
  EXPECT_EQ(install(package({}), installer_).exit_code, 0);
  EXPECT_EQ(run_process({installer_.string()}).exit_code, 2);
}

}  // namespace
}  // namespace velmora::test
