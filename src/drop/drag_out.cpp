/*
 * Moves file lists between the application, drags and the clipboard. Outgoing texts pass through
 * collect_existing_drag_paths(), then go to the desktop's drag source as paths or to the clipboard
 * as a URI list. Incoming URI lists are parsed by read_uri_list_paths(), which ignores unusable
 * lines rather than failing. Paths are settled before the drag source or the clipboard is touched.
 */
#include "drop/drag_out.hpp"

#include <algorithm>
#include <climits>

#include "core/json/json.hpp"
#include "core/percent.hpp"
#include "core/text.hpp"
#include "platform/system_services.hpp"
#include "shell/desktop.hpp"
#include "storage/file_names.hpp"
#include "storage/local_paths.hpp"

namespace velmora::drop {

// Blank texts and paths that do not exist are skipped, and the call fails only when nothing is
// left. Order and duplicates are kept.
core::Result<std::vector<std::filesystem::path>> collect_existing_drag_paths(const std::vector<std::string>& texts) {
  std::vector<std::filesystem::path> paths;
  for (const auto& text : texts) {
    const std::string_view trimmed = core::trim_unicode(text);
    if (trimmed.empty()) continue;
    const std::filesystem::path path = storage::local_path_from_text(trimmed);
    std::error_code error;
    (void)std::filesystem::status(path, error);  // follows links
    // Because links are followed, a link whose target is gone is dropped too.
    if (error || !std::filesystem::exists(path, error)) continue;
    paths.push_back(storage::canonical_or_self(path));
  }
  if (paths.empty()) return core::fail("no existing files to drag or copy");
  return paths;
}

std::string file_uri(const std::filesystem::path& path) {
  return "file://" + core::percent_encode(path.string(), core::PercentEncodeSet::path);
}

// Every line ends in CR LF, the last included; read_uri_list_paths() splits at the LF and trims
// the CR.
std::string build_uri_list(const std::vector<std::filesystem::path>& paths) {
  std::string list;
  for (const auto& path : paths) list += file_uri(path) + "\r\n";
  return list;
}

std::vector<std::filesystem::path> read_uri_list_paths(std::string_view uri_list) {
  std::vector<std::filesystem::path> paths;
  // Some file managers end their list with a NUL, as a C string; a NUL
  // anywhere else (or one decoded from %00) makes no path.
  while (!uri_list.empty() && uri_list.back() == '\0') uri_list.remove_suffix(1);
  while (!uri_list.empty()) {
    // A last line without a line feed runs to the end of the text.
    const std::size_t end = std::min(uri_list.find('\n'), uri_list.size());
    const std::string_view line = core::trim_unicode(uri_list.substr(0, end));
    uri_list = end == uri_list.size() ? std::string_view{} : uri_list.substr(end + 1);
    if (line.empty() || line.starts_with('#') || !line.starts_with("file:")) continue;
    if (line.find('\0') != std::string_view::npos) continue;
    auto path = storage::file_or_asset_url_to_path(line);
    // Checked again after decoding, since %00 turns into a NUL only then.
    if (!path || path->native().find('\0') != std::string::npos) continue;
    // The first occurrence of a path keeps its place and repeats are dropped.
    if (std::ranges::find(paths, *path) == paths.end()) paths.push_back(std::move(*path));
  }
  return paths;
}

std::optional<DragHomeRect> davore_home_rect(const shell::AppHandle& app) {
  const auto main = app.desktop().window("main");
  if (!main) return std::nullopt;
  const auto position = main->outer_position();
  const auto size = main->outer_size();
  if (!position || !size) return std::nullopt;
  // Adds in 64 bits and caps the far edge: from 2,147,483,000 a length of 1,000 gives
  // 2,147,483,647 instead of overflowing.
  const auto reach = [](std::int32_t from, std::uint32_t length) {
    return static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{from} + length, INT32_MAX));
  };
  return DragHomeRect{position->x, position->y, reach(position->x, size->width), reach(position->y, size->height)};
}

// A failure before the source starts is returned and leaves the answer unfinished here. Once
// started, the outcome arrives through the callback, so the empty result means only that the drag
// was handed over.
core::Result<void> start_file_drag(const commands::Arm& arm, commands::LaterAnswer answer,
                                   const std::vector<std::string>& texts) {
  const shell::AppHandle& app = arm.app();
  // No rectangle is not an error: the drag starts without one.
  const std::optional<DragHomeRect> home = davore_home_rect(app);
  auto paths = collect_existing_drag_paths(texts);
  VELMORA_TRY(paths);
  // Both are needed: a registered source may still have no start function.
  const auto* source = app.try_state<DesktopDragSource>();
  if (!source || !source->start) return core::fail(std::string(kDraggingUnavailableText));
  const auto& caller = arm.call().webview;
  const std::string window = caller.window_label.empty() ? std::string("main") : caller.window_label;
  source->start(window, *paths, home, [answer = std::move(answer)](core::Result<void> outcome) {
    answer.finish(outcome);
  });
  return {};
}

core::Result<void> copy_files_to_clipboard(const shell::AppHandle& app, const std::vector<std::string>& texts) {
  // Done before the clipboard is opened, so a list without existing files leaves its present
  // contents alone.
  auto paths = collect_existing_drag_paths(texts);
  VELMORA_TRY(paths);
  const std::string list = build_uri_list(*paths);
  auto clipboard = app.services().clipboard();
  if (!clipboard->open()) return core::fail(platform::clipboard_failure_text(*clipboard, "OpenClipboard failed"));
  if (!clipboard->empty()) {
    // After a successful open, each way out must close the clipboard.
    clipboard->close();
    return core::fail("EmptyClipboard failed");
  }
  if (!clipboard->set(platform::kClipboardFileList, {list.begin(), list.end()})) {
    clipboard->close();
    return core::fail("SetClipboardData failed");
  }
  clipboard->close();
  return {};
}

core::Result<std::vector<std::string>> read_clipboard_file_paths(const shell::AppHandle& app) {
  auto clipboard = app.services().clipboard();
  if (auto reason = clipboard->unavailable_reason()) return core::fail("the clipboard cannot be read: " + *reason);
  const auto offered = clipboard->formats();
  // No file list on offer is a normal case and gives an empty result without opening the
  // clipboard.
  if (std::ranges::find(offered, std::string(platform::kClipboardFileList)) == offered.end()) {
    return std::vector<std::string>{};
  }
  if (!clipboard->open()) return core::fail("暂时无法读取文件剪贴板，请再粘贴一次。");
  const auto list = clipboard->get(platform::kClipboardFileList);
  // Closed before the paths are looked up, so slow file checks do not keep it open.
  clipboard->close();
  std::vector<std::string> files;
  if (!list) return files;
  for (const auto& path : read_uri_list_paths(std::string_view(reinterpret_cast<const char*>(list->data()), list->size()))) {
    // Folders and paths that no longer exist are left out without an error.
    if (storage::path_kind(path) == storage::PathKind::File) files.push_back(storage::display_path_string(path));
  }
  return files;
}

}  // namespace velmora::drop
