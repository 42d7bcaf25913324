#pragma once
// A local web page or source file for the workbench's preview: the user
// picks it in the open-file dialog and gets at most 512 KiB of its UTF-8 text.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "commands/may_wait.hpp"
#include "core/json/record_table.hpp"
#include "core/result.hpp"

namespace velmora::shell {
class AppHandle;
class Window;
}  // namespace velmora::shell

namespace velmora::workbench {

struct PreviewFile {
  std::string path;
  std::string content;  // leading byte-order marks removed
  bool truncated = false;
};

inline constexpr std::size_t kMaxPreviewBytes = 524'288;

// The file's text: its first 524,288 bytes as UTF-8 (a character the cut
// split is left out), leading U+FEFF removed.
core::Result<PreviewFile> read_preview_file(const std::filesystem::path& path);

// null when the user cancelled the dialog.
core::Result<std::optional<PreviewFile>> workbench_pick_preview_file(const shell::AppHandle& app,
                                                                     const shell::Window& caller,
                                                                     commands::MayWait may_wait);

}  // namespace velmora::workbench

namespace velmora::core {

template <>
struct JsonRecord<workbench::PreviewFile> {
  using T = workbench::PreviewFile;
  static constexpr std::string_view name = "PreviewFile";
  static constexpr auto fields =
      std::tuple{field("path", &T::path), field("content", &T::content), field("truncated", &T::truncated)};
};

}  // namespace velmora::core
