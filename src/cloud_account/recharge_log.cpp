/*
 * Appends timestamped lines to the recharge log, creating its folder when needed and giving up
 * silently when a step fails.
 */
#include "cloud_account/recharge_log.hpp"

#include <filesystem>
#include <fstream>

#include "core/clock.hpp"
#include "shell/app_data_dir.hpp"
#include "storage/logs.hpp"

namespace velmora::cloud_account {

std::string recharge_log_time(std::int64_t unix_millis) {
  // 1000 gives "1970-01-01T00:00:01+00:00", 1500 gives "1970-01-01T00:00:01.500+00:00".
  return unix_millis % 1000 == 0 ? core::format_rfc3339_utc_seconds(unix_millis) : core::format_rfc3339_utc(unix_millis);
}

void append_recharge_window_log(const shell::AppHandle& app, std::string_view message) {
  auto local = shell::local_data_folder(app);
  if (!local) return;
  const std::filesystem::path folder = *local / storage::kLogsFolder;
  std::error_code ignored;
  // The error is dropped because opening the file below shows whether the folder is usable.
  std::filesystem::create_directories(folder, ignored);
  std::ofstream out(folder / kRechargeLogFile, std::ios::binary | std::ios::app);
  if (!out) return;
  out << recharge_log_time(app.clock().now_unix_millis()) << ' ' << message << '\n';
}

}  // namespace velmora::cloud_account
