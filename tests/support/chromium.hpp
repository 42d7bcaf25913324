#pragma once
// Headless Chromium for end-to-end tests: load one page in a fresh profile,
// let it settle and return its DOM as serialised text. Virtual time waits for
// the page's own requests (fetch, scripts), so no test sleeps.
#include <chrono>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::test {

// $VELMORA_CHROMIUM when set, else /usr/bin/chromium; empty when that file
// is not an executable. Tests skip when it is empty.
std::string chromium_path();

struct ChromiumOptions {
  // Virtual time the page may use after loading; real time passes only
  // while the page waits for the network.
  std::chrono::milliseconds virtual_time_budget{10'000};
  // A safety net for a browser that hangs; a passing run never reaches it.
  std::chrono::seconds hard_timeout{90};
};

// Runs the browser once on `url` and returns what --dump-dom printed.
// Fails with the browser's exit status and the end of its error output.
core::Result<std::string> chromium_dump_dom(std::string_view url, const ChromiumOptions& options = {});

}  // namespace velmora::test
