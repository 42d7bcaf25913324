#pragma once
// What the writers leave behind when the process is killed mid-write: the
// twins they fill before renaming over the target. Nothing else removes
// them, so the application sweeps its data folder once at start-up (off the
// event loop). A name under which a file is finally stored never matches
// these patterns, so no finished file is ever touched.
//
// Who may still own a twin: the single-instance lock means no other instance
// of the application runs on this data folder, and the sweep runs before
// this one writes anything that lasts. But the command-line tool (`velmora
// invoke`) runs beside an instance on the same folder without that lock. So
// a twin is taken as dead when the process named in it is gone, and a twin
// that names no process (the random ".tmpXXXXXX" form) only when nothing has
// written to it for kLeftoverGrace: a live writer keeps its twin's time
// fresh, and every write ends in seconds.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace velmora::storage {

inline constexpr std::chrono::minutes kLeftoverGrace{15};

// A file name a writer gives its twin: `pid` when the name carries the
// writer's process id (write_json_atomically's "<name>.json.tmp.<ms>.<pid>.<n>",
// the item store's ".davore_items.json.<pid>.<ns>.tmp"); none for the random
// ".tmp" + six letters and digits of platform::create_temp_file.
struct WriterTwinName {
  std::optional<pid_t> pid;
};
std::optional<WriterTwinName> writer_twin_name(std::string_view file_name);

// Whether the process `pid` still runs (a process we may not signal counts
// as running).
bool process_is_alive(pid_t pid);

// Whether a leftover last written at `modified` is dead by the rule above.
bool leftover_is_dead(const WriterTwinName& twin, std::filesystem::file_time_type modified,
                      std::filesystem::file_time_type now, std::chrono::seconds grace);

struct LeftoverSweepResult {
  std::uint64_t removed = 0;
  std::uint64_t bytes = 0;
};

// Removes the dead twins (regular files only) anywhere below `root`; never
// follows a symbolic link. Failures are skipped, not reported: the sweep is
// housekeeping.
LeftoverSweepResult sweep_writer_twins(const std::filesystem::path& root,
                                       std::chrono::seconds grace = kLeftoverGrace);

}  // namespace velmora::storage
