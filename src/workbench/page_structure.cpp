/*
 * Fetches a tab's page layout by starting a script in its web view and blocking the caller until
 * an answer, a dropped sender or the time limit. The sender of a one-shot channel travels through
 * with_webview into read_page_structure and on into the script's callback. The address is compared
 * before the script starts and again on its result, as the page can change in between.
 */
#include "workbench/page_structure.hpp"

#include "platform/web_view.hpp"
#include "shell/app_handle.hpp"
#include "shell/desktop.hpp"
#include "shell/one_shot.hpp"
#include "shell/window.hpp"
#include "workbench/browser_tabs.hpp"
#include "workbench/browser_url.hpp"

namespace velmora::workbench {
namespace {

using Reply = shell::OneShot<core::Result<std::string>>;

// On the loop, with the tab's web view: the checks, then the script's start
// in the tab's own page, whose value alone answers. Every failure is
// answered on `reply`.
void read_page_structure(const shell::Window& window, platform::WebViewController& controller,
                         const std::string& expected, Reply::Sender reply) {
  auto visible = window.is_visible();
  if (!visible) return (void)reply.send(core::fail(std::move(visible.error())));
  if (!*visible) return (void)reply.send(core::fail(std::string("请先打开并显示目标网页")));
  auto web_view = controller.core_web_view();
  std::optional<core::Url> page;
  if (web_view && *web_view) page = current_page_url(**web_view);
  // A missing web view, an unreadable address and a different page all end here with the same
  // text. Passing this check also proves that `web_view` holds an object, which the
  // evaluate_script call relies on.
  if (!page || page->href() != expected) return (void)reply.send(core::fail(std::string(kPageChangedText)));
  // Shared because both the script's callback and the failed-start path below need the sender.
  auto answer = std::make_shared<Reply::Sender>(std::move(reply));
  auto started = (*web_view)->evaluate_script(std::string(kLayoutScript),
                                              [answer](std::expected<std::string, std::string> result) {
                                                if (!result) return (void)answer->send(core::fail(std::move(result.error())));
                                                (void)answer->send(std::move(*result));
                                              });
  if (!started) (void)answer->send(core::fail(platform::web_view_error_text(started.error())));
}

}  // namespace

core::Result<std::string> workbench_browser_page_structure(const shell::AppHandle& app, const shell::Window& caller,
                                                           const std::string& tab, const std::string& url) {
  VELMORA_TRY(check_tab_call(caller, tab));
  auto expected = validate_browser_url(url);
  VELMORA_TRY(expected);
  // Comparisons use the serialised form, so a spelling that parses to the same address still
  // matches.
  const std::string expected_url = expected->href();
  const std::string label = tab_label(tab);
  auto& desktop = app.desktop();
  auto window = desktop.window(label);
  if (!window) return core::fail(std::string(kTabClosedText));
  VELMORA_TRY(window->native_handle());

  auto channel = Reply::make();
  auto& receiver = channel.second;
  receiver.start_timer(app.runtime(), kPageStructureWait);  // counted from the hand-over
  // The sender is moved out, so none stays behind here; if it is dropped unsent, the wait ends as
  // closed and not by the timer.
  auto handed = desktop.with_webview(label, [&](platform::WebViewController& controller) {
    read_page_structure(*window, controller, expected_url, std::move(channel.first));
  });
  VELMORA_TRY(handed);
  auto received = receiver.wait();
  switch (received.end) {
    case shell::OneShotEnd::timed_out: return core::fail(std::string("读取网页结构超时"));
    case shell::OneShotEnd::closed:
      return core::fail(std::string("无法读取当前浏览器标签，请确认网页可见并已加载"));
    case shell::OneShotEnd::value: break;
  }
  // Two layers: the channel delivered a value, and that value may itself be the script's error,
  // which returns here.
  VELMORA_TRY(*received.value);
  // The page may have moved on while the script ran.
  return finish_page_structure(**received.value, expected_url);
}

}  // namespace velmora::workbench
