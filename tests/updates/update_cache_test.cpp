// The update cache: its folders and state file, the guards that stand
// between state entries and deletions, the clean-up, and the start-up that
// restores the temporary-folder variables and sweeps older updater folders.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/random.hpp"
#include "support/files.hpp"
#include "updates/update_cache.hpp"
#include "updates/update_cache_cleanup.hpp"
#include "updates/update_cache_guards.hpp"
#include "updates/update_cache_startup.hpp"
#include "support/process_tree.hpp"

namespace velmora::updates {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using namespace std::chrono_literals;

// Makes missing parent folders first, so tests can name deep paths directly. The default text is
// for files whose content does not matter.
void write_file(const fs::path& path, std::string_view text = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Reads exactly the file's size in binary mode, so the comparison is byte for byte. A missing file
// makes file_size throw, which fails the test.
std::string read_file(const fs::path& path) {
  std::string text(fs::file_size(path), '\0');
  std::ifstream(path, std::ios::binary).read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

// An empty log gives an empty list, so size() is the number of lines written.
std::vector<std::string> lines(const std::ostringstream& log) {
  std::vector<std::string> out;
  std::istringstream in(log.str());
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Moves the modification time `by` hours into the past. Call it after the last write to the path,
// since writing a file, or adding an entry to a folder, sets the time to now again.
void age(const fs::path& path, std::chrono::hours by) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

// Works on a cache in local()/update-cache, with local() itself not created in advance. The tests
// read results from three places: the returned cache, the files on disk and the text in log_.
class UpdateCacheTest : public ::testing::Test {
 protected:
  fs::path local() const { return dir_.path() / "local"; }
  // Canonical, so that expected messages match even when the temporary folder is reached through a
  // link. It throws while the cache folder does not exist, so create or open the cache first.
  fs::path root() const { return fs::canonical(local() / "update-cache"); }
  // Loads the cache from disk on each call, so calling it again after a change shows what was
  // really saved. An error becomes an exception and fails the test.
  UpdateCache open() {
    auto cache = resolve_update_cache_dir(local(), log_, velmora::test::kept(), random_);
    if (!cache) throw std::runtime_error(cache.error());
    return std::move(*cache);
  }
  void write_state(const std::string& text) {
    fs::create_directories(local() / "update-cache");
    write_file(local() / "update-cache" / "state.json", text);
  }

  TempDir dir_;
  std::ostringstream log_;
  // A fixed seed keeps runs repeatable.
  core::SeededRandom random_{61};
};

TEST_F(UpdateCacheTest, OpeningCreatesTheFoldersAndReadsAMissingStateAsEmpty) {
  UpdateCache cache = open();
  EXPECT_TRUE(fs::is_directory(cache.root / "downloaded"));
  EXPECT_TRUE(fs::is_directory(cache.root / "pending"));
  // Opening creates the two folders but no state file, and a missing state is not worth a log
  // line.
  EXPECT_FALSE(fs::exists(cache.state_path));
  EXPECT_TRUE(log_.str().empty());

  // A base folder that could not be determined comes in as an error, and its text is passed on
  // behind the prefix.
  EXPECT_EQ(resolve_update_cache_dir(core::fail("unknown path"), log_, velmora::test::kept(), random_).error(),
            "resolve application update cache directory failed: unknown path");
}

TEST_F(UpdateCacheTest, ACorruptStateStartsEmptyWithOneLine) {
  // Cut off on purpose: an unreadable state must not stop the cache from opening, only cost its
  // entries and one log line.
  write_state("{not json");
  EXPECT_FALSE(open().state.active_package);
  ASSERT_EQ(lines(log_).size(), 1u);
  EXPECT_TRUE(lines(log_)[0].starts_with("[update-cache] state is corrupt; starting safely with empty state: "));

  // Valid JSON with one known key and one unknown. The unknown key is tolerated, the known one is
  // read, and the absent ones take their empty defaults.
  write_state(R"({"active_package":"downloaded/velmora-1.update","future_field":1})");
  const UpdateCache cache = open();
  EXPECT_EQ(cache.state.active_package, "downloaded/velmora-1.update");
  EXPECT_TRUE(cache.state.managed_packages.empty());
  EXPECT_FALSE(cache.state.installer_temp_environment);
}

TEST_F(UpdateCacheTest, LinksWhereFoldersOrTheStateBelongAreRefused) {
  fs::create_directories(local() / "update-cache");
  fs::create_directories(dir_.path() / "elsewhere");
  // The link leads to a real folder, so a check that follows links would accept it. The refusal
  // depends on looking at the entry itself.
  fs::create_directory_symlink(dir_.path() / "elsewhere", local() / "update-cache" / "downloaded");
  auto refused = resolve_update_cache_dir(local(), log_, velmora::test::kept(), random_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "managed update cache directory is not a real directory: " + (root() / "downloaded").string());

  // Removes only the link, so the next check gets past `downloaded` and meets the folder sitting
  // where state.json belongs.
  fs::remove(local() / "update-cache" / "downloaded");
  fs::create_directories(local() / "update-cache" / "state.json");
  EXPECT_EQ(resolve_update_cache_dir(local(), log_, velmora::test::kept(), random_).error(),
            "managed update cache state is not a real file: " + (root() / "state.json").string());
}

TEST_F(UpdateCacheTest, TheStateIsWrittenSortedWithEveryKey) {
  UpdateCache cache = open();
  // Out of order and with a duplicate, to show that writing sorts the list and drops repeats.
  cache.state.managed_packages = {"downloaded/velmora-b.update", "downloaded/velmora-a.update",
                                  "downloaded/velmora-b.update"};
  cache.state.installer_temp_environment = InstallerTempEnvironment{"C:/t", std::nullopt, std::nullopt};
  ASSERT_TRUE(write_update_cache_state(cache));
  // Compared as exact text: the order of the keys is fixed, the indent is two spaces, no newline
  // ends the file, and values that are not set appear as null instead of being left out.
  EXPECT_EQ(read_file(cache.state_path), R"({
  "managed_packages": [
    "downloaded/velmora-a.update",
    "downloaded/velmora-b.update"
  ],
  "pending_cleanup": [],
  "active_package": null,
  "pending_installer_dirs": [],
  "active_installer_dir": null,
  "installer_temp_environment": {
    "temp": "C:/t",
    "tmp": null,
    "tmpdir": null
  },
  "last_installed_version": null
})");
  // Writing tidies the list in memory as well, from three entries to two.
  EXPECT_EQ(cache.state.managed_packages.size(), 2u);
}

// Both separators count on every platform, so a state path written with backslashes is split and
// checked the same way as one with slashes.
TEST(ManagedStatePath, AcceptsExactlyTwoPlainComponentsInAKnownFolder) {
  EXPECT_TRUE(check_managed_state_path("downloaded\\x.update"));
  EXPECT_TRUE(check_managed_state_path("downloaded/x.update"));
  EXPECT_EQ(check_managed_state_path("..\\x").error(), "managed state path is unsafe: ..\\x");
  // A drive letter and a leading slash are both refused as not relative, with the same message as
  // the empty path.
  EXPECT_EQ(check_managed_state_path("C:\\x").error(), "managed state path must be a non-empty relative path");
  EXPECT_EQ(check_managed_state_path("/x/y").error(), "managed state path must be a non-empty relative path");
  EXPECT_EQ(check_managed_state_path("").error(), "managed state path must be a non-empty relative path");
  EXPECT_EQ(check_managed_state_path("other\\x").error(), "managed state path uses an unknown directory: other\\x");
  // Three components: the folder is known, but the entry would lie one level too deep.
  EXPECT_EQ(check_managed_state_path("downloaded\\a\\b").error(),
            "managed state path must point directly inside a package directory: downloaded\\a\\b");

  // The name check is stricter than the path check. The same name without its .update ending is
  // refused below, so a stray file in the folder is not taken for a package.
  EXPECT_TRUE(check_updater_owned_package_name("downloaded\\velmora-1.0.0-00ff00ff00ff00ff.update"));
  EXPECT_EQ(check_updater_owned_package_name("downloaded\\velmora-1.0.0-00ff00ff00ff00ff").error(),
            "managed package file name is not updater-owned: downloaded\\velmora-1.0.0-00ff00ff00ff00ff");
  // The name would fit an installer folder, but it lies in `downloaded`, and the folder is what
  // the message complains about.
  EXPECT_EQ(check_updater_owned_installer_dir_name("downloaded/velmora-installer-1").error(),
            "managed installer directory must be inside pending: downloaded/velmora-installer-1");
  EXPECT_TRUE(check_updater_owned_installer_dir_name("pending/velmora-installer-1.2-00aa"));
}

TEST_F(UpdateCacheTest, GuardsKeepDeletionsInsideTheCache) {
  const UpdateCache cache = open();
  const fs::path package = cache.root / "downloaded" / "velmora-1.0.0-0a1b2c3d4e5f6a7b.update";
  // On success the guard returns the path relative to the cache root, with forward slashes, which
  // is the form the state entries use.
  EXPECT_EQ(*reject_path_traversal(cache.root, package), "downloaded/velmora-1.0.0-0a1b2c3d4e5f6a7b.update");
  // Refused for the ".." component itself, before asking where the path would lead.
  EXPECT_EQ(reject_path_traversal(cache.root, cache.root / ".." / "other" / "x").error(),
            "path contains traversal components: " + (cache.root / ".." / "other" / "x").string());
  // Inside the root but with a single component, so it names no entry of a package folder.
  EXPECT_EQ(reject_path_traversal(cache.root, cache.root / "x").error(),
            "managed state path must point directly inside a package directory: x");

  // A file that is already gone is a success with its own result, so repeating a clean-up is
  // harmless.
  EXPECT_EQ(*remove_managed_file(cache.root, package), Removal::AlreadyAbsent);
  write_file(cache.root / "downloaded" / "target.update");
  // Even a link whose target lies in the same folder is refused, and the target must survive the
  // attempt.
  fs::create_symlink(cache.root / "downloaded" / "target.update", cache.root / "downloaded" / "link.update");
  EXPECT_EQ(remove_managed_file(cache.root, cache.root / "downloaded" / "link.update").error(),
            "refused to delete a symlink, junction, or non-file entry");
  EXPECT_TRUE(fs::exists(cache.root / "downloaded" / "target.update"));

  // The cache root may not be removed as if it were one of its own entries.
  EXPECT_EQ(remove_managed_directory(cache.root, cache.root).error(), "managed directory escaped update cache");
  const fs::path installer = cache.root / "pending" / "velmora-installer-x";
  write_file(installer / "deep" / "file");
  // The link points at dir_, which contains the cache itself, so following it during a deletion
  // would destroy far more than the installer folder.
  fs::create_directory_symlink(dir_.path(), installer / "deep" / "junction");
  EXPECT_EQ(remove_managed_directory(cache.root, installer).error(),
            "managed directory contains a symlink or junction: " + (installer / "deep" / "junction").string());
  // The file beside the link is still there, so the refusal comes before anything in the folder is
  // deleted.
  EXPECT_TRUE(fs::exists(installer / "deep" / "file"));
  fs::remove(installer / "deep" / "junction");
  EXPECT_EQ(*remove_managed_directory(cache.root, installer), Removal::Removed);
}

// Sets up one entry for each outcome, runs the clean-up once, then compares the counts, the files,
// the state in memory and the state read back from disk.
TEST_F(UpdateCacheTest, TheCleanUpRemovesWhatTheStateNoLongerNeeds) {
  UpdateCache cache = open();
  const std::string done = "downloaded/velmora-1-0000000000000001.update";
  const std::string gone = "downloaded/velmora-2-0000000000000002.update";
  const std::string active = "downloaded/velmora-3-0000000000000003.update";
  write_file(cache.root / done);
  write_file(cache.root / active);
  write_file(cache.root / "downloaded" / "notes.txt");
  write_file(cache.root / "pending" / "velmora-installer-old" / "setup.bin");
  // `gone` is listed but has no file, and still counts as removed. notes.txt is listed too, but
  // its name is not one the updater gives, so the file must stay.
  cache.state.managed_packages = {done, gone, active, "downloaded/notes.txt"};
  cache.state.pending_cleanup = {done};
  cache.state.active_package = active;
  cache.state.pending_installer_dirs = {"pending/velmora-installer-old"};

  // Leftover files are judged by ending and age. X.TMP is eight days old and goes, which also
  // shows that the ending is matched without regard to case.
  write_file(cache.root / "downloaded" / "X.TMP");
  age(cache.root / "downloaded" / "X.TMP", 8 * 24h);
  write_file(cache.root / "pending" / "y.partial");
  // At six days this one is still too young, so together with X.TMP it places the age limit
  // between six and eight days.
  age(cache.root / "pending" / "y.partial", 6 * 24h);
  write_file(cache.root / (active + ".partial"));
  // Old enough to go, but it belongs to the active package and is therefore skipped.
  age(cache.root / (active + ".partial"), 30 * 24h);
  write_file(cache.root / "downloaded" / "z.log");
  // Old as well, but .log is not a leftover ending. Neither this file nor y.partial appears in the
  // counts, which is why only seven entries are counted in all.
  age(cache.root / "downloaded" / "z.log", 30 * 24h);

  const CleanupCounts counts = clean_update_cache(cache, log_);
  EXPECT_EQ(counts.removed, 4u);  // done, gone (already absent), the installer folder, X.TMP
  EXPECT_EQ(counts.skipped, 3u);  // the active package, notes.txt, the active package's partial twin
  EXPECT_EQ(counts.failed, 0u);
  EXPECT_FALSE(fs::exists(cache.root / done));
  EXPECT_TRUE(fs::exists(cache.root / active));
  EXPECT_TRUE(fs::exists(cache.root / "downloaded" / "notes.txt"));
  EXPECT_FALSE(fs::exists(cache.root / "pending" / "velmora-installer-old"));
  EXPECT_FALSE(fs::exists(cache.root / "downloaded" / "X.TMP"));
  EXPECT_TRUE(fs::exists(cache.root / "pending" / "y.partial"));
  EXPECT_TRUE(fs::exists(cache.root / "downloaded" / "z.log"));
  // notes.txt leaves the list although its file stays: an entry the updater does not own is
  // forgotten, not deleted.
  EXPECT_EQ(cache.state.managed_packages, std::vector<std::string>{active});
  EXPECT_TRUE(cache.state.pending_cleanup.empty());
  EXPECT_TRUE(cache.state.pending_installer_dirs.empty());
  EXPECT_EQ(lines(log_).back(), "[update-cache] cleanup: removed 4 files, skipped 3 files, failed 0 files");
  // Opening the cache again proves that the shortened list was saved and not only changed in
  // memory.
  EXPECT_EQ(open().state.managed_packages, std::vector<std::string>{active});
}

// Adds a separate temporary folder to the cache fixture and fills it with updater folders of a
// chosen name, content and age.
class LegacyFoldersTest : public UpdateCacheTest {
 protected:
  fs::path temp() const { return dir_.path() / "tmp"; }
  fs::path legacy(const std::string& name, const std::vector<std::string>& files, std::chrono::hours old) {
    const fs::path folder = temp() / name;
    fs::create_directories(folder);
    for (const std::string& file : files) write_file(folder / file);
    // Comes last because creating the files has just updated the folder's time.
    age(folder, old);
    return folder;
  }
};

TEST_F(LegacyFoldersTest, AllButTheNewestQualifyingFolderAreRemoved) {
  // The newest folder that qualifies, so it is the one kept. `older` also qualifies and is the
  // only one removed.
  const auto newer = legacy("Velmora-10.1.7-updater-Ab12Cd", {"Velmora_10.1.7_x64-setup.exe"}, 1h);
  const auto older = legacy("Velmora-10.1.6-updater-Xy98Zw", {"velmora-10.1.6.msi"}, 48h);
  // The next folders each miss one condition: a second file beside the installer, an installer
  // name without the version, a suffix of five characters instead of six, and a lower-case first
  // letter.
  const auto second_file = legacy("Velmora-10.1.5-updater-Qq11Ww", {"velmora-10.1.5.msi", "readme.txt"}, 72h);
  const auto no_version = legacy("Velmora-10.1.4-updater-Ee22Rr", {"velmora-setup.exe"}, 72h);
  const auto short_suffix = legacy("Velmora-10.1.3-updater-Tt33Y", {"velmora-10.1.3.exe"}, 72h);
  const auto lower_prefix = legacy("velmora-10.1.2-updater-Uu44Ii", {"velmora-10.1.2.exe"}, 72h);
  const auto sub_folder = legacy("Velmora-10.1.1-updater-Oo55Pp", {}, 72h);
  // The only entry is named like an installer but is a folder. Creating it also makes sub_folder
  // the most recently changed of all, so if it qualified, `newer` would lose its place and be
  // removed.
  fs::create_directories(sub_folder / "velmora-10.1.1.exe");

  clean_legacy_updater_dirs(temp(), log_);
  EXPECT_TRUE(fs::exists(newer));
  EXPECT_FALSE(fs::exists(older));
  for (const auto& kept : {second_file, no_version, short_suffix, lower_prefix, sub_folder}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  EXPECT_EQ(lines(log_), std::vector<std::string>{"[update-cache] legacy updater cleanup: removed 1 directories, "
                                                  "kept latest 1, failed 0 directories"});
}

// An empty folder still gets its summary line with zeros. A temporary folder that is itself a link
// is left alone and reported by one line instead.
TEST_F(LegacyFoldersTest, AnEmptyOrUnsafeTemporaryFolderIsReported) {
  fs::create_directories(temp());
  clean_legacy_updater_dirs(temp(), log_);
  EXPECT_EQ(lines(log_).back(),
            "[update-cache] legacy updater cleanup: removed 0 directories, kept latest 0, failed 0 directories");

  fs::create_directory_symlink(temp(), dir_.path() / "linked");
  std::ostringstream linked_log;
  clean_legacy_updater_dirs(dir_.path() / "linked", linked_log);
  EXPECT_EQ(lines(linked_log), std::vector<std::string>{"[update-cache] skipped unsafe system temp directory " +
                                                        (dir_.path() / "linked").string()});
}

// An update the program's exit interrupted leaves its unpacking folder
// beside share/velmora; only folders of exactly that shape go.
TEST_F(UpdateCacheTest, InterruptedUpdateFoldersBesideTheTreeAreRemoved) {
  const fs::path share = dir_.path() / "share";
  fs::create_directories(share / "velmora");
  fs::create_directories(share / ".velmora-update-aB3xY9" / "velmora" / "resources");
  write_file(share / ".velmora-update-aB3xY9" / "velmora" / "resources" / "index.html");
  // Both folders to be removed end in exactly six letters or digits. One has files in it and this
  // one is empty, so content plays no part.
  fs::create_directories(share / ".velmora-update-Q1w2E3");
  // Near misses that must stay: five characters after the prefix, seven characters, an underscore
  // among six, and a name without the final hyphen.
  const std::vector<fs::path> kept = {share / "velmora", share / ".velmora-update-short", share / ".velmora-update-aB3xY9z",
                                      share / ".velmora-update-aB3_Y9", share / ".velmora-updates"};
  for (const fs::path& folder : kept) fs::create_directories(folder);
  // This name and the link's below have the right shape, so only the check for a real folder saves
  // them. The link leads to the installed tree, which must survive too.
  write_file(share / ".velmora-update-File01");
  fs::create_directory_symlink(share / "velmora", share / ".velmora-update-Link01");

  clean_interrupted_update_folders(share, log_);
  EXPECT_FALSE(fs::exists(share / ".velmora-update-aB3xY9"));
  EXPECT_FALSE(fs::exists(share / ".velmora-update-Q1w2E3"));
  for (const fs::path& folder : kept) EXPECT_TRUE(fs::is_directory(folder)) << folder;
  EXPECT_TRUE(fs::is_regular_file(share / ".velmora-update-File01"));
  EXPECT_TRUE(fs::is_symlink(share / ".velmora-update-Link01"));
  EXPECT_TRUE(fs::is_directory(share / "velmora"));
  // Successful removals are silent here, unlike the cache clean-up with its summary line.
  EXPECT_TRUE(log_.str().empty()) << log_.str();

  // A share folder that does not exist is nothing to report.
  clean_interrupted_update_folders(dir_.path() / "missing", log_);
  EXPECT_TRUE(log_.str().empty());
}

TEST_F(LegacyFoldersTest, TheStartUpClearsWhatWasActiveAndSweeps) {
  write_state(R"({"active_package":"downloaded/velmora-9-0000000000000009.update",)"
              R"("active_installer_dir":"pending/velmora-installer-9"})");
  // The only legacy folder is also the newest, so the sweep runs and reports it as kept.
  legacy("Velmora-1.0.0-updater-abc123", {"velmora-1.0.0.exe"}, 1h);
  run_update_cache_startup(local(), temp(), log_, velmora::test::kept(), random_);
  // Opened again from disk, so the cleared entries were saved by the start-up.
  const UpdateCache cache = open();
  EXPECT_FALSE(cache.state.active_package);
  EXPECT_FALSE(cache.state.active_installer_dir);
  const auto written = lines(log_);
  // The order is part of the check: first the summary of the cache clean-up, then that of the
  // legacy sweep.
  ASSERT_EQ(written.size(), 2u);
  EXPECT_TRUE(written[0].starts_with("[update-cache] cleanup: "));
  EXPECT_TRUE(written[1].starts_with("[update-cache] legacy updater cleanup: removed 0 directories, kept latest 1"));

  // Without a base folder the start-up writes a single line. The sweep's summary is absent
  // although temp() exists.
  std::ostringstream failed;
  run_update_cache_startup(core::fail("unknown path"), temp(), failed, velmora::test::kept(), random_);
  EXPECT_EQ(lines(failed), std::vector<std::string>{"[update-cache] startup initialization failed: resolve application "
                                                    "update cache directory failed: unknown path"});
}

// Each test records the variables as they were before an installer ran, sets the current ones in a
// MapEnvironment, and checks which of them the restore puts back.
class TempEnvironmentTest : public UpdateCacheTest {
 protected:
  fs::path installer_dir() { return open().root / "pending" / "velmora-installer-10.1.8"; }
  // `environment` is JSON text placed into the state as it stands. The installer folder is created
  // first, and installer_dir() opens the cache on the way, so the state file is written into an
  // existing cache.
  void record(const std::string& environment) {
    fs::create_directories(installer_dir());
    write_state(R"({"active_installer_dir":"pending/velmora-installer-10.1.8","installer_temp_environment":)" +
                environment + "}");
  }
};

TEST_F(TempEnvironmentTest, AVariableStillNamingTheInstallerFolderPutsAllThreeBack) {
  record(R"({"temp":"/home/u/tmp","tmp":null,"tmpdir":null})");
  MapEnvironment environment;
  // Only TMP names the installer folder, and with two trailing slashes, so the comparison cannot
  // be one of plain text.
  environment.values = {{"TEMP", "/elsewhere"}, {"TMP", installer_dir().string() + "//"}, {"TMPDIR", "/x"}};
  restore_installer_temp_environment(local(), environment, log_, velmora::test::kept(), random_);
  // One match restores the whole set: TEMP gets its recorded value, while TMP and TMPDIR were
  // recorded as null and are removed, even though TMPDIR pointed elsewhere.
  EXPECT_EQ(environment.values, (std::map<std::string, std::string, std::less<>>{{"TEMP", "/home/u/tmp"}}));
  EXPECT_FALSE(open().state.installer_temp_environment);
  EXPECT_EQ(open().state.active_installer_dir, "pending/velmora-installer-10.1.8");  // cleared later, at setup
  EXPECT_TRUE(log_.str().empty());
}

TEST_F(TempEnvironmentTest, WithoutAVariableNamingItTheVariablesStay) {
  record(R"({"temp":"/home/u/tmp","tmp":"/home/u/tmp","tmpdir":null})");
  MapEnvironment environment;
  // TMP has some other value, so something else has set it since, and the recorded values must not
  // overwrite it.
  environment.values = {{"TMP", "/tmp"}};
  restore_installer_temp_environment(local(), environment, log_, velmora::test::kept(), random_);
  EXPECT_EQ(environment.values, (std::map<std::string, std::string, std::less<>>{{"TMP", "/tmp"}}));
  // The record is dropped even when nothing was restored, so a later start does not act on it.
  EXPECT_FALSE(open().state.installer_temp_environment);
}

}  // namespace
}  // namespace velmora::updates
