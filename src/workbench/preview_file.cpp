#include "workbench/preview_file.hpp"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/utf8_units.hpp"
#include "platform/dialogs.hpp"
#include "platform/os_error.hpp"
#include "platform/system_services.hpp"
#include "platform/unique_fd.hpp"
#include "shell/app_handle.hpp"
#include "shell/window.hpp"
#include "storage/local_paths.hpp"

namespace velmora::workbench {
namespace {

const std::string kNotTextFileText = "请选择文本文件";
const std::string kNotUtf8Text = "仅支持 UTF-8 网页或代码文件";

// Whether text[i..] is the start of a valid multi-byte character that the
// end of the text cut short: its maximal invalid subpart (the longest start
// of a valid sequence there) runs to the end and begins with a lead byte.
bool cut_character_at(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const core::Utf8Unit unit = core::decode_utf8_at(text, i);
  return !unit.valid && i + unit.length == text.size() && lead >= 0xC2 && lead <= 0xF4;
}

// The text of `bytes`; when `truncated`, a character cut at the very end is
// dropped. Any other fault is refused.
core::Result<std::string> decode_preview_text(std::string bytes, bool truncated) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t scalar = 0;
    const std::size_t length = core::decode_utf8(bytes, i, scalar);
    if (length != 0) {
      i += length;
      continue;
    }
    if (!truncated || !cut_character_at(bytes, i)) return core::fail(kNotUtf8Text);
    bytes.resize(i);
    break;
  }
  return bytes;
}

}  // namespace

core::Result<PreviewFile> read_preview_file(const std::filesystem::path& path) {
  // No following of a final symbolic link, and no waiting on a pipe.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    if (errno == ELOOP) return core::fail(kNotTextFileText);
    return core::fail(platform::os_error_text(errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return core::fail(platform::os_error_text(errno));
  // Directories, and devices or pipes whose "text" never ends, are no text files.
  if (!S_ISREG(info.st_mode)) return core::fail(kNotTextFileText);

  std::string bytes(kMaxPreviewBytes + 1, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return core::fail(platform::os_error_text(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  const bool truncated = filled > kMaxPreviewBytes;
  bytes.resize(std::min(filled, kMaxPreviewBytes));
  auto text = decode_preview_text(std::move(bytes), truncated);
  VELMORA_TRY(text);
  std::string_view content = *text;
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  while (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
  return PreviewFile{path.string(), std::string(content), truncated};
}

core::Result<std::optional<PreviewFile>> workbench_pick_preview_file(const shell::AppHandle& app,
                                                                     const shell::Window& caller,
                                                                     commands::MayWait may_wait) {
  if (caller.label() != "main") return core::fail(std::string("无效的文件预览窗口"));
  const platform::OpenFileRequest request{
      "打开网页或代码文件",
      {{"网页与代码",
        {"html", "htm", "svg", "js", "ts", "tsx", "jsx", "css", "json", "md", "txt", "py", "rs", "ps1", "yaml",
         "yml", "xml", "sql"}}}};
  // This task waits for the desktop's file dialog; the event loop runs on.
  auto answer = app.services().dialogs()->open_file(may_wait, request);
  // No dialog could be shown: said as such, never taken for a cancel.
  if (!answer && answer.error() == platform::kNoDialogAvailable) return core::fail(std::move(answer.error()));
  // The dialog ended without an answer: the channel closed.
  if (!answer) return core::fail(std::string("未能选择文件"));
  if (!*answer) return std::nullopt;
  auto path = storage::dialog_answer_path(**answer);
  VELMORA_TRY(path);
  auto file = read_preview_file(*path);
  VELMORA_TRY(file);
  return std::move(*file);
}

}  // namespace velmora::workbench
