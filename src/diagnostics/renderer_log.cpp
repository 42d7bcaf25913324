/*
 * Appends one line at a time under a single lock: check the record's length, make the folder,
 * compare the resulting size with the limit, rotate if needed, then open and write. The file is
 * opened anew for each line, so after a rotation the open creates a fresh current file.
 */
#include "diagnostics/renderer_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "core/poisoned_mutex.hpp"
#include "platform/durable_files.hpp"

namespace velmora::diagnostics {
namespace {

core::PoisonableMutex& renderer_log_lock() {
  static core::PoisonableMutex lock;
  return lock;
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// Oldest first: the oldest file is dropped, every other moves one place down.
bool rotate(const std::filesystem::path& dir) {
  std::error_code error;
  const auto current = dir / kRendererLogName;
  const auto previous = dir / kRendererLogPreviousName;
  const auto oldest = dir / kRendererLogOldestName;
  if (file_exists(oldest) && !std::filesystem::remove(oldest, error)) return false;
  if (file_exists(previous)) {
    // The previous file must move before the current one, whose rename would otherwise replace it.
    std::filesystem::rename(previous, oldest, error);
    if (error) return false;
  }
  if (file_exists(current)) {
    std::filesystem::rename(current, previous, error);
    if (error) return false;
  }
  return true;
}

}  // namespace

bool append_renderer_log_line(const std::filesystem::path& logs_dir, std::string_view record) {
  auto guard = renderer_log_lock().lock();
  if (!guard) return false;
  // The limit leaves out the line feed: a record of 16,384 bytes passes and takes 16,385 in the
  // file.
  if (record.size() > kRendererRecordMaxBytes) return false;
  std::string line(record);
  line += '\n';

  std::error_code error;
  std::filesystem::create_directories(logs_dir, error);
  if (error) return false;

  const auto current = logs_dir / kRendererLogName;
  std::uintmax_t size = std::filesystem::file_size(current, error);
  // A file that does not exist yet reports an error here and counts as empty.
  if (error) size = 0;
  // At 2,097,000 bytes a line of 152 still fits exactly; one of 153 rotates first.
  if (size + line.size() > kRendererLogLimitBytes && !rotate(logs_dir)) return false;

  // Errors of opening and writing lose the line, and nothing more.
  platform::UniqueFd fd(::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return false;
  return platform::write_all(fd.get(), line).has_value();
}

}  // namespace velmora::diagnostics
