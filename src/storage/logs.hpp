#pragma once
// Plain-text diagnostic logs in the `logs` folder: named debug logs of the
// application-data directory, and the timing lines of performance-debug.log.
// Each call opens, appends one line and closes; nothing is rotated.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/kept_from_children.hpp"
#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::storage {

inline constexpr std::string_view kLogsFolder = "logs";
inline constexpr std::string_view kPerformanceLogFile = "performance-debug.log";

// Appends `line` and a line feed to logs/<sanitised name>.log, creating the
// folder and the file as needed; the system's text of the failing step.
core::Result<void> append_debug_log_line(const std::filesystem::path& app_data_dir,
                                         const platform::KeptFromChildren& kept, std::string_view name,
                                         std::string_view line);

// The JSON-lines log of image generation timings ("canvas-image-timing.log").
inline constexpr std::string_view kCanvasImageTimingLog = "canvas-image-timing";

// Appends `record` as one compact JSON line (keys as the record holds them)
// to logs/<sanitised name>.log, as append_debug_log_line does.
core::Result<void> append_json_log_line(const std::filesystem::path& app_data_dir,
                                        const platform::KeptFromChildren& kept, std::string_view name,
                                        const core::Json& record);

using LogFields = std::vector<std::pair<std::string, std::string>>;

// Appends "timestamp_ms=<now>\tcomponent=<component>\t<key>=<value>..." and a
// line feed to <base>/logs/performance-debug.log. Failures are ignored: a
// log that cannot be written never fails the work it describes.
void log_performance_line(const std::filesystem::path& base, const platform::KeptFromChildren& kept,
                          std::string_view component, const LogFields& fields,
                          const core::Clock& clock = core::system_clock());

}  // namespace velmora::storage
