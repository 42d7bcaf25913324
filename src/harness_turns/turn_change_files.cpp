#include "harness_turns/turn_change_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>

#include "platform/beneath_root.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"

namespace velmora::harness_turns {
namespace {

constexpr int kTempAttempts = 16;
constexpr mode_t kNewFileMode = 0644;

core::Result<Settled> refused(const std::string& path) {
  return core::fail("变更路径不在项目内：" + path);
}

core::Result<Settled> failed(const std::string& path, int error) {
  return core::fail(path + ": " + platform::os_error_text(error));
}

// An error number of a name the change may not pass or touch: a link, a
// file where a folder should be, a path that would leave the root.
bool is_refusal(int error) { return error == ELOOP || error == ENOTDIR || error == EXDEV || error == EMLINK; }

// What the name holds now. `bytes` is empty when the file is larger than
// any content it is compared with (it then matches none).
struct Found {
  bool present = false;
  std::optional<std::string> bytes;
  mode_t mode = kNewFileMode;
};

bool holds(const Found& found, const RecordedText& text) {
  if (!text) return !found.present;
  return found.present && found.bytes == *text;
}

// Reads the regular file `name` of `folder` on one descriptor; `limit` is
// the largest content it is compared with. Nothing when it is absent, the
// error number when it may not be touched or cannot be read.
std::expected<Found, int> read_current(int folder, const std::string& name, std::size_t limit) {
  auto file = platform::try_open_file_beneath(folder, name, O_RDONLY | O_NONBLOCK);  // a FIFO never blocks
  if (!file) {
    if (file.error() == ENOENT) return Found{};
    return std::unexpected(file.error());
  }
  struct stat info{};
  if (::fstat(file->get(), &info) != 0) return std::unexpected(errno);
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1) return std::unexpected(EMLINK);
  Found found{true, std::nullopt, static_cast<mode_t>(info.st_mode & 07777)};
  if (static_cast<std::uint64_t>(info.st_size) > limit) return found;
  std::string bytes(limit + 1, '\0');
  std::size_t read = 0;
  while (read < bytes.size()) {
    const ssize_t got = ::read(file->get(), bytes.data() + read, bytes.size() - read);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno);
    if (got == 0) break;
    read += static_cast<std::size_t>(got);
  }
  if (read <= limit) {
    bytes.resize(read);
    found.bytes = std::move(bytes);
  }
  return found;
}

// Replaces `name` of `folder` whole: a new temporary file in the same held
// folder, flushed, then renamed over the name. The rename replaces whatever
// the name is by then (a link planted meanwhile included) and follows nothing.
core::Result<void> replace_file(int folder, const std::string& path, const std::string& name, const std::string& text,
                                mode_t mode, core::Random& random) {
  std::string temporary;
  platform::UniqueFd file;
  for (int attempt = 0; attempt < kTempAttempts && !file; ++attempt) {
    temporary = platform::random_temp_name(random);
    file = platform::UniqueFd(
        ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file && errno != EEXIST) return core::fail(path + ": " + platform::os_error_text(errno));
  }
  if (!file) return core::fail(path + ": " + platform::os_error_text(EEXIST));
  auto written = platform::write_all(file.get(), text);
  if (written && ::fchmod(file.get(), mode) != 0) written = core::fail(platform::os_error_text(errno));
  if (written) written = platform::sync_file(file.get());
  if (written) written = file.close();
  if (written && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    written = core::fail(platform::os_error_text(errno));
  }
  if (!written) {
    ::unlinkat(folder, temporary.c_str(), 0);
    return core::fail(path + ": " + written.error());
  }
  return platform::sync_file(folder);
}

}  // namespace

bool is_record_path(std::string_view path) {
  if (path.empty() || path.size() > PATH_MAX || path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const auto end = path.find('/', start);
    const auto name = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (name.empty() || name == "." || name == ".." || name.size() > NAME_MAX) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

core::Result<platform::UniqueFd> open_project_root(const std::string& root) {
  // The folder the user chose, as its path names it (a link to it included):
  // what lies beneath is what a command of the turn can change.
  platform::UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return core::fail(root + ": " + platform::os_error_text(errno));
  return folder;
}

core::Result<Settled> settle_project_file(int root, const std::string& path, const RecordedText& expected,
                                          const RecordedText& wanted, core::Random& random) {
  if (!is_record_path(path)) return refused(path);
  const std::filesystem::path relative(path);
  const std::string name = relative.filename().string();
  auto folder = platform::try_open_folder_beneath(root, relative.parent_path(), false);
  if (!folder && folder.error() != ENOENT) return is_refusal(folder.error()) ? refused(path) : failed(path, folder.error());
  Found found;
  if (folder) {
    const std::size_t limit = std::max(expected ? expected->size() : 0, wanted ? wanted->size() : 0);
    auto current = read_current(folder->get(), name, limit);
    if (!current) return is_refusal(current.error()) ? refused(path) : failed(path, current.error());
    found = std::move(*current);
  }
  if (holds(found, wanted)) return Settled::already;
  if (!holds(found, expected)) return Settled::differs;
  if (!wanted) {
    // Present, so its folder is held: the name goes, never what a link names.
    if (::unlinkat(folder->get(), name.c_str(), 0) != 0 && errno != ENOENT) return failed(path, errno);
    if (auto synced = platform::sync_file(folder->get()); !synced) return core::fail(path + ": " + synced.error());
    return Settled::changed;
  }
  if (!folder) {
    folder = platform::try_open_folder_beneath(root, relative.parent_path(), true);
    if (!folder) return is_refusal(folder.error()) ? refused(path) : failed(path, folder.error());
  }
  VELMORA_TRY(replace_file(folder->get(), path, name, *wanted, found.mode, random));
  return Settled::changed;
}

}  // namespace velmora::harness_turns
