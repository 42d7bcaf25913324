#pragma once
// The file set of the renderer diagnostics log: the current file and two
// older ones in one folder. One process-wide lock keeps the size check, the
// rotation and the write of one line together.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace velmora::diagnostics {

inline constexpr std::string_view kRendererLogName = "renderer-diagnostics.jsonl";
inline constexpr std::string_view kRendererLogPreviousName = "renderer-diagnostics.1.jsonl";
inline constexpr std::string_view kRendererLogOldestName = "renderer-diagnostics.2.jsonl";

// What start-up reports as the log's limits ("logLimitBytes", "fileCount").
inline constexpr std::uint64_t kRendererLogLimitBytes = 2'097'152;
inline constexpr int kRendererLogFileCount = 3;
// A record whose JSON text is longer than this is dropped, never cut.
inline constexpr std::size_t kRendererRecordMaxBytes = 16'384;

// Appends `record` and a line feed to the current file in `logs_dir` (made
// with its parents when missing). When the line would take the current file
// past the size limit, the set is rotated first, so the new line starts a new
// file. A record longer than the record limit, a folder that cannot be made or
// a failed rotation drop the line; false then.
bool append_renderer_log_line(const std::filesystem::path& logs_dir, std::string_view record);

}  // namespace velmora::diagnostics
