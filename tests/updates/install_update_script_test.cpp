// The Linux installer script over a temporary installed tree, with
// packages made by the system's tar.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/process_spawn.hpp"
#include "support/files.hpp"

namespace velmora::updates {
namespace {

namespace fs = std::filesystem;

// Keeps two trees side by side: prefix_ is the installed one, with the installer in its updater
// folder, and stage_ holds the new files that package() packs.
class InstallUpdateScript : public ::testing::Test {
 protected:
  InstallUpdateScript() {
    fs::create_directories(prefix_ / "bin");
    fs::create_directories(prefix_ / "share" / "velmora" / "updater");
    fs::copy_file(VELMORA_UPDATE_INSTALLER, script_);
    write(stage_ / "bin" / "velmora", "new program");
    write(stage_ / "share" / "velmora" / "h" / "worker.mjs", "new script");
  }
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // A tarball of the staged tree (plus `extra` tar arguments).
  fs::path package(std::vector<std::string> members) {
    // The path is the same for each call, so a new package replaces the previous one. Install a
    // package before making the next.
    const fs::path tarball = dir_.path() / "package.tar.gz";
    std::vector<std::string> args = {"-czf", tarball.string(), "-C", stage_.string()};
    // The members follow -C, so tar looks them up inside stage_. Options such as --transform can
    // be passed in the same list.
    args.insert(args.end(), members.begin(), members.end());
    auto made = platform::run_to_exit(platform::ChildKind::desktop_helper, "/usr/bin/tar", args);
    EXPECT_TRUE(made && made->code == 0);
    return tarball;
  }
  int install(const fs::path& tarball, const fs::path& script) {
    auto ran = platform::run_to_exit(platform::ChildKind::update_installer, script, {tarball.string(), "10.2.0"});
    // The text after << is evaluated only when the check fails, so error() is not read from a
    // successful result. The -1 below matches none of the exit codes the tests expect.
    EXPECT_TRUE(ran) << ran.error();
    return ran ? ran->code : -1;
  }

  test::TempDir dir_;
  fs::path prefix_ = dir_.path() / "prefix";
  fs::path stage_ = dir_.path() / "stage";
  fs::path script_ = prefix_ / "share" / "velmora" / "updater" / "install-update";
};

TEST_F(InstallUpdateScript, UnpacksThePackageOverTheInstalledTree) {
  // Written first so that the update has to replace an existing program. worker.mjs has no earlier
  // copy, which covers adding a new file too.
  write(prefix_ / "bin" / "velmora", "old program");
  EXPECT_EQ(install(package({"bin", "share"}), script_), 0);
  EXPECT_EQ(test::read_file_text(prefix_ / "bin" / "velmora"), "new program");
  EXPECT_EQ(test::read_file_text(prefix_ / "share" / "velmora" / "h" / "worker.mjs"), "new script");
}

TEST_F(InstallUpdateScript, RefusesUnsafePackagesAndUninstalledTrees) {
  write(dir_.path() / "outside.txt", "x");
  // The transform puts "../" before each member name. Unpacked at prefix_, "../bin/velmora" would
  // land in dir_/bin, the folder checked below.
  const fs::path escaping = package({"--transform=s,^,../,", "bin"});
  EXPECT_EQ(install(escaping, script_), 3);
  EXPECT_FALSE(fs::exists(dir_.path() / "bin"));

  std::ofstream(dir_.path() / "not.tar.gz") << "plain text";
  EXPECT_EQ(install(dir_.path() / "not.tar.gz", script_), 3);

  // A copy outside <prefix>/share/velmora/updater (a build tree) does nothing.
  const fs::path loose = dir_.path() / "loose" / "a" / "b" / "install-update";
  fs::create_directories(loose.parent_path());
  fs::copy_file(VELMORA_UPDATE_INSTALLER, loose);
  EXPECT_EQ(install(package({"bin"}), loose), 4);
  EXPECT_EQ(fs::exists(dir_.path() / "loose" / "bin"), false);
}

}  // namespace
}  // namespace velmora::updates
