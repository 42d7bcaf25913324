/*
 * Covers the shop window, the payment windows it opens and the log they write. Commands from the
 * main window open and close the shop; its page can ask for payment windows through the web view
 * and can close the shop with one exact message. Windows are known by label: payment windows share
 * a prefix followed by a running number, and when the shop goes they go with it and main is told
 * once. The fixture records events and reads the log, so the tests check windows, events and log
 * lines side by side.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "account_test_support.hpp"
#include "cloud_account/recharge_log.hpp"
#include "cloud_account/recharge_windows.hpp"
#include "platform/web_view.hpp"
#include "shell/desktop.hpp"
#include "shell/events.hpp"

namespace velmora::cloud_account {
namespace {

using testing::account_app;

// An app with the davore and a note window, recording every event it emits.
class RechargeWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = account_app(cloud_);
    for (const char* label : {"main", "note_1"}) {
      if (exists(label)) continue;  // the app declares some of its windows itself
      shell::WindowOptions options;
      options.label = label;
      auto created = desktop().create_window(options);
      ASSERT_TRUE(created) << created.error();
    }
    subscription_ = app_->app().events().subscribe_all([this](const shell::EmittedEvent& event) {
      const std::lock_guard lock(mutex_);
      // Stored as target, name and payload in one text, with a star for an event without a target,
      // so tests can compare whole lists.
      events_.push_back(event.target.value_or("*") + " " + event.event + " " + event.payload.dump());
    });
  }

  shell::Desktop& desktop() { return app_->handle().desktop(); }
  bool exists(std::string_view label) { return desktop().window(label).has_value(); }

  std::vector<std::string> events() {
    // Copies the list under the lock that the recording callback takes.
    const std::lock_guard lock(mutex_);
    return events_;
  }

  // The log's messages, time stamps taken off.
  std::vector<std::string> log_messages() {
    std::vector<std::string> messages;
    std::ifstream in(cloud_.logs_dir() / "recharge-window.log");
    // Cuts after the first space. A line without one is kept whole, since npos + 1 is 0, and a log
    // that does not exist gives an empty list.
    for (std::string line; std::getline(in, line);) messages.push_back(line.substr(line.find(' ') + 1));
    return messages;
  }

  // Null when the window has no web view or has one of another type; callers assert on it before
  // use.
  std::shared_ptr<platform::StandInWebView> page(std::string_view label) {
    return std::dynamic_pointer_cast<platform::StandInWebView>(desktop().webview(label));
  }

  // The shop's page opens a payment window (credit_recharge_payment_1).
  void shop_opens_payment() {
    auto shop = page(kRechargeWindowLabel);
    ASSERT_TRUE(shop);
    shop->deliver({platform::WebViewEventKind::NewWindowRequested, "https://pay.example/x", true});
    ASSERT_TRUE(exists("credit_recharge_payment_1"));
  }

  // Members are destroyed in reverse order: the subscription goes before the list and mutex its
  // callback uses, and the app before the cloud it talks to.
  test::FakeCloud cloud_;
  std::unique_ptr<test::TestApp> app_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  shell::Subscription subscription_;
};

// The note window may call commands, but these two look at the calling window's label. The refusal
// comes before any window is made or log line written.
TEST_F(RechargeWindows, OnlyTheDavoreOpensOrClosesThem) {
  EXPECT_EQ(app_->call_trusted("open_credit_recharge_window", core::Json::object(), "note_1").error(),
            "充值只能从客户端主窗口打开。");
  EXPECT_EQ(app_->call_trusted("close_credit_recharge_window", core::Json::object(), "note_1").error(),
            "充值窗口只能由客户端关闭。");
  EXPECT_FALSE(exists(kRechargeWindowLabel));
  EXPECT_TRUE(log_messages().empty());
}

TEST_F(RechargeWindows, ShopPagesReachNoCommand) {
  app_->call_ok("open_credit_recharge_window");
  // The call carries the shop's own label and a remote origin, as a call from its page would.
  const auto origin = context::CallOrigin::remote(std::string(kDefaultRechargeShopUrl));
  for (const char* command : {"get_cloud_account", "close_credit_recharge_window", "open_credit_recharge_window"}) {
    const test::Answer answer = app_->call(command, core::Json::object(), std::string(kRechargeWindowLabel), origin);
    EXPECT_FALSE(answer.ok) << command;
    // Nobody is signed in, so this error would mean that get_cloud_account had run and looked for
    // a session. The call has to be turned away before that.
    EXPECT_EQ(answer.error().find("cloud_account_required"), std::string::npos) << answer.error();
  }
  EXPECT_TRUE(exists(kRechargeWindowLabel));
  EXPECT_EQ(cloud_.request_count(), 0u);
}

// The second call finds the window by its label, restores it from minimised and focuses it. A
// rebuild would lose the page the user is on.
TEST_F(RechargeWindows, OpeningTwiceBuildsOneShopWindow) {
  app_->call_ok("open_credit_recharge_window");
  desktop().window(kRechargeWindowLabel)->minimize();
  app_->call_ok("open_credit_recharge_window");

  EXPECT_EQ(log_messages(), std::vector<std::string>({"opening shop"}));
  auto state = desktop().window(kRechargeWindowLabel)->state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->title, "积分充值");
  EXPECT_EQ(state->url, kDefaultRechargeShopUrl);
  EXPECT_TRUE(state->visible);
  EXPECT_FALSE(state->minimized);
  EXPECT_TRUE(state->focused);
  int created = 0;
  for (const auto& entry : desktop().journal().entries()) {
    // The comparison adds 1 for each creation of the shop window, which also catches one that was
    // destroyed and built again.
    created += entry.operation == "create" && entry.label == kRechargeWindowLabel;
  }
  EXPECT_EQ(created, 1);
}

TEST_F(RechargeWindows, ShopFollowsTheDavoresStayOnTop) {
  // Set before the shop opens, because the setting is taken over while the window is being built.
  // Without it the shop would open behind a main window that stays on top.
  ASSERT_TRUE(desktop().window("main")->set_always_on_top(true));
  app_->call_ok("open_credit_recharge_window");
  ASSERT_TRUE(open_recharge_payment_window(app_->handle(), "https://pay.example", {}));
  for (const char* label : {"credit_recharge", "credit_recharge_payment_1"}) {
    auto state = desktop().window(label)->state();
    ASSERT_TRUE(state) << label;
    EXPECT_TRUE(state->always_on_top) << label;
    EXPECT_EQ(state->min_size, kRechargeWindowMinSize) << label;
  }
}

TEST_F(RechargeWindows, ShopWindowGoingTakesPaymentWindowsAndTellsMainOnce) {
  app_->call_ok("open_credit_recharge_window");
  ASSERT_TRUE(open_recharge_payment_window(app_->handle(), "https://pay.example/checkout", {}));
  ASSERT_TRUE(open_recharge_payment_window(app_->handle(), "about:blank", {}));
  shell::WindowOptions unrelated;
  // Shares the start of the label but not the "payment_" part, so it must survive.
  unrelated.label = "credit_recharge_other";
  ASSERT_TRUE(desktop().create_window(unrelated));
  ASSERT_TRUE(exists("credit_recharge_payment_1"));
  ASSERT_TRUE(exists("credit_recharge_payment_2"));
  EXPECT_EQ(desktop().window("credit_recharge_payment_1")->state()->title, "充值支付");

  // The user closes the shop window; the close command is not involved.
  ASSERT_TRUE(desktop().window(kRechargeWindowLabel)->destroy());
  EXPECT_FALSE(exists("credit_recharge_payment_1"));
  EXPECT_FALSE(exists("credit_recharge_payment_2"));
  EXPECT_TRUE(exists("credit_recharge_other"));
  EXPECT_TRUE(exists("main"));
  // Three windows went, yet main hears of it once, with a null payload.
  EXPECT_EQ(events(), std::vector<std::string>({"main credit-recharge-closed null"}));
  // Each line is looked up on its own, which leaves the order of destruction open. An about:blank
  // popup has no host and is logged under its address.
  const auto messages = log_messages();
  for (const char* expected : {"payment popup host=pay.example", "payment popup host=about:blank",
                               "window destroyed: credit_recharge", "window destroyed: credit_recharge_payment_1",
                               "window destroyed: credit_recharge_payment_2"}) {
    EXPECT_NE(std::ranges::find(messages, expected), messages.end()) << expected;
  }
}

TEST_F(RechargeWindows, PaymentWindowGoingAloneLeavesTheRest) {
  app_->call_ok("open_credit_recharge_window");
  ASSERT_TRUE(open_recharge_payment_window(app_->handle(), "https://pay.example/a", {}));
  ASSERT_TRUE(open_recharge_payment_window(app_->handle(), "https://pay.example/b", {}));
  ASSERT_TRUE(desktop().window("credit_recharge_payment_1")->destroy());
  EXPECT_TRUE(exists(kRechargeWindowLabel));
  EXPECT_TRUE(exists("credit_recharge_payment_2"));
  // Only the loss of the shop is reported to main; a payment window ending is ordinary.
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(log_messages().back(), "window destroyed: credit_recharge_payment_1");
}

TEST_F(RechargeWindows, CloseCommandWithoutShopClosesLeftoverPaymentWindows) {
  // Payment windows without a shop. The prefix alone is enough to count as one, even with no
  // number after it, while "credit_recharge_x" lacks the prefix and stays.
  for (const char* label : {"credit_recharge_payment_", "credit_recharge_payment_7", "credit_recharge_x"}) {
    shell::WindowOptions options;
    options.label = label;
    ASSERT_TRUE(desktop().create_window(options));
  }
  app_->call_ok("close_credit_recharge_window");
  EXPECT_FALSE(exists("credit_recharge_payment_"));
  EXPECT_FALSE(exists("credit_recharge_payment_7"));
  EXPECT_TRUE(exists("credit_recharge_x"));
  // There was no shop to close, so main is not told that one closed.
  EXPECT_TRUE(events().empty());
}

TEST_F(RechargeWindows, CloseCommandDestroysTheShopAndItsPayments) {
  app_->call_ok("open_credit_recharge_window");
  ASSERT_TRUE(open_recharge_payment_window(app_->handle(), "https://pay.example/a", {}));
  app_->call_ok("close_credit_recharge_window");
  EXPECT_FALSE(exists(kRechargeWindowLabel));
  EXPECT_FALSE(exists("credit_recharge_payment_1"));
  // One event here as well: the command and the window's destruction must not both report it.
  EXPECT_EQ(events(), std::vector<std::string>({"main credit-recharge-closed null"}));
}

TEST_F(RechargeWindows, PopupsOutsideTheWebAreRefusedAndUseNoNumber) {
  // Web addresses and the exact text about:blank are accepted, so about:srcdoc and about:blank
  // with a fragment fail although their scheme is the same.
  for (const char* refused : {"mailto:a@b.c", "tel:123", "file:///etc/passwd", "data:text/html,x", "about:srcdoc",
                              "about:blank#x", "javascript:alert(1)"}) {
    EXPECT_FALSE(open_recharge_payment_window(app_->handle(), refused, {})) << refused;
  }
  ASSERT_TRUE(open_recharge_payment_window(app_->handle(), "HTTPS://Pay.Example:8443/x", {}));
  // Seven refusals came first and the window still gets number 1.
  EXPECT_TRUE(exists("credit_recharge_payment_1"));
  const auto messages = log_messages();
  // The log has one line per attempt in order: entries 0 to 6 are the refusals, 5 being
  // about:blank#x, and 7 is the window that opened. Only the scheme of a refused address is
  // logged. For the accepted one the host is in lower case, without port or path.
  EXPECT_EQ(messages.front(), "blocked popup scheme=mailto");
  EXPECT_EQ(messages.at(1), "blocked popup scheme=tel");
  EXPECT_EQ(messages.at(5), "blocked popup scheme=about");
  EXPECT_EQ(messages.at(7), "payment popup host=pay.example");
}

// A page that opens pop-ups in a loop gets a few payment windows at a time;
// the rest are refused without a number, said once for each run of
// refusals, and a window that goes makes room for one more.
TEST_F(RechargeWindows, AFewPaymentWindowsAtATimeTheRestRefusedAndSaidOnce) {
  app_->call_ok("open_credit_recharge_window");
  for (std::size_t opened = 1; opened <= kMostPaymentWindows; ++opened) {
    ASSERT_TRUE(open_recharge_payment_window(app_->handle(), "https://pay.example/" + std::to_string(opened), {}));
  }
  for (int refused = 0; refused < 5; ++refused) {
    EXPECT_FALSE(open_recharge_payment_window(app_->handle(), "https://pay.example/more", {}));
  }
  ASSERT_TRUE(desktop().window("credit_recharge_payment_2")->destroy());
  ASSERT_TRUE(open_recharge_payment_window(app_->handle(), "https://pay.example/again", {}));
  // Follows from a limit of 3: the first windows took 1 to 3 and the next takes 4, not the freed
  // 2. A change to kMostPaymentWindows changes this label.
  EXPECT_TRUE(exists("credit_recharge_payment_4"));  // the refused ones used no number
  EXPECT_FALSE(open_recharge_payment_window(app_->handle(), "https://pay.example/more", {}));

  const auto messages = log_messages();
  const std::string blocked = "blocked popup: " + std::to_string(kMostPaymentWindows) + " payment windows are open";
  // Five refusals in a row write one line. The window opened after them ends that run, so the last
  // refusal writes a second.
  EXPECT_EQ(std::ranges::count(messages, blocked), 2) << ::testing::PrintToString(messages);
  // The first windows up to the limit plus the one opened after the gap: 3 + 1 = 4 lines.
  EXPECT_EQ(std::ranges::count_if(messages, [](const std::string& m) { return m.starts_with("payment popup host="); }),
            static_cast<long>(kMostPaymentWindows) + 1);
  EXPECT_TRUE(events().empty());
}

TEST_F(RechargeWindows, FailedPaymentWindowUsesItsNumberAndTellsMain) {
  // The failure is tied to the first label, so the second attempt succeeds under number 2. Unlike
  // a refused popup, a failed one has used up its number.
  desktop().failures().fail("create", "window system busy", "credit_recharge_payment_1");
  EXPECT_FALSE(open_recharge_payment_window(app_->handle(), "https://pay.example", {}));
  ASSERT_TRUE(open_recharge_payment_window(app_->handle(), "https://pay.example", {}));
  EXPECT_TRUE(exists("credit_recharge_payment_2"));
  // Main gets a text for the user as a JSON string, hence the inner quotes; the system's own
  // reason goes to the log.
  EXPECT_EQ(events(), std::vector<std::string>({R"(main credit-recharge-error "支付窗口打开失败，请再次点击立即跳转。")"}));
  const auto messages = log_messages();
  EXPECT_NE(std::ranges::find(messages, "payment popup failed: window system busy"), messages.end());
}

// By the time show or focus fails, the window already exists. Left in place, it would be found by
// the next call and taken for a working shop.
TEST_F(RechargeWindows, HalfBuiltWindowIsDestroyed) {
  for (const char* step : {"show", "focus"}) {
    desktop().failures().fail(step, "no monitor", std::string(kRechargeWindowLabel));
    EXPECT_EQ(app_->call_error("open_credit_recharge_window"), "no monitor") << step;
    EXPECT_FALSE(exists(kRechargeWindowLabel)) << step;
    // Without this the failed show would still be set in the second round, which would then never
    // reach focus.
    desktop().failures().clear_all();
  }
}

// A window system that places windows itself does not centre the shop: it
// is shown all the same, and the command answers that it was not centred.
// A payment window opens in the same case.
TEST_F(RechargeWindows, AWindowNotCentredIsShownAndAnswered) {
  const std::string refused = "the compositor places it itself";
  // Centring is the one step whose failure does not destroy the window: the caller gets the error
  // and the window stays.
  desktop().failures().fail("center", refused, std::string(kRechargeWindowLabel));
  EXPECT_EQ(app_->call_error("open_credit_recharge_window"), refused);
  EXPECT_TRUE(exists(kRechargeWindowLabel));
  desktop().failures().fail("center", refused, "credit_recharge_payment_1");
  // A payment window answers success in the same case, and main gets no error event.
  EXPECT_TRUE(open_recharge_payment_window(app_->handle(), "https://pay.example", {}));
  EXPECT_TRUE(exists("credit_recharge_payment_1"));
  EXPECT_TRUE(events().empty());
}

TEST_F(RechargeWindows, PageMessagesAndLoadsOfTheShop) {
  app_->call_ok("open_credit_recharge_window");
  auto shop = page(kRechargeWindowLabel);
  ASSERT_TRUE(shop);
  // The log keeps the host and leaves out the path and query, which can hold details of an order.
  shop->deliver({platform::WebViewEventKind::NavigationStarting, "https://shop.example/p?q=1", true});
  shop->deliver({platform::WebViewEventKind::NavigationCompleted, "about:blank", true});
  shop->deliver({platform::WebViewEventKind::NewWindowRequested, "https://pay.example/x", true});
  EXPECT_TRUE(exists("credit_recharge_payment_1"));

  // The message is compared as exact text, not parsed: the first two mean the same JSON as the
  // real one but have extra spaces, so they are ignored.
  for (const char* ignored : {R"({"inspirationRecharge": "close-page"})", R"({ "inspirationRecharge":"close-page"})",
                              R"({"inspirationRecharge":"close"})", "close-page"}) {
    handle_recharge_page_message(app_->handle(), kRechargeWindowLabel, ignored);
    EXPECT_TRUE(exists(kRechargeWindowLabel)) << ignored;
  }
  // The page's own message arrives through the shell; only the text form closes the shop.
  auto& desktop = app_->handle().desktop();
  ASSERT_TRUE(desktop.deliver_page_message(kRechargeWindowLabel, core::Json{{"inspirationRecharge", "close-page"}}));
  EXPECT_TRUE(exists(kRechargeWindowLabel));
  // A JSON string that holds the exact text closes the shop; the object sent just before, with the
  // same content, did not.
  ASSERT_TRUE(desktop.deliver_page_message(kRechargeWindowLabel,
                                           core::Json(std::string(R"({"inspirationRecharge":"close-page"})"))));
  EXPECT_FALSE(exists(kRechargeWindowLabel));
  EXPECT_FALSE(exists("credit_recharge_payment_1"));

  const auto messages = log_messages();
  EXPECT_NE(std::ranges::find(messages, "page Started window=credit_recharge host=shop.example"), messages.end());
  EXPECT_NE(std::ranges::find(messages, "page Finished window=credit_recharge host=about:blank"), messages.end());
}

// The shop and its payment windows stay on web addresses: a page the shop
// built itself (blob:, data:) is never shown in them.
TEST_F(RechargeWindows, ShopWindowsNavigateToWebAddressesOnly) {
  app_->call_ok("open_credit_recharge_window");
  shop_opens_payment();
  // Both kinds of window are tried, since each is built with its own navigation rule to keep.
  for (const std::string_view label :
       {std::string_view(kRechargeWindowLabel), std::string_view("credit_recharge_payment_1")}) {
    auto window = page(label);
    ASSERT_TRUE(window) << label;
    // Plain http and a local address are allowed; the rule is about the scheme, not the host.
    for (const char* allowed : {"https://shop.example/next", "http://127.0.0.1:8080/pay", "about:blank"}) {
      EXPECT_TRUE(window->navigate(allowed)) << label << " " << allowed;
    }
    // The blob address has an https address inside it, so a search for "https" would let it
    // through.
    for (const char* refused : {"blob:https://shop.example/0f1e2d3c", "data:text/html,<p>paid</p>", "about:srcdoc",
                                "file:///etc/passwd", "velmora://app/index.html", "javascript:alert(1)"}) {
      EXPECT_FALSE(window->navigate(refused)) << label << " " << refused;
    }
  }
}

// Sizes are logical, so the monitor is first divided by its scale: 2560x1440 at 2.0 counts as
// 1280x720 and gives the same 1000x624. A large monitor stops at 1000x740. A small one stops at
// 420x480, even though the window is then wider than the 400 of the monitor.
TEST(RechargeWindowRules, WindowSizeFollowsTheMonitor) {
  const struct {
    shell::PhysicalSize monitor;
    double scale;
    shell::LogicalSize size;
  } cases[] = {
      {{1280, 720}, 1.0, {1000, 624}},
      {{1920, 1080}, 1.0, {1000, 740}},
      {{400, 500}, 1.0, {420, 480}},
      {{2560, 1440}, 2.0, {1000, 624}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recharge_window_size(c.monitor, c.scale), c.size) << c.monitor.width << "x" << c.monitor.height;
  }
}

// The time is given in milliseconds. A whole second has no fraction at all; 120 ms is written as
// .120, with three digits and its last zero kept.
TEST(RechargeWindowRules, LogTimesCarryAsManyFractionDigitsAsNeeded) {
  EXPECT_EQ(recharge_log_time(1'797'000'000'000), "2026-12-11T14:40:00+00:00");
  EXPECT_EQ(recharge_log_time(1'797'000'000'120), "2026-12-11T14:40:00.120+00:00");
}

}  // namespace
}  // namespace velmora::cloud_account
