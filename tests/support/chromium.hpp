#pragma once
// Headless Chromium for end-to-end tests. A page is loaded in a browser
// context of its own (as apart from other pages as a fresh profile; the
// browser itself is started once per test process), and the test waits for a condition of its own on the
// page, checked at load and again on every change of the DOM, so nothing
// sleeps and nothing depends on how fast the page's requests or socket are.
// The browser is driven over the DevTools protocol on a pipe: no port.
#include <chrono>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::test {

// $VELMORA_CHROMIUM when set, else /usr/bin/chromium; empty when that file
// is not executable. Tests skip when it is empty.
std::string chromium_path();

struct ChromiumOptions {
  // A safety net for a page whose condition never holds or a browser that
  // hangs; a passing test never reaches it.
  std::chrono::seconds timeout{60};
};

// Loads `url`, waits until the JavaScript expression `condition` is true in
// the page and returns the page's HTML (document.documentElement.outerHTML)
// at that moment. Fails with what went wrong and the end of the browser's
// error output.
core::Result<std::string> chromium_page_html(std::string_view url, std::string_view condition,
                                             const ChromiumOptions& options = {});

}  // namespace velmora::test
