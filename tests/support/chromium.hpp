#pragma once
// Headless Chromium for end-to-end tests. A page is loaded in a browser
// context of its own (as apart from other pages as a fresh profile; the
// browser itself is started once per test process), and the test waits for a condition of its own on the
// page, checked at load and again on every change of the DOM, so nothing
// sleeps and nothing depends on how fast the page's requests or socket are.
// The browser is driven over the DevTools protocol on a pipe: no port.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velmora::test {

// $VELMORA_CHROMIUM when set, else /usr/bin/chromium; empty when that file
// is not executable. Tests skip when it is empty.
std::string chromium_path();

struct ChromiumOptions {
  // A safety net for a page whose condition never holds or a browser that
  // hangs; a passing test never reaches it.
  std::chrono::seconds timeout{60};
  // A page loaded first in the same browser context (its cookies stay for
  // `url`, as they would for a user who opened it earlier); empty for none.
  std::string first_url;
  // JavaScript run in the page once it has loaded, before the wait: the
  // test's own action (fill and submit the call form, open a dialog, ...).
  std::string action;
  // Dialogs (alert, confirm, prompt) are answered at once: accepted, or
  // dismissed when false. Their messages are added to `dialogs` when given.
  bool accept_dialogs = true;
  std::vector<std::string>* dialogs = nullptr;
};

// Loads `url`, waits until the JavaScript expression `condition` is true in
// the page and returns the page's HTML (document.documentElement.outerHTML)
// at that moment. Fails with what went wrong and the end of the browser's
// error output.
// Options with `action` set, the rest as they come.
inline ChromiumOptions with_action(std::string action) {
  ChromiumOptions options;
  options.action = std::move(action);
  return options;
}

// The action that makes a page of the front end call `command` with the
// JSON text `args_json` through its call form; the outcome shows in
// <pre id="answer"> with data-state "resolved" or "rejected".
std::string page_call_action(std::string_view command, std::string_view args_json);

core::Result<std::string> chromium_page_html(std::string_view url, std::string_view condition,
                                             const ChromiumOptions& options = {});

// A browser of its own with one unpacked extension loaded, in the new
// headless mode (the only one where extensions run). Its pages open one at a
// time in the default profile, where the extension's service worker and
// content scripts live, and the extension stays running between them. The
// browser and its profile go when this does.
class ChromiumWithExtension {
 public:
  static core::Result<std::unique_ptr<ChromiumWithExtension>> start(const std::filesystem::path& extension);
  ~ChromiumWithExtension();
  ChromiumWithExtension(const ChromiumWithExtension&) = delete;
  ChromiumWithExtension& operator=(const ChromiumWithExtension&) = delete;

  // As chromium_page_html, in this browser.
  core::Result<std::string> page_html(std::string_view url, std::string_view condition,
                                      const ChromiumOptions& options = {});

 private:
  struct Running;
  explicit ChromiumWithExtension(std::unique_ptr<Running> running);
  std::unique_ptr<Running> running_;
};

}  // namespace velmora::test
