#pragma once
// The entries of a generated Office package: every XML part deflated with
// the package's one modification time, and a sink that streams the archive
// into an open file.
#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "archive/zip_writer.hpp"
#include "core/result.hpp"

namespace velmora::chat_files {

// The ZIP modification time for a Unix time in milliseconds (the archive
// writer stores times before 1980 as 1980-01-01 00:00).
std::chrono::sys_seconds package_time(std::int64_t unix_millis);

// One deflated entry. "创建文件内容失败：" + the error when the entry cannot
// start, "写入文件内容失败：" + the error when its bytes cannot be written.
core::Result<void> write_package_part(archive::ZipWriter& zip, std::string_view name, std::string_view bytes,
                                      std::chrono::sys_seconds modified);

// Archive bytes written straight to a file descriptor the caller owns.
class FdSink final : public archive::ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  core::Result<void> write(std::span<const std::uint8_t> bytes) override;

 private:
  int fd_;
};

}  // namespace velmora::chat_files
