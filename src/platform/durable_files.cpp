/*
 * Writes files so that a reader meets either the old content or the new one. A writer first gets a
 * twin, a temporary file made in the target's folder, fills it with write_all, flushes it with
 * sync_file, then moves it onto the target name and syncs the folder. The twin keeps its folder's
 * descriptor, and the move_twin functions and drop_twin work relative to that rather than to the
 * path. The rename functions further down take plain paths and make no check of the target name.
 */
#include "platform/durable_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/os_error.hpp"

namespace velmora::platform {

// With the default six letters there are 62^6, about 56.8 billion, names, so a clash is rare but
// possible; create_twin handles it by drawing again.
std::string random_temp_name(core::Random& random, int letters) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".tmp";
  for (int i = 0; i < letters; ++i) name += alphabet[random.next_u64() % alphabet.size()];
  return name;
}

namespace {

// `kept`: none for one of the program's own secrets.
core::Result<TempFile> create_twin(const std::filesystem::path& dir, core::Random& random,
                                   const KeptFromChildren* kept) {
  // A null record selects the unchecked opening; both branches yield the descriptor that the twin
  // is created in and later moved within.
  auto folder = kept != nullptr ? open_write_folder(dir, false, *kept) : open_own_secret_folder(dir, false);
  if (!folder) {
    // This text is passed on unaltered because callers can recognise the refusal by comparing it;
    // adding a path would break that.
    if (folder.error() == kSecretPlaceRefusedText) return std::unexpected(std::move(folder.error()));
    return core::fail(folder.error() + " at path " + quoted_path(dir / random_temp_name(random)));
  }
  // Only a taken name is worth another draw. Other failures, such as a full disk or missing
  // rights, would repeat, so they end the loop at once.
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::string name = random_temp_name(random);
    const int fd = ::openat(folder->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // Braced initialisers are evaluated left to right, so `dir / name` is built before `name` is
    // moved from. Swapping the fields would break this.
    if (fd >= 0) return TempFile{UniqueFd(fd), dir / name, std::move(*folder), std::move(name), kept, kept == nullptr};
    if (errno != EEXIST) return core::fail(os_error_text(errno) + " at path " + quoted_path(dir / name));
  }
  return core::fail("too many temporary files exist at path " + quoted_path(dir));
}

// Whether the twin may not take the name `name` in its folder: a kept secret
// stands there (an instance lock), unless the twin is one of the program's
// own secrets; a twin made by hand without a record is refused too.
bool refuses_target(const TempFile& twin, const std::filesystem::path& name) {
  if (twin.own_secret) return false;
  return twin.kept == nullptr || is_kept_entry(*twin.kept, twin.folder.get(), name);
}

}  // namespace

core::Result<TempFile> create_temp_file(const std::filesystem::path& dir, core::Random& random,
                                        const KeptFromChildren& kept) {
  return create_twin(dir, random, &kept);
}

core::Result<TempFile> create_own_secret_temp_file(const std::filesystem::path& dir, core::Random& random) {
  return create_twin(dir, random, nullptr);
}

// Only the last component of `target` is used; its parent is ignored, so a target in another
// folder would still land in the twin's folder.
std::error_code move_twin_replacing(const TempFile& twin, const std::filesystem::path& target) {
  const int folder = twin.folder.get();
  const std::filesystem::path to = target.filename();
  if (refuses_target(twin, to)) return secret_place_refused_error();
  if (::renameat(folder, twin.name.c_str(), folder, to.c_str()) != 0) {
    return {errno, std::system_category()};
  }
  return {};
}

std::error_code move_twin_no_replace(const TempFile& twin, const std::filesystem::path& target) {
  const int folder = twin.folder.get();
  const std::filesystem::path name = target.filename();
  // Points into `name`, which therefore has to stay alive until the last system call below.
  const char* to = name.c_str();
  if (refuses_target(twin, name)) return secret_place_refused_error();
  if (::renameat2(folder, twin.name.c_str(), folder, to, RENAME_NOREPLACE) == 0) return {};
  // EINVAL and ENOSYS mean that the flag or the call is unsupported. Everything else, EEXIST
  // included, is a real answer and goes to the caller.
  if (errno != EINVAL && errno != ENOSYS) return {errno, std::system_category()};
  // As rename_no_replace: link(2) where the file system lacks the flag.
  if (::linkat(folder, twin.name.c_str(), folder, to, 0) != 0) return {errno, std::system_category()};
  (void)::unlinkat(folder, twin.name.c_str(), 0);
  return {};
}

// The unlink result is dropped, so calling this after a successful move, when the name is gone,
// does no harm. A twin whose folder descriptor was moved out is skipped.
void drop_twin(const TempFile& twin) {
  if (twin.folder) (void)::unlinkat(twin.folder.get(), twin.name.c_str(), 0);
}

core::Result<void> sync_folder(int folder) {
  // fsync fails with EBADF on an O_PATH descriptor, so "." is opened through it to get a readable
  // one for the same folder.
  UniqueFd readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable) return core::fail(os_error_text(errno));
  return sync_file(readable.get());
}

core::Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  // `done` counts the bytes already accepted. For 10 bytes where the first write takes 4, the next
  // one starts at offset 4 with 6 left. Empty input makes no system call and succeeds.
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      // The signal came before a byte was written, so the same range is tried again.
      if (errno == EINTR) continue;
      return core::fail(os_error_text(errno));
    }
    done += static_cast<std::size_t>(put);
  }
  return {};
}

core::Result<void> write_all(int fd, std::string_view text) {
  return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

core::Result<void> sync_file(int fd) {
  if (::fsync(fd) != 0) return core::fail(os_error_text(errno));
  return {};
}

core::Result<void> sync_directory(const std::filesystem::path& dir) {
  // The parent path of a bare file name is empty, and stands for the working directory here.
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return core::fail(os_error_text(errno));
  return sync_file(fd.get());
}

std::error_code create_private_directories(const std::filesystem::path& dir) {
  std::error_code error;
  // The error_code overload does not throw; a failed check counts as "not a directory" and falls
  // through to mkdir, whose errno is then reported.
  if (dir.empty() || std::filesystem::is_directory(dir, error)) return {};
  const std::filesystem::path parent = dir.parent_path();
  // The root is its own parent, so the second test ends the recursion there.
  if (!parent.empty() && parent != dir) {
    if (auto made = create_private_directories(parent)) return made;
  }
  // EEXIST is accepted since another process may make the folder between the check and this call.
  // It also covers a trailing slash: for "a/b/" the recursion has already made "a/b".
  if (::mkdir(dir.c_str(), S_IRWXU) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  return {};
}

std::error_code rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::system_category()};
  return {};
}

std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return {errno, std::system_category()};
  // A file system without RENAME_NOREPLACE: link(2) refuses an existing
  // target just as atomically; the source name is dropped afterwards.
  if (::link(from.c_str(), to.c_str()) != 0) return {errno, std::system_category()};
  (void)::unlink(from.c_str());
  return {};
}

// Unlike rename_no_replace there is no fallback: a file system without the flag gives its error to
// the caller.
std::error_code rename_exchange(const std::filesystem::path& first, const std::filesystem::path& second) {
  if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0) {
    return {errno, std::system_category()};
  }
  return {};
}

// For example, a"b becomes "a\"b". Going byte by byte is fine for UTF-8, whose multi-byte
// sequences contain neither of the two escaped characters.
std::string quoted_path(const std::filesystem::path& path) {
  std::string out = "\"";
  for (const char c : path.native()) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace velmora::platform
