/*
 * Writes files by filling a temporary twin and then moving it into place, so a failure before the
 * move leaves the target as it was. The public writers are thin wrappers: JSON goes through
 * write_json_through_twin, raw bytes through replace_through_random_twin, and generated files
 * through a move that refuses to replace. In the two shared helpers a null `kept` selects the
 * own-secret folder, twin and 0600 mode. Copies between descriptors go through copy_file_contents;
 * copy_file_over differs in that it writes in place, on a descriptor from open_file_over.
 */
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

// The target's folder, made where missing and checked (a place among the
// secrets is refused), as the descriptor every step of a write is relative
// to. `kept` is none, and the folder not checked, only for the program's
// own secrets (the *_own_secret_* writers).
core::Result<platform::UniqueFd> open_target_folder(const std::filesystem::path& target,
                                                    const platform::KeptFromChildren* kept) {
  return kept != nullptr ? platform::open_write_folder(target.parent_path(), true, *kept)
                         : platform::open_own_secret_folder(target.parent_path(), true);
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
  // Shared by all calls in the process and advanced atomically, so two threads writing the same
  // target in the same millisecond still draw different names.
  static std::atomic<std::uint64_t> counter{0};
  std::filesystem::path twin = target;
  // With target "s/a.json", time 1700000000000, process 42 and counter 3 the twin is
  // "s/a.json.tmp.1700000000000.42.3"; replace_extension supplies the dot before "json".
  twin.replace_extension("json.tmp." + std::to_string(core::stored_unix_millis(clock)) + "." + std::to_string(::getpid()) +
                         "." + std::to_string(counter.fetch_add(1)));
  return twin;
}

}  // namespace

namespace {

// Owner-only (0600) for one of the program's own secrets (`kept` none).
core::Result<void> write_json_through_twin(const std::filesystem::path& target, const core::Json& value,
                                           const platform::KeptFromChildren* kept, const core::Clock& clock) {
  const mode_t mode = kept == nullptr ? 0600 : 0644;
  auto folder = open_target_folder(target, kept);
  VELMORA_TRY(folder);
  const std::string text = core::write_json(value, core::JsonStyle::Compact, core::KeyOrder::Ascending);
  // A twin left by a killed process may hold a name; draw the next one.
  for (int attempt = 0; attempt < platform::kTempNameAttempts; ++attempt) {
    platform::TempFile twin{{}, json_twin_name(target, clock), {}, {}, kept, kept == nullptr};
    twin.name = twin.path.filename().string();
    // O_EXCL makes an existing name fail with EEXIST instead of opening it, and a symbolic link
    // there is not followed. The name is resolved against the folder descriptor, so swapping the
    // folder's path afterwards does not redirect the twin.
    twin.fd = platform::UniqueFd(::openat(folder->get(), twin.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!twin.fd) {
      if (errno == EEXIST) continue;
      return core::fail(platform::os_error_text(errno));
    }
    // Handed over only after the open succeeded: a `continue` above needs the folder descriptor
    // again for the next attempt.
    twin.folder = std::move(*folder);
    auto written = platform::write_all(twin.fd.get(), text);
    // Some file systems report a write error only at close, so close must succeed before the
    // rename may expose the twin.
    if (written) written = twin.fd.close();
    if (!written) {
      platform::drop_twin(twin);
      return written;
    }
    if (const auto error = platform::move_twin_replacing(twin, target)) {
      platform::drop_twin(twin);
      return core::fail(platform::os_error_text(error));
    }
    return {};
  }
  return core::fail("too many temporary files exist at path " + platform::quoted_path(folder_of(target)));
}

}  // namespace

core::Result<void> write_json_atomically(const std::filesystem::path& target, const core::Json& value,
                                         const platform::KeptFromChildren& kept, const core::Clock& clock) {
  return write_json_through_twin(target, value, &kept, clock);
}

core::Result<void> write_own_secret_json_atomically(const std::filesystem::path& target, const core::Json& value,
                                                    const core::Clock& clock) {
  return write_json_through_twin(target, value, nullptr, clock);
}

namespace {

// Common body of the three byte writers. `flush` adds the two syncs, and `no_parent_text` is the
// whole error for a target without a file name. Once the twin exists, each failing step drops it
// before returning.
core::Result<void> replace_through_random_twin(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                               std::string_view no_parent_text, core::Random& random, bool flush,
                                               const platform::KeptFromChildren* kept) {
  if (!has_usable_file_name(target)) return core::fail(std::string(no_parent_text));
  // Makes and checks the folder first, so a failure here is reported without a twin path; the
  // descriptor is not kept, as the twin carries its own.
  VELMORA_TRY(open_target_folder(target, kept));
  auto twin = kept != nullptr ? platform::create_temp_file(folder_of(target), random, *kept)
                              : platform::create_own_secret_temp_file(folder_of(target), random);
  VELMORA_TRY(twin);
  // Sets the mode to exactly 0600 while the twin is still empty, whatever the umask left of it.
  if (kept == nullptr && ::fchmod(twin->fd.get(), 0600) != 0) {
    // Saved first, because the calls made while dropping the twin may overwrite errno.
    const int error = errno;
    platform::drop_twin(*twin);
    return core::fail(platform::os_error_text(error));
  }
  if (auto written = platform::write_all(twin->fd.get(), bytes); !written) {
    platform::drop_twin(*twin);
    return core::fail(written.error() + " at path " + platform::quoted_path(twin->path));
  }
  // The contents must reach the disk before the rename does; in the other order a power loss could
  // leave the target's name on a file without its data.
  auto finished = flush ? platform::sync_file(twin->fd.get()) : core::Result<void>();
  if (finished) finished = twin->fd.close();
  if (!finished) {
    platform::drop_twin(*twin);
    return finished;
  }
  if (const auto error = platform::move_twin_replacing(*twin, target)) {
    platform::drop_twin(*twin);
    return core::fail("failed to persist temporary file: " + platform::os_error_text(error));
  }
  // The move is done; a folder that cannot be flushed leaves it to the
  // file system's own schedule.
  if (flush) (void)platform::sync_folder(twin->folder.get());
  return {};
}

}  // namespace

core::Result<void> replace_file_durably(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                        std::string_view no_parent_text, core::Random& random,
                                        const platform::KeptFromChildren& kept) {
  return replace_through_random_twin(target, bytes, no_parent_text, random, true, &kept);
}

core::Result<void> replace_own_secret_durably(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                              std::string_view no_parent_text, core::Random& random) {
  return replace_through_random_twin(target, bytes, no_parent_text, random, true, nullptr);
}

core::Result<void> replace_file_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                           core::Random& random, const platform::KeptFromChildren& kept) {
  return replace_through_random_twin(target, bytes, kInvalidGeneratedPathText, random, false, &kept);
}

// The caller chooses the twin's name, so a leftover from an earlier run is truncated and reused,
// where the other writers insist on a new file. No folder is created and nothing is flushed.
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

// For "out/cat.png" and number 255 the suffix is "-00000000000000ff", 17 bytes, giving
// "out/cat-00000000000000ff.png". Only the last extension moves behind the suffix: "a.tar.gz"
// becomes "a.tar-00000000000000ff.gz".
std::filesystem::path generated_name_candidate(const std::filesystem::path& target, std::uint64_t number) {
  const std::string suffix = "-" + core::format_hex_u64(number);
  // The suffix must not push a long name past what the file system takes.
  const std::filesystem::path name = cut_file_name(target.filename().native(), kMaxFileNameBytes - suffix.size());
  std::string candidate = name.stem().native() + suffix + name.extension().native();
  return target.parent_path() / candidate;
}

core::Result<std::filesystem::path> write_generated_file_atomically(const std::filesystem::path& target,
                                                                    const FileFiller& fill, core::Random& random,
                                                                    const platform::KeptFromChildren& kept) {
  if (!has_usable_file_name(target)) return core::fail(std::string(kInvalidGeneratedPathText));
  VELMORA_TRY(open_target_folder(target, &kept));
  auto twin = platform::create_temp_file(folder_of(target), random, kept);
  VELMORA_TRY(twin);
  // The filler must leave the descriptor open, since it is synced and closed here. Each later step
  // runs only if the one before succeeded, so `filled` holds the first error.
  auto filled = fill(twin->fd.get());
  if (filled) filled = platform::sync_file(twin->fd.get());
  if (filled) filled = twin->fd.close();
  if (!filled) {
    platform::drop_twin(*twin);
    return core::fail(std::move(filled.error()));
  }
  std::filesystem::path candidate = target;
  // The filled twin is kept across rounds and only the name changes. Testing for a free name
  // beforehand would leave a gap in which another process could take it, so the move itself
  // decides.
  while (true) {
    const auto error = platform::move_twin_no_replace(*twin, candidate);
    if (!error) break;
    if (error != std::errc::file_exists) {
      platform::drop_twin(*twin);
      return core::fail("failed to persist temporary file: " + platform::os_error_text(error));
    }
    // Every candidate comes from the requested name, never from a previous one.
    candidate = generated_name_candidate(target, random.next_u64());
  }
  (void)platform::sync_folder(twin->folder.get());
  return candidate;
}

core::Result<std::filesystem::path> write_generated_bytes_atomically(const std::filesystem::path& target,
                                                                     std::span<const std::uint8_t> bytes,
                                                                     core::Random& random,
                                                                     const platform::KeptFromChildren& kept) {
  return write_generated_file_atomically(
      target, [bytes](int fd) { return platform::write_all(fd, bytes); }, random, kept);
}

core::Result<void> copy_file_contents(int from, int to, const platform::KeptFromChildren& kept) {
  // Judged on the open descriptor, not on a path that could meanwhile lead elsewhere, and before
  // the first read, so a refusal writes nothing.
  if (platform::is_kept_secret(kept, from)) return core::fail(std::string(platform::kSecretRefusedText));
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
                                                           const std::filesystem::path& target, core::Random& random,
                                                           const platform::KeptFromChildren& kept) {
  // Opened before the writer starts, so an unreadable source fails with no folder made and no twin
  // created. The secret check comes later, inside the filler, where a refusal drops the twin.
  platform::UniqueFd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input) return core::fail(platform::os_error_text(errno));
  return write_generated_file_atomically(
      target, [&](int fd) { return copy_file_contents(input.get(), fd, kept); }, random, kept);
}

core::Result<platform::UniqueFd> open_file_over(const std::filesystem::path& destination, mode_t mode,
                                                const platform::KeptFromChildren& kept) {
  std::filesystem::path place = destination;
  // As many links as the kernel itself follows on one path.
  for (int hop = 0; hop < 40; ++hop) {
    // A path such as "dir/" or "dir/.." names a folder, hence EISDIR; link targets are tested here
    // too on later hops.
    if (!has_usable_file_name(place)) return core::fail(platform::os_error_text(EISDIR));
    auto folder = platform::open_write_folder(place.parent_path(), false, kept);
    VELMORA_TRY(folder);
    const std::filesystem::path name = place.filename();
    // An existing file, through whatever link stands at its name, judged on
    // the descriptor before a byte changes.
    platform::UniqueFd existing(::openat(folder->get(), name.c_str(), O_WRONLY | O_CLOEXEC));
    if (existing) {
      if (platform::is_kept_secret(kept, existing.get()))
        return core::fail(std::string(platform::kSecretPlaceRefusedText));
      return existing;
    }
    // ENOENT means either nothing at this name or a link whose target is missing; the exclusive
    // create below tells the two apart.
    if (errno != ENOENT) return core::fail(platform::os_error_text(errno));
    // A new file in the checked folder; O_EXCL follows no link.
    platform::UniqueFd made(::openat(folder->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (made) return made;
    if (errno != EEXIST) return core::fail(platform::os_error_text(errno));
    // A dangling link: its target's folder is opened and checked in turn.
    std::string target(4096, '\0');
    const ssize_t length = ::readlinkat(folder->get(), name.c_str(), target.data(), target.size());
    // EINVAL means the name is no symbolic link; the next hop then tries to open it as an existing
    // file.
    if (length < 0 && errno == EINVAL) continue;  // a file made there meanwhile
    if (length <= 0) return core::fail(platform::os_error_text(length < 0 ? errno : ENOENT));
    target.resize(static_cast<std::size_t>(length));
    // From place "/a/l" a link to "b/f" leads to "/a/b/f", while one to "/c/f" leads to "/c/f".
    place = place.parent_path() / target;  // an absolute target replaces the whole
  }
  return core::fail(platform::os_error_text(ELOOP));
}

core::Result<void> copy_file_over(const std::filesystem::path& source, const std::filesystem::path& destination,
                                  const platform::KeptFromChildren& kept) {
  auto input = open_regular_file(source, kept);
  if (!input) return core::fail(platform::os_error_text(input.error()));
  struct stat info {};
  // Taken from the open descriptor, so mode, device and inode belong to the very file whose bytes
  // are copied.
  if (::fstat(input->get(), &info) != 0) return core::fail(platform::os_error_text(errno));
  // The source's permission bits, as a copy keeps them (the umask applies to
  // a new file only).
  auto opened = open_file_over(destination, info.st_mode & 07777, kept);
  VELMORA_TRY(opened);
  const platform::UniqueFd output = std::move(*opened);
  // Emptied only once known not to be the source itself.
  struct stat target {};
  if (::fstat(output.get(), &target) != 0) return core::fail(platform::os_error_text(errno));
  // Device and inode together identify a file, so this catches the source reached through a
  // symbolic or hard link. Truncating first would destroy the contents still to be copied.
  if (target.st_dev == info.st_dev && target.st_ino == info.st_ino) return core::fail(platform::os_error_text(EEXIST));
  // open_file_over does not truncate; without this a 10-byte source over a 100-byte file would
  // leave 90 old bytes at the end.
  if (::ftruncate(output.get(), 0) != 0) return core::fail(platform::os_error_text(errno));
  return copy_file_contents(input->get(), output.get(), kept);
}

}  // namespace velmora::storage
