#pragma once
// The workbench's browser tabs: child windows of the main window, each with a
// locked-down web view that shows plain web pages, driven by one command.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/codec_traits.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "workbench/browser_bounds.hpp"

namespace velmora::shell {
class AppHandle;
class Window;
}  // namespace velmora::shell

namespace velmora::workbench {

inline constexpr std::string_view kTabLabelPrefix = "workbench-browser-";
inline constexpr std::string_view kInvalidTabText = "无效的浏览器标签";
inline constexpr std::string_view kTabClosedText = "浏览器标签已关闭";

// 36 characters, each an ASCII hexadecimal digit or "-".
bool valid_tab_id(std::string_view tab);
std::string tab_label(std::string_view tab);
// The main window calling about a valid tab id, else "无效的浏览器标签".
core::Result<void> check_tab_call(const shell::Window& caller, std::string_view tab);

// The `request` of workbench_browser_tab.
struct BrowserOperation {
  enum class Kind { open, navigate, bounds, hide, close, back, forward, reload };
  Kind kind = Kind::hide;
  std::string url;        // open, navigate
  BrowserBounds bounds;   // open, bounds
};

// Reads a request as the command's argument reader does; the error names the
// missing field or the unknown operation.
core::Result<BrowserOperation> read_browser_operation(const core::Json& request);

core::Result<void> workbench_browser_tab(const shell::AppHandle& app, const shell::Window& caller,
                                         const std::string& tab, const BrowserOperation& request);

}  // namespace velmora::workbench

namespace velmora::core {

template <>
struct JsonCodec<workbench::BrowserOperation> {
  template <class Reader>
  static JsonDecoded<> decode(Reader& reader, workbench::BrowserOperation& out) {
    Json value;
    if (auto read = reader.read_json(value); !read) return read;
    auto decoded = workbench::read_browser_operation(value);
    if (!decoded) return reader.fail(std::move(decoded.error()));
    out = std::move(*decoded);
    return {};
  }
  static Json encode(const workbench::BrowserOperation&) { return Json(); }
};

}  // namespace velmora::core
