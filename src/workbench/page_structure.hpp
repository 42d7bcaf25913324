#pragma once
// Reads the visible layout of the page a browser tab shows: a fixed script
// walks the page's structural elements (no text, no form values, no link or
// image addresses) and the answer is bound to the address the caller expects.
#include <chrono>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::shell {
class AppHandle;
class Window;
}  // namespace velmora::shell

namespace velmora::workbench {

inline constexpr std::chrono::seconds kPageStructureWait{5};
inline constexpr std::size_t kMaxPageStructureBytes = 65'536;
inline constexpr std::string_view kPageChangedText = "网页已经切换，请重试";

extern const std::string_view kLayoutScript;

// The page structure text from the layout script's result (its JSON text):
// the script's `structure` with `origin` set, keys ascending, compact.
core::Result<std::string> finish_page_structure(std::string_view result_json, std::string_view expected_url);

core::Result<std::string> workbench_browser_page_structure(const shell::AppHandle& app, const shell::Window& caller,
                                                           const std::string& tab, const std::string& url);

}  // namespace velmora::workbench
