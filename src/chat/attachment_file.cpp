#include "chat/attachment_file.hpp"

#include "core/result.hpp"
#include "platform/secret_guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace velmora::chat {

namespace {

std::string failure_text(int error) {
  return std::string(error == ENOENT || error == ENOTDIR ? kAttachmentMissingText : kAttachmentUnreadableText);
}

AttachmentFileVersion version_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// The version of the file at `path`, which must be a plain regular file.
core::Result<AttachmentFileVersion> version_at_path(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return core::fail(failure_text(errno));
  if (!S_ISREG(info.st_mode)) return core::fail(std::string(kAttachmentNotRegularText));
  return version_of(info);
}

core::Result<AttachmentFileVersion> version_of_fd(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return core::fail(failure_text(errno));
  if (!S_ISREG(info.st_mode)) return core::fail(std::string(kAttachmentNotRegularText));
  return version_of(info);
}

}  // namespace

core::Result<OpenAttachmentFile> read_attachment_file_meta(const std::filesystem::path& path,
                                                           const platform::KeptFromChildren& kept,
                                                           const std::optional<AttachmentFileVersion>& expected) {
  if (!path.is_absolute()) return core::fail(std::string(kAttachmentPathInvalidText));
  auto at_path = version_at_path(path);
  VELMORA_TRY(at_path);
  // O_NOFOLLOW and O_NONBLOCK: a link or a pipe swapped in after the check
  // fails instead of being followed or blocking the export.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return core::fail(failure_text(errno));
  // Whatever links led here: a secret is never read, copied or exported.
  if (auto refused = platform::refuse_kept_secret(kept, fd.get()); !refused) return std::unexpected(refused.error());
  auto opened = version_of_fd(fd.get());
  VELMORA_TRY(opened);
  if (*opened != *at_path || (expected && *expected != *opened)) return core::fail(std::string(kAttachmentChangedText));
  return OpenAttachmentFile{std::move(fd), *opened};
}

core::Result<void> open_attachment_file(const std::filesystem::path& path, const OpenAttachmentFile& file) {
  auto opened = version_of_fd(file.fd.get());
  VELMORA_TRY(opened);
  auto at_path = version_at_path(path);
  VELMORA_TRY(at_path);
  if (*opened != file.version || *at_path != file.version) return core::fail(std::string(kAttachmentChangedText));
  return {};
}

}  // namespace velmora::chat
