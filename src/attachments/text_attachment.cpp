/*
 * Reads the start of a text attachment as UTF-8 and reports size and modification time as a file
 * version. Reading first filters by path and type, then opens the file and does the secret check,
 * version and read on that one descriptor. The metadata call leaves opening and checking to the
 * chat look-up and formats its version through the same helper.
 */
#include "attachments/text_attachment.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <algorithm>
#include <cerrno>
#include <vector>

#include "attachments/utf8_pages.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "platform/secret_guard.hpp"

namespace velmora::attachments {

namespace {

constexpr std::array<std::string_view, 6> kTextAttachmentExtensions = {"md", "markdown", "txt", "csv", "tsv", "json"};

bool is_text_attachment_path(const std::filesystem::path& path) {
  if (!path.is_absolute()) return false;
  // A refused extension becomes an empty string, which matches no entry in the list.
  const std::string extension = chat::check_attachment_extension(path).value_or("");
  if (std::find(kTextAttachmentExtensions.begin(), kTextAttachmentExtensions.end(), extension) ==
      kTextAttachmentExtensions.end()) {
    return false;
  }
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

}  // namespace

core::Result<core::Json> read_text_attachment(const std::filesystem::path& path,
                                              const platform::KeptFromChildren& kept) {
  if (!is_text_attachment_path(path)) return core::fail(std::string(kNotTextAttachmentText));
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return core::fail(platform::os_error_text(errno));
  // Checked on the open descriptor, so the answer concerns the file actually read even if the path
  // is replaced meanwhile.
  if (auto refused = platform::refuse_kept_secret(kept, fd.get()); !refused) return std::unexpected(refused.error());
  // Stays empty if fstat fails; the text is then returned without a "fileVersion".
  std::optional<core::Json> version;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0) {
    version = chat::file_version_json({static_cast<std::uint64_t>(info.st_size),
                                 static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec});
  }
  // The one extra byte reveals whether more follows: a file of exactly 24000 bytes is complete,
  // one of 24001 is truncated.
  std::vector<std::uint8_t> bytes(kTextAttachmentPreviewBytes + 1);
  std::size_t filled = 0;
  // A read may return less than asked for, so it repeats until the buffer is full or the file
  // ends.
  while (filled < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::fail(platform::os_error_text(errno));
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  const bool truncated = filled > kTextAttachmentPreviewBytes;
  const auto window = std::span<const std::uint8_t>(bytes).first(std::min(filled, kTextAttachmentPreviewBytes));
  // In a truncated window a character split at the end is dropped: if byte 24000 starts a
  // three-byte character, the length is 23999. In a complete file the same bytes are an error.
  // Text beyond the window is not examined.
  const auto length = utf8_window_length(window, truncated);
  if (!length) return core::fail(std::string(kTextAttachmentNotUtf8Text));
  // The view is shortened by every byte order mark at its front, so repeated marks do not reach
  // the text either.
  std::string_view text(reinterpret_cast<const char*>(window.data()), *length);
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  core::Json answer = {{"text", std::string(text)}, {"truncated", truncated}};
  if (version) answer["fileVersion"] = std::move(*version);
  return answer;
}

core::Result<core::Json> file_attachment_metadata(const std::filesystem::path& path,
                                                  const platform::KeptFromChildren& kept) {
  auto file = chat::read_attachment_file_meta(path, kept);
  VELMORA_TRY(file);
  return core::Json{{"fileVersion", chat::file_version_json(file->version)}};
}

}  // namespace velmora::attachments
