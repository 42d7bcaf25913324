/*
 * Writes package parts through the ZIP writer, one whole entry per call, and passes archive bytes
 * on to a file descriptor.
 */
#include "chat_files/package_parts.hpp"

#include <string>

#include "platform/durable_files.hpp"

namespace velmora::chat_files {

std::chrono::sys_seconds package_time(std::int64_t unix_millis) {
  // Floor rounds towards the past, also before 1970: 1999 ms gives 1 s, and -1 ms gives -1 s, not
  // 0.
  return std::chrono::floor<std::chrono::seconds>(
      std::chrono::sys_time<std::chrono::milliseconds>{std::chrono::milliseconds(unix_millis)});
}

core::Result<void> write_package_part(archive::ZipWriter& zip, std::string_view name, std::string_view bytes,
                                      std::chrono::sys_seconds modified) {
  archive::ZipEntryOptions options;
  options.modified = modified;
  // The three steps must run in this order; a failed one returns at once and leaves the entry
  // unfinished.
  if (auto started = zip.start_entry(name, options); !started) {
    return core::fail("创建文件内容失败：" + started.error());
  }
  if (auto written = zip.write(bytes); !written) return core::fail("写入文件内容失败：" + written.error());
  if (auto finished = zip.finish_entry(); !finished) return core::fail("写入文件内容失败：" + finished.error());
  return {};
}

core::Result<void> FdSink::write(std::span<const std::uint8_t> bytes) { return platform::write_all(fd_, bytes); }

}  // namespace velmora::chat_files
