/*
 * Reads whole files through one path: open_regular vets the opened descriptor, read_bytes collects
 * its bytes under a limit, and as_utf8 turns the outcome into text or an error message. The public
 * readers differ only in whether they hand down a secrets record or null. The remaining functions
 * read a modification time, create folders, and delete or move files.
 */
#include "storage/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/text.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "platform/secret_guard.hpp"

namespace velmora::storage {

namespace {

// `kept` is the record the opened file is checked against; none only for
// the program's own reader of one of its secrets (read_own_secret_bytes).
std::expected<platform::UniqueFd, std::error_code> open_regular(const std::filesystem::path& path,
                                                                const platform::KeptFromChildren* kept) {
  const auto system_error = [](int code) { return std::unexpected(std::error_code(code, std::system_category())); };
  // Non-blocking, so opening a pipe with no writer returns at once.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return system_error(errno);
  struct stat info {};
  // Type and secrecy are judged on the open descriptor, not on the path, so a name exchanged after
  // the open cannot change what was checked.
  if (::fstat(fd.get(), &info) != 0) return system_error(errno);
  if (S_ISDIR(info.st_mode)) return system_error(EISDIR);
  if (!S_ISREG(info.st_mode)) return system_error(EINVAL);
  if (kept != nullptr && platform::is_kept_secret(*kept, fd.get())) {
    return std::unexpected(platform::secret_refused_error());
  }
  // O_NONBLOCK was needed only for the open; the other status flags are read first so that
  // clearing it keeps them.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return system_error(errno);
  return fd;
}

std::expected<std::string, std::error_code> read_bytes(const std::filesystem::path& path,
                                                       const platform::KeptFromChildren* kept,
                                                       std::uint64_t max_bytes) {
  const auto system_error = [](int code) { return std::unexpected(std::error_code(code, std::system_category())); };
  auto fd = open_regular(path, kept);
  if (!fd) return std::unexpected(fd.error());
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd->get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    if (got == 0) return bytes;
    // The subtraction cannot wrap, because `bytes` never grows past `max_bytes`. With a limit of
    // 100000, a first read of 65536 leaves 34464, so a second of 40000 gives EFBIG; a file of
    // exactly 100000 bytes passes.
    if (static_cast<std::uint64_t>(got) > max_bytes - bytes.size()) return system_error(EFBIG);
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

std::expected<platform::UniqueFd, std::error_code> open_regular_file(const std::filesystem::path& path,
                                                                     const platform::KeptFromChildren& kept) {
  return open_regular(path, &kept);
}

std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path,
                                                            const platform::KeptFromChildren& kept,
                                                            std::uint64_t max_bytes) {
  return read_bytes(path, &kept, max_bytes);
}

std::expected<std::string, std::error_code> read_own_secret_bytes(const std::filesystem::path& path,
                                                                  std::uint64_t max_bytes) {
  return read_bytes(path, nullptr, max_bytes);
}

namespace {

// Taken by value so that the valid bytes can be moved out instead of copied, which matters for
// large files.
core::Result<std::string> as_utf8(std::expected<std::string, std::error_code> bytes) {
  if (!bytes) return core::fail(platform::os_error_text(bytes.error()));
  if (!core::is_valid_utf8(*bytes)) return core::fail(std::string(kInvalidUtf8FileText));
  return std::move(*bytes);
}

}  // namespace

core::Result<std::string> read_utf8_file(const std::filesystem::path& path, const platform::KeptFromChildren& kept) {
  return as_utf8(read_file_bytes(path, kept));
}

core::Result<std::string> read_own_secret_utf8_file(const std::filesystem::path& path) {
  return as_utf8(read_own_secret_bytes(path));
}

std::optional<std::uint64_t> modified_unix_millis(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // A negative second count would become a huge number in the unsigned conversion below.
  if (info.st_mtim.tv_sec < 0) return std::nullopt;
  // Nanoseconds are cut, not rounded: 5 s and 1,999,999 ns give 5001.
  return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000;
}

void remove_quietly(const std::filesystem::path& path) noexcept {
  std::error_code ignored;
  // The overload with an error code reports failure without throwing a filesystem error, as a
  // noexcept function needs.
  std::filesystem::remove(path, ignored);
}

core::Result<void> create_folders(const std::filesystem::path& dir, const platform::KeptFromChildren& kept) {
  auto made = platform::open_write_folder(dir, true, kept);
  // Only the creation and the check matter here; the opened folder is not handed to the caller.
  VELMORA_TRY(made);
  return {};
}

core::Result<void> move_file_by_copy(const std::filesystem::path& source, const std::filesystem::path& destination) {
  std::error_code error;
  std::filesystem::copy_file(source, destination, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return core::fail(platform::os_error_text(error));
  // Reached only after the copy succeeded, so a failed copy leaves the source in place.
  std::filesystem::remove(source, error);
  if (error) return core::fail(platform::os_error_text(error));
  return {};
}

}  // namespace velmora::storage
