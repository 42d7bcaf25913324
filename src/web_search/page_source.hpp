#pragma once
// The page-source command: the main chat window reads the HTML of one public
// page through the guard, with redirects, a 1 MiB text limit and one
// deadline over the whole read.
#include <string>

#include "core/result.hpp"
#include "web_search/public_fetch.hpp"

namespace velmora::shell {
class AppHandle;
class Window;
}  // namespace velmora::shell

namespace velmora::web_search {

struct PublicPageSource {
  std::string url;
  long status = 0;
  std::string html;
  bool truncated = false;
};

// The read itself, after the caller check.
core::Result<PublicPageSource> read_public_page_source(const PublicGuard& guard, std::string_view url,
                                                       std::chrono::milliseconds time_limit);

// The command: only the main window showing the application's own pages.
core::Result<PublicPageSource> chat_read_public_page_source(const shell::AppHandle& app, const shell::Window& window,
                                                            const std::string& url);

// "读取网页超时（总时限 {seconds} 秒，包含地址核验、连接和正文）".
std::string read_timeout_text(std::chrono::milliseconds limit);

}  // namespace velmora::web_search
