/*
 * Creates a file under its final name only once its content is complete. Both writers fill a
 * temporary twin in the target's folder, flush and close it, check the stop a last time and then
 * move it into place without replacing anything. A return before that move leaves the twin to its
 * destructor, which removes it.
 */
#include "harness/local_computer/atomic_create.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "core/hex.hpp"
#include "core/sha.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"
#include "storage/file_names.hpp"

namespace velmora::harness::local_computer {
namespace {

// The temporary file of one creation, made in the target's folder opened
// and checked first (never among the secrets) and moved relative to it;
// removed by name when dropped unless it was moved into place.
class TemporaryTwin {
 public:
  static core::Result<TemporaryTwin> create(const std::filesystem::path& target, const platform::KeptFromChildren& kept,
                                            core::Random& random) {
    auto folder = platform::open_write_folder(target.parent_path(), false, kept);
    VELMORA_TRY(folder);
    // The file keeps a pointer to kept, so kept must outlive the twin.
    platform::TempFile file{{}, {}, std::move(*folder), temporary_name(random), &kept};
    file.path = target.parent_path() / file.name;
    // Opened relative to the checked folder's descriptor, so a folder renamed meanwhile does not
    // redirect it. O_EXCL makes a name already in use an error instead of overwriting that file.
    file.fd = platform::UniqueFd(
        ::openat(file.folder.get(), file.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!file.fd) return core::fail(platform::os_error_text(errno));
    return TemporaryTwin(std::move(file));
  }
  // The moved-from twin is marked as placed; otherwise its destructor would drop the file the new
  // owner still uses.
  TemporaryTwin(TemporaryTwin&& other) noexcept
      : file_(std::move(other.file_)), placed_(std::exchange(other.placed_, true)) {}
  TemporaryTwin& operator=(TemporaryTwin&&) = delete;
  ~TemporaryTwin() {
    if (!placed_) platform::drop_twin(file_);
  }

  int fd() const { return file_.fd.get(); }

  // Flushes and closes the file.
  core::Result<void> finish_writing() {
    // Flushed before the move, so the final name is not given to content that has yet to reach the
    // disk; a failing close is reported too.
    if (auto synced = platform::sync_file(file_.fd.get()); !synced) return synced;
    return file_.fd.close();
  }

  core::Result<void> move_into_place(const std::filesystem::path& target) {
    // An existing target is an error and stays as it is; placed_ remains false, so the twin is
    // removed.
    if (const auto error = platform::move_twin_no_replace(file_, target))
      return core::fail(platform::os_error_text(error));
    placed_ = true;
    return {};
  }

 private:
  explicit TemporaryTwin(platform::TempFile file) : file_(std::move(file)) {}

  platform::TempFile file_;
  bool placed_ = false;
};

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

core::Result<void> check_local_stop(const LocalStopFlag& stopped) {
  // An empty flag means there is nothing to stop for.
  if (stopped && stopped()) return core::fail(std::string(kLocalStoppedText));
  return {};
}

std::string temporary_name(core::Random& random) {
  return ".davore-" + core::format_hex_u64(random.next_u64()) + ".tmp";
}

core::Result<core::Json> write_text_atomically(const std::filesystem::path& target, std::string_view content,
                                               const LocalStopFlag& stopped, const platform::KeptFromChildren& kept,
                                               core::Random& random) {
  auto twin = TemporaryTwin::create(target, kept, random);
  VELMORA_TRY(twin);
  auto wrote = platform::write_all(twin->fd(), content);
  VELMORA_TRY(wrote);
  auto finished = twin->finish_writing();
  VELMORA_TRY(finished);
  // The last point at which a stop takes effect; once the move is done, the file stays.
  auto go_on = check_local_stop(stopped);
  VELMORA_TRY(go_on);
  auto placed = twin->move_into_place(target);
  VELMORA_TRY(placed);
  return core::Json{{"path", storage::display_path_string(target)}, {"created", true}, {"bytes", content.size()}};
}

// Reads source_fd from its current position, so it must stand at the start, and opened must hold
// the state from before the copy.
core::Result<core::Json> copy_file_atomically(int source_fd, const struct stat& opened,
                                              const std::filesystem::path& destination, const LocalStopFlag& stopped,
                                              const platform::KeptFromChildren& kept, core::Random& random) {
  auto twin = TemporaryTwin::create(destination, kept, random);
  VELMORA_TRY(twin);
  auto go_on = check_local_stop(stopped);
  VELMORA_TRY(go_on);
  const auto buffer = std::make_unique<std::uint8_t[]>(kCopyBufferBytes);
  core::Sha256 digest;
  std::uint64_t copied = 0;
  for (;;) {
    const auto got = ::read(source_fd, buffer.get(), kCopyBufferBytes);
    if (got < 0 && errno == EINTR) continue;
    // EPIPE is taken as the end of the input; the size comparison below then decides whether the
    // copy is complete.
    if (got < 0 && errno != EPIPE) return core::fail(platform::os_error_text(errno));
    if (got <= 0) break;
    const std::span<const std::uint8_t> piece(buffer.get(), static_cast<std::size_t>(got));
    auto wrote = platform::write_all(twin->fd(), piece);
    VELMORA_TRY(wrote);
    digest.update(piece);
    copied += piece.size();
    go_on = check_local_stop(stopped);
    VELMORA_TRY(go_on);
  }
  // A source of 100 bytes that grew to 120 during the copy ends here.
  if (copied != static_cast<std::uint64_t>(opened.st_size)) return core::fail(std::string(kSourceChangedText));
  struct stat now {};
  if (::fstat(source_fd, &now) != 0) return core::fail(platform::os_error_text(errno));
  // Catches a rewrite that kept the size; the time is read after the last byte, so it covers the
  // whole copy.
  if (!same_time(now.st_mtim, opened.st_mtim)) return core::fail(std::string(kSourceChangedText));
  // The digest covers the bytes as they were read and written; the destination is not read back.
  core::Json result{{"path", storage::display_path_string(destination)},
                    {"bytes", copied},
                    {"sha256", core::to_hex_lower(digest.finish())}};
  auto finished = twin->finish_writing();
  VELMORA_TRY(finished);
  go_on = check_local_stop(stopped);
  VELMORA_TRY(go_on);
  auto placed = twin->move_into_place(destination);
  VELMORA_TRY(placed);
  return result;
}

}  // namespace velmora::harness::local_computer
