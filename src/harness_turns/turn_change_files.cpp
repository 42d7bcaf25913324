#include "harness_turns/turn_change_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <span>

#include "core/bytes.hpp"
#include "platform/beneath_root.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"

namespace velmora::harness_turns {
namespace {

constexpr int kTempAttempts = 16;
constexpr int kTempLetters = 12;
constexpr mode_t kNewFileMode = 0644;
constexpr std::size_t kReadPiece = 64 * 1024;

std::unexpected<std::string> left_file(std::string reason) { return std::unexpected<std::string>(std::move(reason)); }

std::string change_failure_text(int error) { return "无法读写这个文件：" + platform::os_error_text(error); }

// What a name that is not a regular file holds, as a reason says it.
std::string_view change_kind_text(mode_t mode) {
  if (S_ISREG(mode)) return "普通文件";
  if (S_ISLNK(mode)) return "符号链接";
  if (S_ISDIR(mode)) return "文件夹";
  if (S_ISFIFO(mode)) return "命名管道（FIFO）";
  if (S_ISSOCK(mode)) return "套接字";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "设备文件";
  return "特殊文件";
}

// Why the record's own name may not be touched, or nothing: only a regular
// file with no other name is read, replaced or removed (a second name could
// be a file outside the project, or one the user keeps elsewhere in it).
std::optional<std::string> file_refusal_text(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return std::string(kPathIsLinkText);
  if (!S_ISREG(info.st_mode)) return "这个路径现在是" + std::string(change_kind_text(info.st_mode)) + "，不是普通文件，已保持现状";
  if (info.st_nlink != 1) return std::string(kPathHasOtherNamesText);
  return std::nullopt;
}

// Why the folder `parent` below `root` could not be opened (`error`): the
// first name on the way that is no folder, looked at without following it.
std::string folder_refusal_text(int root, const std::filesystem::path& parent, int error) {
  platform::UniqueFd folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  std::filesystem::path walked;
  for (const auto& name : parent) {
    if (!folder) break;
    walked /= name;
    struct stat info{};
    if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) break;
    if (S_ISLNK(info.st_mode)) return "路径中的 " + walked.string() + " 现在是符号链接，不会跟随链接修改，已保持现状";
    if (!S_ISDIR(info.st_mode)) {
      return "路径中的 " + walked.string() + " 现在是" + std::string(change_kind_text(info.st_mode)) + "，不是文件夹，已保持现状";
    }
    folder = platform::UniqueFd(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return "无法打开这个文件所在的文件夹：" + platform::os_error_text(error);
}

// What the name holds now: its size and time, and its digest when it was
// asked for (its size matches content it is compared with).
struct Found {
  bool present = false;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::optional<core::Sha256Digest> digest;
  mode_t mode = kNewFileMode;
};

bool holds(const Found& found, const RecordedContent& content) {
  if (!content.present) return !found.present;
  if (!found.present || found.size != content.size) return false;
  if (content.digest) return found.digest == content.digest;
  return content.modified_ns == found.modified_ns;
}

bool wants_digest(const RecordedContent& content, std::uint64_t size) {
  return content.present && content.digest && content.size == size;
}

// Reads the regular file `name` of `folder`, its digest taken when `expected`
// or `wanted` is compared by one at its size. Nothing when it is absent, the
// reason when it may not be touched or cannot be read.
std::expected<Found, std::string> read_current(int folder, const std::string& name, const RecordedContent& expected,
                                               const RecordedContent& wanted) {
  // The name itself first, without opening what it names: a FIFO or a
  // device is never opened, a link is seen as a link.
  platform::UniqueFd named(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!named) {
    if (errno == ENOENT) return Found{};
    return left_file(change_failure_text(errno));
  }
  struct stat info{};
  if (::fstat(named.get(), &info) != 0) return left_file(change_failure_text(errno));
  if (auto refused = file_refusal_text(info)) return left_file(std::move(*refused));
  // The file read is checked on its own descriptor: the name may have been
  // swapped since (O_NONBLOCK: a FIFO swapped in never blocks the open).
  platform::UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!file) {
    if (errno == ELOOP) return left_file(std::string(kPathIsLinkText));
    if (errno == ENOENT) return Found{};
    return left_file(change_failure_text(errno));
  }
  if (::fstat(file.get(), &info) != 0) return left_file(change_failure_text(errno));
  if (auto refused = file_refusal_text(info)) return left_file(std::move(*refused));
  Found found{true, static_cast<std::uint64_t>(info.st_size),
              static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec, std::nullopt,
              static_cast<mode_t>(info.st_mode & 07777)};
  if (!wants_digest(expected, found.size) && !wants_digest(wanted, found.size)) return found;
  core::Sha256 digest;
  std::array<std::uint8_t, kReadPiece> piece{};
  std::uint64_t read = 0;
  while (true) {
    const ssize_t got = ::read(file.get(), piece.data(), piece.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return left_file(change_failure_text(errno));
    if (got == 0) break;
    read += static_cast<std::uint64_t>(got);
    digest.update(std::span(piece.data(), static_cast<std::size_t>(got)));
  }
  // A file that grew or shrank while it was read matches nothing.
  if (read == found.size) found.digest = digest.finish();
  return found;
}

std::string temp_name(core::Random& random) {
  // random_temp_name gives ".tmp" and the letters; only the letters are used.
  return std::string(kChangeTempPrefix) + platform::random_temp_name(random, kTempLetters).substr(4);
}

bool is_change_temp_name(std::string_view name) {
  return name.starts_with(kChangeTempPrefix) && name.size() == kChangeTempPrefix.size() + kTempLetters;
}

// Replaces `name` of `folder` whole: a new temporary file in the same held
// folder, flushed, then renamed over the name. The rename replaces whatever
// the name is by then (a link planted meanwhile included) and follows nothing.
core::Result<void> replace_file(int folder, const std::string& name, const std::string& text, mode_t mode,
                                core::Random& random) {
  std::string temporary;
  platform::UniqueFd file;
  for (int attempt = 0; attempt < kTempAttempts && !file; ++attempt) {
    temporary = temp_name(random);
    file = platform::UniqueFd(
        ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file && errno != EEXIST) return core::fail(change_failure_text(errno));
  }
  if (!file) return core::fail(change_failure_text(EEXIST));
  auto written = platform::write_all(file.get(), text);
  if (written && ::fchmod(file.get(), mode) != 0) written = core::fail(platform::os_error_text(errno));
  if (written) written = platform::sync_file(file.get());
  if (written) written = file.close();
  if (written && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    written = core::fail(platform::os_error_text(errno));
  }
  if (!written) {
    ::unlinkat(folder, temporary.c_str(), 0);
    return core::fail("无法写入这个文件：" + written.error());
  }
  return platform::sync_file(folder);
}

}  // namespace

RecordedContent RecordedContent::text(std::string text) {
  RecordedContent content{true, text.size(), core::sha256(core::byte_span(text)),
                          std::nullopt, std::nullopt};
  content.bytes = std::move(text);
  return content;
}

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

core::Result<Settled> settle_project_file(int root, const std::string& path, const RecordedContent& expected,
                                          const RecordedContent& wanted, core::Random& random) {
  if (!is_record_path(path)) return core::fail(std::string(kOutsideProjectPrefix) + path);
  const std::filesystem::path relative(path);
  const std::string name = relative.filename().string();
  auto folder = platform::try_open_folder_beneath(root, relative.parent_path(), false);
  if (!folder && folder.error() != ENOENT) return core::fail(folder_refusal_text(root, relative.parent_path(), folder.error()));
  Found found;
  if (folder) {
    auto current = read_current(folder->get(), name, expected, wanted);
    if (!current) return core::fail(std::move(current.error()));
    found = std::move(*current);
  }
  if (holds(found, wanted)) return Settled::already;
  if (!holds(found, expected)) return Settled::differs;
  if (!wanted.present) {
    // Present, so its folder is held: the name goes, never what a link names.
    if (::unlinkat(folder->get(), name.c_str(), 0) != 0 && errno != ENOENT) return core::fail(change_failure_text(errno));
    if (auto synced = platform::sync_file(folder->get()); !synced) return core::fail("无法写入这个文件：" + synced.error());
    return Settled::changed;
  }
  if (!folder) {
    folder = platform::try_open_folder_beneath(root, relative.parent_path(), true);
    if (!folder) return core::fail(folder_refusal_text(root, relative.parent_path(), folder.error()));
  }
  if (!wanted.bytes) return Settled::unrecorded;
  VELMORA_TRY(replace_file(folder->get(), name, *wanted.bytes, found.mode, random));
  return Settled::changed;
}

void remove_change_leftovers(int root, const std::filesystem::path& parent) {
  auto folder = platform::try_open_folder_beneath(root, parent, false);
  if (!folder) return;
  // The listing takes a descriptor of its own; removals go through the held one.
  const int copy = ::fcntl(folder->get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  DIR* listing = ::fdopendir(copy);
  if (!listing) {
    ::close(copy);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    // unlinkat without AT_REMOVEDIR removes a file or a link, never a folder.
    if (is_change_temp_name(entry->d_name)) ::unlinkat(folder->get(), entry->d_name, 0);
  }
  ::closedir(listing);
}

}  // namespace velmora::harness_turns
