// The plug-ins' page scripts in a real browser, on the application as the
// program assembles it: a target=_blank link reaches the opener, and alert,
// confirm and the dialog plug-in's message are the browser's own dialogs.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app_fixture.hpp"
#include "platform/system_services.hpp"
#include "shell/app_bridge_host.hpp"
#include "shell/bridge/web_bridge.hpp"
#include "support/chromium.hpp"
#include "support/process_tree.hpp"

namespace velmora::app::testing {
namespace {

using namespace std::chrono_literals;

// Serves a test application to Chromium through the web bridge, runs a script in its index page
// and checks what comes out: the target the opener received, the dialogs the browser saw and a
// mark left on the page's body. The opener records targets instead of opening them; its list is
// guarded because it is filled and read on different threads.
class WaitingOpener final : public platform::Opener {
 public:
  // Waiting or not, a target is recorded the same.
  core::Result<void> open(platform::MayWait, const std::string& target) override { return start(target); }
  core::Result<void> start(const std::string& target) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(target);
    changed_.notify_all();
    return {};
  }
  // Waits (bounded) for the first target.
  std::optional<std::string> first() {
    // The condition is tested before sleeping, so a target that came earlier is returned at once.
    // After 30 seconds the result is empty and the comparison fails instead of hanging.
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 30s, [&] { return !opened_.empty(); })) return std::nullopt;
    return opened_.front();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> opened_;
};

class PagePluginsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::chromium_path().empty()) GTEST_SKIP() << "Chromium is not installed";
    // Installed before the bridge starts, so no page can reach the application while it has
    // another opener.
    app_.handle().services().set_opener(opener_);
    ASSERT_TRUE(bridge_.start(host_));
  }

  // Members are destroyed in reverse order, so the bridge goes before the host, and the host
  // before the application it refers to.
  TestApp app_{real_registry()};
  std::shared_ptr<WaitingOpener> opener_ = std::make_shared<WaitingOpener>();
  shell::AppBridgeHost host_{app_.app()};
  shell::WebBridge bridge_{velmora::test::process_tree()};
};

TEST_F(PagePluginsTest, ABlankTargetLinkGoesToTheOpener) {
  const std::string click =
      "(() => { const link = document.createElement('a'); link.href = 'https://example.com/help?x=1';"
      " link.target = '_blank'; link.textContent = 'help'; document.body.append(link); link.click();"
      " document.body.dataset.clicked = 'yes'; })()";
  auto html = test::chromium_page_html(bridge_.page_url("main", "index.html"), "document.body.dataset.clicked === 'yes'",
                                       test::with_action(click));
  ASSERT_TRUE(html) << html.error();
  // The mark on the page shows only that the click was made; the target may still be on its way,
  // hence the waiting read.
  EXPECT_EQ(opener_->first(), "https://example.com/help?x=1");
}

TEST_F(PagePluginsTest, AlertConfirmAndMessageAreTheBrowsersDialogs) {
  const std::string ask =
      "(async () => { alert('hello');"
      " const sure = await confirm('sure?');"
      " const asked = await window.__velmora.invoke('plugin:dialog|message', {message: 'again?', buttons: 'OkCancel'});"
      " document.body.dataset.answers = `${sure} ${asked}`; })()";
  for (const bool accept : {true, false}) {
    SCOPED_TRACE(accept);
    std::vector<std::string> dialogs;
    test::ChromiumOptions options = test::with_action(ask);
    options.accept_dialogs = accept;
    options.dialogs = &dialogs;
    // The script sets its answers last. Even "false false" is a non-empty string and so counts as
    // true, which ends the wait in both rounds.
    auto html = test::chromium_page_html(bridge_.page_url("main", "index.html"), "document.body.dataset.answers", options);
    ASSERT_TRUE(html) << html.error();
    const std::string answers = accept ? "true true" : "false false";
    EXPECT_NE(html->find("data-answers=\"" + answers + "\""), std::string::npos) << *html;
    // All three dialogs must appear in this order in both rounds: declining one does not stop the
    // script.
    EXPECT_EQ(dialogs, (std::vector<std::string>{"hello", "sure?", "again?"}));
  }
}

}  // namespace
}  // namespace velmora::app::testing
