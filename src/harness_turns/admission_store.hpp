#pragma once
// The durable half of admission: a request id, once admitted, is refused for
// the life of the installation, across restarts. One small SQLite database
// beside the run folder of the turn workers.
#include <chrono>
#include <filesystem>
#include <string_view>

#include "core/result.hpp"
#include "harness_turns/turn_limits.hpp"

namespace velmora::harness_turns {

inline constexpr std::string_view kAdmissionDatabase = "zandel-turn-admissions.sqlite3";
inline constexpr std::string_view kRunFolder = "zandel-turn-state";

// Records the request id in `admitted_turns` (rollback journal, synchronous
// EXTRA) and returns the run folder; refuses an id recorded before. Blocking:
// run it on the blocking pool.
core::Result<std::filesystem::path> admit_turn_root(const std::filesystem::path& data_folder,
                                                    std::string_view request_id,
                                                    std::chrono::milliseconds busy_timeout = kAdmissionBusyTimeout);

}  // namespace velmora::harness_turns
