#include "storage/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <vector>

#include "core/hex.hpp"
#include "core/json/write.hpp"
#include "core/result.hpp"
#include "platform/durable_files.hpp"
#include "platform/secret_guard.hpp"
#include "storage/file_io.hpp"
#include "storage/file_names.hpp"
#include "platform/os_error.hpp"
#include "core/clock.hpp"

namespace velmora::storage {
namespace {

core::Result<void> create_parent_folders(const std::filesystem::path& target) {
  const auto parent = target.parent_path();
  if (parent.empty()) return {};
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) return core::fail(platform::os_error_text(error));
  return {};
}

bool has_usable_file_name(const std::filesystem::path& target) {
  const auto name = target.filename();
  return !name.empty() && name != "." && name != "..";
}

std::filesystem::path folder_of(const std::filesystem::path& target) {
  const auto parent = target.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// The twin of write_json_atomically; unique within the process by the
// counter and between processes by the process id.
std::filesystem::path json_twin_name(const std::filesystem::path& target, const core::Clock& clock) {
  static std::atomic<std::uint64_t> counter{0};
  std::filesystem::path twin = target;
  twin.replace_extension("json.tmp." + std::to_string(core::stored_unix_millis(clock)) + "." + std::to_string(::getpid()) +
                         "." + std::to_string(counter.fetch_add(1)));
  return twin;
}

}  // namespace

core::Result<void> write_json_atomically(const std::filesystem::path& target, const core::Json& value,
                                         const core::Clock& clock, FileAccess access) {
  const mode_t mode = access == FileAccess::owner_only ? 0600 : 0644;
  if (auto made = create_parent_folders(target); !made) return made;
  const std::string text = core::write_json(value, core::JsonStyle::Compact, core::KeyOrder::Ascending);
  // A twin left by a killed process may hold a name; draw the next one.
  for (int attempt = 0; attempt < platform::kTempNameAttempts; ++attempt) {
    const std::filesystem::path twin = json_twin_name(target, clock);
    platform::UniqueFd fd(::open(twin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd) {
      if (errno == EEXIST) continue;
      return core::fail(platform::os_error_text(errno));
    }
    auto written = platform::write_all(fd.get(), text);
    if (written) written = fd.close();
    if (!written) {
      remove_quietly(twin);
      return written;
    }
    if (const auto error = platform::rename_replacing(twin, target)) {
      remove_quietly(twin);
      return core::fail(platform::os_error_text(error));
    }
    return {};
  }
  return core::fail("too many temporary files exist at path " + platform::quoted_path(folder_of(target)));
}

namespace {

core::Result<void> replace_through_random_twin(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                               std::string_view no_parent_text, core::Random& random, bool flush,
                                               FileAccess access) {
  if (!has_usable_file_name(target)) return core::fail(std::string(no_parent_text));
  if (auto made = create_parent_folders(target); !made) return made;
  const auto folder = folder_of(target);
  auto twin = platform::create_temp_file(folder, random);
  VELMORA_TRY(twin);
  if (access == FileAccess::owner_only && ::fchmod(twin->fd.get(), 0600) != 0) {
    const int error = errno;
    remove_quietly(twin->path);
    return core::fail(platform::os_error_text(error));
  }
  if (auto written = platform::write_all(twin->fd.get(), bytes); !written) {
    remove_quietly(twin->path);
    return core::fail(written.error() + " at path " + platform::quoted_path(twin->path));
  }
  auto finished = flush ? platform::sync_file(twin->fd.get()) : core::Result<void>();
  if (finished) finished = twin->fd.close();
  if (!finished) {
    remove_quietly(twin->path);
    return finished;
  }
  if (const auto error = platform::rename_replacing(twin->path, target)) {
    remove_quietly(twin->path);
    return core::fail("failed to persist temporary file: " + platform::os_error_text(error));
  }
  // The move is done; a folder that cannot be flushed leaves it to the
  // file system's own schedule.
  if (flush) (void)platform::sync_directory(folder);
  return {};
}

}  // namespace

core::Result<void> replace_file_durably(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                        std::string_view no_parent_text, core::Random& random, FileAccess access) {
  return replace_through_random_twin(target, bytes, no_parent_text, random, true, access);
}

core::Result<void> replace_file_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                           core::Random& random) {
  return replace_through_random_twin(target, bytes, kInvalidGeneratedPathText, random, false, FileAccess::shared);
}

core::Result<void> replace_file_via(const std::filesystem::path& twin, const std::filesystem::path& target,
                                    std::string_view bytes) {
  platform::UniqueFd fd(::open(twin.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return core::fail(platform::os_error_text(errno));
  auto written = platform::write_all(fd.get(), bytes);
  if (written) written = fd.close();
  if (!written) {
    remove_quietly(twin);
    return written;
  }
  if (const auto error = platform::rename_replacing(twin, target)) {
    remove_quietly(twin);
    return core::fail(platform::os_error_text(error));
  }
  return {};
}

std::filesystem::path generated_name_candidate(const std::filesystem::path& target, std::uint64_t number) {
  const std::string suffix = "-" + core::format_hex_u64(number);
  // The suffix must not push a long name past what the file system takes.
  const std::filesystem::path name = cut_file_name(target.filename().native(), kMaxFileNameBytes - suffix.size());
  std::string candidate = name.stem().native() + suffix + name.extension().native();
  return target.parent_path() / candidate;
}

core::Result<std::filesystem::path> write_generated_file_atomically(const std::filesystem::path& target,
                                                                    const FileFiller& fill, core::Random& random) {
  if (!has_usable_file_name(target)) return core::fail(std::string(kInvalidGeneratedPathText));
  VELMORA_TRY(create_parent_folders(target));
  const auto folder = folder_of(target);
  auto twin = platform::create_temp_file(folder, random);
  VELMORA_TRY(twin);
  auto filled = fill(twin->fd.get());
  if (filled) filled = platform::sync_file(twin->fd.get());
  if (filled) filled = twin->fd.close();
  if (!filled) {
    remove_quietly(twin->path);
    return core::fail(std::move(filled.error()));
  }
  std::filesystem::path candidate = target;
  while (true) {
    const auto error = platform::rename_no_replace(twin->path, candidate);
    if (!error) break;
    if (error != std::errc::file_exists) {
      remove_quietly(twin->path);
      return core::fail("failed to persist temporary file: " + platform::os_error_text(error));
    }
    // Every candidate comes from the requested name, never from a previous one.
    candidate = generated_name_candidate(target, random.next_u64());
  }
  (void)platform::sync_directory(folder);
  return candidate;
}

core::Result<std::filesystem::path> write_generated_bytes_atomically(const std::filesystem::path& target,
                                                                     std::span<const std::uint8_t> bytes,
                                                                     core::Random& random) {
  return write_generated_file_atomically(target, [bytes](int fd) { return platform::write_all(fd, bytes); }, random);
}

core::Result<void> copy_file_contents(int from, int to) {
  if (auto refused = platform::refuse_kept_secret(from); !refused) return refused;
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  while (true) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return core::fail(platform::os_error_text(errno));
    }
    if (got == 0) return {};
    if (auto written = platform::write_all(to, std::span(buffer.data(), static_cast<std::size_t>(got))); !written) {
      return written;
    }
  }
}

core::Result<std::filesystem::path> copy_file_as_generated(const std::filesystem::path& source,
                                                           const std::filesystem::path& target, core::Random& random) {
  platform::UniqueFd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input) return core::fail(platform::os_error_text(errno));
  return write_generated_file_atomically(target, [&](int fd) { return copy_file_contents(input.get(), fd); }, random);
}

core::Result<void> copy_file_over(const std::filesystem::path& source, const std::filesystem::path& destination) {
  auto input = open_regular_file(source);
  if (!input) return core::fail(platform::os_error_text(input.error()));
  struct stat info {};
  if (::fstat(input->get(), &info) != 0) return core::fail(platform::os_error_text(errno));
  // The source's permission bits, as a copy keeps them (the umask applies to
  // a new file only).
  platform::UniqueFd output(::open(destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, info.st_mode & 07777));
  if (!output) return core::fail(platform::os_error_text(errno));
  // Emptied only once known not to be the source itself.
  struct stat target {};
  if (::fstat(output.get(), &target) != 0) return core::fail(platform::os_error_text(errno));
  if (target.st_dev == info.st_dev && target.st_ino == info.st_ino) return core::fail(platform::os_error_text(EEXIST));
  if (::ftruncate(output.get(), 0) != 0) return core::fail(platform::os_error_text(errno));
  return copy_file_contents(input->get(), output.get());
}

}  // namespace velmora::storage
