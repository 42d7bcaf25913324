#pragma once
// The shell's plug-ins put a script into every page (link handling, native
// dialogs). The bridge adds them to each HTML page it serves, before the
// page's own scripts.
#include <string>
#include <string_view>

namespace velmora::shell {

// `html` with `scripts` in one <script> element right after the opening
// <head> tag (or at the very start when the page has none). Unchanged when
// `scripts` is empty. A "</script" inside the scripts is escaped so it cannot
// end the element early.
std::string inject_page_scripts(std::string_view html, std::string_view scripts);

}  // namespace velmora::shell
