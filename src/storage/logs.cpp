/*
 * Appends single lines to files in the logs folder, opening and closing the file on each call, so
 * no handle or buffer is kept between calls. The JSON form turns its record into text and goes
 * through the named-log function, which creates the folder first. The performance line builds its
 * own text and drops errors, while the other two return them.
 */
#include "storage/logs.hpp"

#include <fcntl.h>

#include <cerrno>

#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "core/clock.hpp"
#include "core/json/write.hpp"
#include "storage/file_io.hpp"
#include "storage/file_names.hpp"

namespace velmora::storage {
namespace {

// One write per line: with O_APPEND each line lands whole at the end.
core::Result<void> append_line(const std::filesystem::path& file, std::string line) {
  platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return core::fail(platform::os_error_text(errno));
  line += '\n';
  if (auto written = platform::write_all(fd.get(), line); !written) return written;
  // Closing by hand returns an error that shows up only at close; the destructor could not report
  // it.
  return fd.close();
}

}  // namespace

core::Result<void> append_debug_log_line(const std::filesystem::path& app_data_dir,
                                         const platform::KeptFromChildren& kept, std::string_view name,
                                         std::string_view line) {
  const auto folder = app_data_dir / kLogsFolder;
  if (auto made = create_folders(folder, kept); !made) return made;
  constexpr std::string_view kLogSuffix = ".log";
  // The name is cut to leave room for the four bytes of ".log", so a long name does not cost the
  // file its suffix.
  return append_line(folder / (sanitize_file_name(name, kMaxFileNameBytes - kLogSuffix.size()) + std::string(kLogSuffix)),
                     std::string(line));
}

core::Result<void> append_json_log_line(const std::filesystem::path& app_data_dir,
                                        const platform::KeptFromChildren& kept, std::string_view name,
                                        const core::Json& record) {
  return append_debug_log_line(app_data_dir, kept, name, core::write_json(record));
}

void log_performance_line(const std::filesystem::path& base, const platform::KeptFromChildren& kept,
                          std::string_view component, const LogFields& fields, const core::Clock& clock) {
  const auto folder = base / kLogsFolder;
  if (!create_folders(folder, kept)) return;
  std::string line = "timestamp_ms=" + std::to_string(core::stored_unix_millis(clock)) + "\tcomponent=" + std::string(component);
  // Fields keep their given order: step=decode and ms=12 add "\tstep=decode\tms=12".
  for (const auto& [key, value] : fields) line += "\t" + key + "=" + value;
  (void)append_line(folder / kPerformanceLogFile, std::move(line));
}

}  // namespace velmora::storage
