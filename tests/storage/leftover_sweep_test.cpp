// The start-up sweep of writers' twins: only the writers' own twin names,
// only when no live writer can own them, never a finished file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "storage/leftover_sweep.hpp"
#include "support/files.hpp"

namespace velmora::storage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A process id that no process has: a child that has ended and been reaped.
pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(WriterTwinNames, OnlyTheWritersOwnFormsMatch) {
  struct Case {
    std::string name;
    bool twin;
    std::optional<pid_t> pid;
  };
  const Case cases[] = {
      {".tmpAb3xY9", true, std::nullopt},
      {"settings.json.tmp.1700000000000.4242.7", true, 4242},
      {".davore_items.json.4242.1700000000000000000.tmp", true, 4242},
      {".tmpAb3xY", false, std::nullopt},           // five letters
      {".tmpAb3xY90", false, std::nullopt},         // seven
      {".tmpAb-xY9", false, std::nullopt},
      {"tmpAb3xY9", false, std::nullopt},
      {"settings.json", false, std::nullopt},
      {"settings.json.tmp.1700.x.7", false, std::nullopt},
      {"settings.json.tmp.1700.4242", false, std::nullopt},
      {"settings.json.tmp.1700.0.7", false, std::nullopt},
      {".davore_items.json.tmp", false, std::nullopt},
      {"photo.tmp", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto twin = writer_twin_name(c.name);
    EXPECT_EQ(twin.has_value(), c.twin);
    if (twin) {
      EXPECT_EQ(twin->pid, c.pid);
    }
  }
}

TEST(LeftoverSweep, RemovesDeadTwinsAndKeepsEverythingElse) {
  test::TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "mobile_uploads" / "deep");
  const auto old_time = fs::file_time_type::clock::now() - 2h;
  const std::string dead = std::to_string(ended_process());
  const std::string live = std::to_string(::getpid());
  struct Entry {
    fs::path path;
    bool old;
    bool removed;
  };
  const Entry entries[] = {
      {root / "mobile_uploads" / "deep" / ".tmpQ7w2Zk", true, true},     // nobody wrote for hours
      {root / ".tmpQ7w2Zk", false, false},                                // may be a live writer's
      {root / ("settings.json.tmp.1.") += dead + ".0", false, true},      // its writer is gone
      {root / ("settings.json.tmp.1.") += live + ".1", false, false},     // its writer runs
      {root / ("settings.json.tmp.1.") += live + ".2", true, true},       // a reused id, hours old
      {root / (".davore_items.json." + dead + ".5.tmp"), false, true},
      {root / "settings.json", true, false},                              // finished files stay,
      {root / "mobile_uploads" / "photo.png", true, false},
      {root / "uploads-partial.upload", true, false},                     // however old
  };
  for (const Entry& entry : entries) {
    std::ofstream(entry.path) << "bytes";
    if (entry.old) fs::last_write_time(entry.path, old_time);
  }
  // A folder and a link under a twin's name are not twins.
  fs::create_directory(root / ".tmpFolder");
  fs::last_write_time(root / ".tmpFolder", old_time);
  fs::create_symlink(root / "settings.json", root / ".tmpLink01");

  const LeftoverSweepResult result = sweep_writer_twins(root, 15min);
  std::uint64_t expected = 0;
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.path);
    EXPECT_EQ(!fs::exists(entry.path), entry.removed);
    expected += entry.removed ? 1 : 0;
  }
  EXPECT_EQ(result.removed, expected);
  EXPECT_EQ(result.bytes, expected * 5);
  EXPECT_TRUE(fs::is_directory(root / ".tmpFolder"));
  EXPECT_TRUE(fs::is_symlink(root / ".tmpLink01"));
  EXPECT_TRUE(fs::exists(root / "settings.json"));
}

}  // namespace
}  // namespace velmora::storage
