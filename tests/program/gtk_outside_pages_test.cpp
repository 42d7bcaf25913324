// Windows of outside pages on a display: the recharge shop and its payment
// pop-up, owned by the windows that opened them, kept off the application's
// own pages, closed by the page itself, and storing their browser data in
// the run's data folder only (gtk_desktop_fixture.hpp: Xvfb and openbox).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program/gtk_desktop_fixture.hpp"
#include "support/time_factor.hpp"
#include "support_net/loopback_http_server.hpp"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
using core::Json;

ScriptedResponse html(std::string body) {
  return ScriptedResponse{.headers = {{"Content-Type", "text/html"}}, .body = std::move(body)};
}

// Every file below `root`, relative to it; none when it does not exist.
std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(root, error)) {
    if (entry.is_regular_file(error)) found.push_back(fs::relative(entry.path(), root).string());
  }
  return found;
}

class GtkOutsidePagesProgram : public GtkDesktopProgram {
 protected:
  void SetUp() override {
    // The shop first tries to become the application's console, then goes
    // on to its own next page.
    shop_.route("GET", "/shop",
                html("<html><body><script>"
                     "location.href = 'velmora://app/index.html?window=credit_recharge';"
                     "setTimeout(() => { location.href = '/shop-kept'; }, 500);"
                     "</script></body></html>"));
    // The page stores what pages store, tries to call a command through
    // its message channel, offers the user a payment link, and closes its
    // window the way the test asks (/close-how): window.close() or the
    // close message.
    shop_.route("GET", "/shop-kept",
                html("<html><body style='margin:0'><script>"
                     "document.cookie = 'shopper=1; max-age=3600';"
                     "localStorage.setItem('basket', 'three credits');"
                     "const channel = window.webkit?.messageHandlers?.velmora;"
                     "if (channel) channel.postMessage(JSON.stringify({type: 'invoke', id: 1, "
                     "command: 'show_note_window', args: {}}));"
                     "fetch('/stored');"
                     "setInterval(() => fetch('/close-how').then(r => r.text()).then(how => {"
                     "  if (how === 'close') window.close();"
                     "  if (how === 'message') channel.postMessage('{\"inspirationRecharge\":\"close-page\"}');"
                     "}), 200);"
                     "</script>"
                     "<a href='/pay' target='_blank' style='position:fixed;left:0;top:0;right:0;bottom:0'>pay</a>"
                     "</body></html>"));
    shop_.route("GET", "/close-how", [this](const RecordedRequest&) {
      const std::lock_guard lock(mutex_);
      return html(close_how_);
    });
    shop_.route("GET", "/stored", html("ok"));
    shop_.route("GET", "/pay", html("<html><body>paying</body></html>"));
    home_.extra["VELMORA_RECHARGE_SHOP_URL"] = shop_.url("/shop");
    GtkDesktopProgram::SetUp();
  }

  bool requested(const std::string& path) const {
    return std::ranges::any_of(shop_.requests(), [&](const RecordedRequest& r) { return r.path == path; });
  }

  std::string recharge_log() const {
    std::ifstream in(home_.data() / "local" / "logs" / "recharge-window.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Whether a window of ours with role `label` is on the display now.
  bool shows_window(const std::string& label) const {
    std::istringstream found(x({"xdotool", "search", "--pid", std::to_string(run_->pid())}));
    for (std::string one; std::getline(found, one);) {
      if (x({"xprop", "-id", one, "WM_WINDOW_ROLE"}).find('"' + label + '"') != std::string::npos) return true;
    }
    return false;
  }


  void close_by(const std::string& how) {
    const std::lock_guard lock(mutex_);
    close_how_ = how;
  }

  // One navigation report of a tab, as the front end hears it.
  static Json navigation(const std::string& tab, const std::string& url, bool loading, bool committed,
                         const Json& error) {
    return Json{{"tab", tab}, {"url", url}, {"loading", loading}, {"committed", committed}, {"error", error}};
  }

  // The two reports of a tab's page loading whole: its start and its commit.
  static std::vector<Json> loaded(const std::string& tab, const std::string& url) {
    return {navigation(tab, url, true, false, nullptr), navigation(tab, url, false, true, nullptr)};
  }

  // What a tab says of a load that failed (a port no page may reach).
  inline static const Json kLoadFailed = "网页加载失败，请重新加载";

  // The id of the test's tab number `number`.
  static std::string numbered_tab(int number) {
    char tab[37];
    std::snprintf(tab, sizeof tab, "00000000-0000-4000-8000-%012d", number);
    return tab;
  }

  // The navigation reports of `tab` heard so far.
  static std::vector<Json> navigations_of(const HeardEvents& events, const std::string& tab) {
    std::vector<Json> mine;
    for (const Json& payload : events.payloads("workbench-browser-navigation")) {
      if (payload["tab"] == tab) mine.push_back(payload);
    }
    return mine;
  }

  // Opens `tab` on `url`, as the front end does.
  BridgeAnswer open_tab(const std::string& tab, const std::string& url) {
    return run_->call("workbench_browser_tab",
                      {{"tab", tab},
                       {"request",
                        {{"operation", "open"},
                         {"url", url},
                         {"bounds", {{"x", 0}, {"y", 0}, {"width", 300}, {"height", 200}}}}}});
  }

  LoopbackHttpServer shop_;
  std::mutex mutex_;
  std::string close_how_ = "stay";
};

TEST_F(GtkOutsidePagesProgram, TheShopStaysOutsideIsOwnedClosesItselfAndStoresInTheDataFolder) {
  const std::string main = window_id("main");
  ASSERT_FALSE(main.empty()) << run_->err();
  // Signed in, the davore stays on top.
  ASSERT_TRUE(run_->call("set_main_login_gate_active", {{"active", false}}).ok);
  ASSERT_TRUE(eventually([&] { return has_state(main, "_NET_WM_STATE_ABOVE"); }));
  const BridgeAnswer opened = run_->call("open_credit_recharge_window");
  ASSERT_TRUE(opened.ok) << opened.error();
  const std::string shop = window_id("credit_recharge");
  ASSERT_FALSE(shop.empty()) << run_->err();

  // The navigation to the application's page was refused: the shop went on
  // to its next page, and no load of the application's page ever started.
  ASSERT_TRUE(eventually([&] { return requested("/stored"); })) << recharge_log();
  EXPECT_EQ(recharge_log().find("host=app"), std::string::npos) << recharge_log();
  // What it posted called nothing.
  EXPECT_FALSE(shows_window("note_1"));

  // The shop is owned by the davore, its payment window by the shop, each a
  // dialog of its owner; each stays on top as its owner does.
  EXPECT_EQ(transient_for(shop), main) << x({"xprop", "-id", shop});
  EXPECT_NE(x({"xprop", "-id", shop, "_NET_WM_WINDOW_TYPE"}).find("_NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return has_state(shop, "_NET_WM_STATE_ABOVE"); })) << x({"xprop", "-id", shop});
  ASSERT_TRUE(eventually([&] { return geometry(shop).viewable; }));
  const Geometry at = geometry(shop);
  ASSERT_TRUE(click_until(shop, 40, at.height / 2, [&] { return shows_window("credit_recharge_payment_1"); }))
      << recharge_log();
  const std::string payment = window_id("credit_recharge_payment_1");
  EXPECT_EQ(transient_for(payment), shop) << x({"xprop", "-id", payment});
  EXPECT_NE(x({"xprop", "-id", payment, "_NET_WM_WINDOW_TYPE"}).find("_NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return has_state(payment, "_NET_WM_STATE_ABOVE"); })) << x({"xprop", "-id", payment});
  ASSERT_TRUE(eventually([&] { return requested("/pay"); }));

  // The page closes its own window, either way: the controlled close takes
  // the payment window with it and tells the davore.
  close_by("close");
  EXPECT_TRUE(eventually([&] { return !shows_window("credit_recharge"); })) << recharge_log();
  EXPECT_TRUE(eventually([&] { return !shows_window("credit_recharge_payment_1"); }));
  const std::string log = recharge_log();
  EXPECT_NE(log.find("window destroyed: credit_recharge\n"), std::string::npos) << log;
  EXPECT_NE(log.find("window destroyed: credit_recharge_payment_1"), std::string::npos) << log;
  EXPECT_TRUE(eventually([&] { return page_text(main).find("credit-recharge-closed") != std::string::npos; }));

  // Behind the sign-in gate the davore is not on top: the shop opened then
  // is still owned by it, and not kept above the other windows.
  ASSERT_TRUE(run_->call("set_main_login_gate_active", {{"active", true}}).ok);
  ASSERT_TRUE(eventually([&] { return !has_state(main, "_NET_WM_STATE_ABOVE"); }));
  close_by("stay");
  ASSERT_TRUE(run_->call("open_credit_recharge_window").ok);
  const std::string again = window_id("credit_recharge");
  ASSERT_FALSE(again.empty()) << run_->err();
  EXPECT_EQ(transient_for(again), main) << x({"xprop", "-id", again});
  ASSERT_TRUE(eventually([&] { return geometry(again).viewable; }));
  EXPECT_FALSE(has_state(again, "_NET_WM_STATE_ABOVE")) << x({"xprop", "-id", again});
  close_by("message");
  const auto closings = [&] {
    const std::string text = recharge_log();
    int count = 0;
    for (auto found = text.find("window destroyed: credit_recharge\n"); found != std::string::npos;
         found = text.find("window destroyed: credit_recharge\n", found + 1)) {
      ++count;
    }
    return count;
  };
  EXPECT_TRUE(eventually([&] { return closings() == 2; })) << recharge_log();
  EXPECT_FALSE(shows_window("credit_recharge"));

  // Once the program has ended, the shop's cookie and storage are in its
  // own folder, and nothing any page stored is outside the data folder.
  EXPECT_EQ(run_->stop().exit_code, 0);
  const std::vector<std::string> shop_data = files_below(home_.data() / "private" / "recharge-webview");
  EXPECT_TRUE(std::ranges::any_of(shop_data, [](const std::string& f) { return f == "cookies.sqlite"; }));
  EXPECT_TRUE(std::ranges::any_of(shop_data, [](const std::string& f) { return f.starts_with("data/"); }));
  for (const fs::path& outside : {home_.home() / "share", home_.home() / "cache", home_.home() / "Downloads"}) {
    std::vector<std::string> stored = files_below(outside);
    // The graphics driver's cache of compiled shaders is no page's data.
    std::erase_if(stored, [](const std::string& f) { return f.starts_with("mesa_shader_cache/"); });
    EXPECT_EQ(stored, std::vector<std::string>{}) << outside;
  }
}

// A workbench tab opened straight on an address nobody answers: the load is
// reported, then its failure with the user's text, as for a tab that had
// shown a page before.
TEST_F(GtkOutsidePagesProgram, ATabOpenedStraightOnARefusedPortReportsTheLoadAndItsFailure) {
  HeardEvents events(*run_);
  ASSERT_TRUE(open_davore_heard_by(events));
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  const std::string tab = "6f1c2b9e-0d4a-4c8e-9a57-3b2f1e8d7c60";
  const BridgeAnswer opened = open_tab(tab, refused);
  ASSERT_TRUE(opened.ok) << opened.error();
  const Json loading = {{"tab", tab}, {"url", refused}, {"loading", true}, {"committed", false}, {"error", nullptr}};
  const Json failed = {
      {"tab", tab}, {"url", refused}, {"loading", false}, {"committed", false}, {"error", "无法连接到网站"}};
  std::vector<Json> heard;
  EXPECT_TRUE(eventually([&] {
    heard = events.payloads("workbench-browser-navigation");
    return heard == std::vector<Json>{loading, failed};
  })) << Json(heard).dump() << run_->err();
}

// A port the page engine never connects to (the discard service's, 9): a
// tab sent there by the front end's open or navigate, or by the site's
// redirect, reports a failed load as for any other address it cannot
// reach, never a silent blank page.
TEST_F(GtkOutsidePagesProgram, EveryWayToARestrictedPortReportsAFailedLoad) {
  const std::string restricted = "http://127.0.0.1:9/";
  const std::string from = shop_.url("/pay");
  const std::string redirect = shop_.url("/to-discard");
  shop_.route("GET", "/to-discard", ScriptedResponse{.status = 302, .headers = {{"Location", restricted}}, .body = ""});
  HeardEvents events(*run_);
  ASSERT_TRUE(open_davore_heard_by(events));
  struct Case {
    const char* how;
    std::string tab;
    std::string opened_on;
    std::optional<std::string> then_navigate;
    std::vector<Json> reports;
  };
  const std::string t1 = "00000000-0000-4000-8000-000000000001";
  const std::string t2 = "00000000-0000-4000-8000-000000000002";
  const std::string t3 = "00000000-0000-4000-8000-000000000003";
  const std::vector<Case> cases = {
      {"opened on it", t1, restricted, std::nullopt,
       {navigation(t1, restricted, true, false, nullptr), navigation(t1, restricted, false, false, kLoadFailed)}},
      {"navigated to it from a page", t2, from, restricted,
       {navigation(t2, from, true, false, nullptr), navigation(t2, from, false, true, nullptr),
        navigation(t2, restricted, true, false, nullptr), navigation(t2, from, false, false, kLoadFailed)}},
      {"redirected to it by the site", t3, redirect, std::nullopt,
       // The start is told with the address the view shows, the redirect's.
       {navigation(t3, restricted, true, false, nullptr), navigation(t3, restricted, false, false, kLoadFailed)}},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.how);
    const auto heard = [&] { return navigations_of(events, one.tab); };
    const BridgeAnswer opened = open_tab(one.tab, one.opened_on);
    ASSERT_TRUE(opened.ok) << opened.error();
    if (one.then_navigate) {
      ASSERT_TRUE(eventually([&] { return heard().size() == 2; })) << Json(heard()).dump();
      const BridgeAnswer sent = run_->call(
          "workbench_browser_tab", {{"tab", one.tab}, {"request", {{"operation", "navigate"}, {"url", *one.then_navigate}}}});
      ASSERT_TRUE(sent.ok) << sent.error();
    }
    EXPECT_TRUE(eventually([&] { return heard() == one.reports; })) << Json(heard()).dump() << run_->err();
  }
}

// A link in a tab's page to a port the page engine never connects to,
// clicked by the user (in the page or in a frame of it) or by the page's own
// script, reports a failed load as
// the front end's navigation there does (the engine drops it without a
// word); a link the tab follows, one that is not the tab's (a new window,
// a modified click, another frame's name) and one whose click the page
// prevented report no failure. The page's own script world sees no
// message handler of the program's.
TEST_F(GtkOutsidePagesProgram, ALinkClickedInATabToARestrictedPortReportsAFailedLoad) {
  const auto page = [](const std::string& links, const std::string& clicks) {
    return html("<html><head><base id='base'></head><body style='margin:0'>" + links +
                "<script>"
                "fetch(typeof window.webkit === 'undefined' ? '/no-handlers' : '/handlers-seen');"
                "const at = (id) => document.getElementById(id);"
                "addEventListener('load', () => setTimeout(() => {" + clicks + "}, 100));"
                "</script></body></html>");
  };
  shop_.route("GET", "/script-clicks-refused",
              page("<a id='to' href='http://127.0.0.1:6000/'>to</a>", "at('to').click();"));
  shop_.route("GET", "/user-clicks-refused",
              page("<a href='http://127.0.0.1:6000/' style='position:fixed;left:0;top:0;right:0;bottom:0'>to</a>",
                   ""));
  shop_.route("GET", "/user-clicks-in-frame",
              page("<iframe src='/links-to-top' style='position:fixed;left:0;top:0;width:100%;height:100%;"
                   "border:0'></iframe>",
                   ""));
  shop_.route("GET", "/links-to-top",
              html("<html><body style='margin:0'><a target='_top' href='http://127.0.0.1:6000/from-frame' "
                   "style='position:fixed;left:0;top:0;right:0;bottom:0'>to</a></body></html>"));
  shop_.route("GET", "/clicks-allowed", page("<a id='to' href='/pay'>to</a>", "at('to').click();"));
  // Each link to 6000 is another's way; the area (to 25) and the last link
  // (to 9, whose page stops the click's way up but not its default) are the
  // tab's own.
  shop_.route("GET", "/clicks-others",
              page("<a id='blank' href='http://127.0.0.1:6000/blank'>a</a>"
                   "<a id='prevented' target='_self' href='http://127.0.0.1:6000/prevented'>b</a>"
                   "<a id='modified' target='_top' href='http://127.0.0.1:6000/modified'>c</a>"
                   "<a id='named' target='elsewhere' href='http://127.0.0.1:6000/named'>d</a>"
                   "<map name='m'><area id='area' target='_parent' shape='rect' coords='0,0,9,9' "
                   "href='http://127.0.0.1:25/'></map><img usemap='#m' width='9' height='9'>"
                   "<a id='last' target='_SELF' href='http://127.0.0.1:9/'>e</a>",
                   "at('base').target = '_blank';"
                   "at('blank').click();"
                   "at('prevented').addEventListener('click', (e) => e.preventDefault());"
                   "at('prevented').click();"
                   "at('modified').dispatchEvent(new MouseEvent('click', "
                   "  { bubbles: true, cancelable: true, ctrlKey: true }));"
                   "at('named').click();"
                   "at('area').click();"
                   "at('last').addEventListener('click', (e) => e.stopPropagation());"
                   "at('last').click();"));
  HeardEvents events(*run_);
  ASSERT_TRUE(open_davore_heard_by(events));
  struct Case {
    const char* how;
    std::string path;
    bool user_clicks;
    // After the page's load and its commit.
    std::vector<std::pair<std::string, bool>> then_failed;  // the address, and whether it failed
  };
  const std::vector<Case> cases = {
      {"the page's script clicks it", "/script-clicks-refused", false, {{"http://127.0.0.1:6000/", true}}},
      {"the user clicks it", "/user-clicks-refused", true, {{"http://127.0.0.1:6000/", true}}},
      {"the user clicks one in a frame, aimed at the top", "/user-clicks-in-frame", true,
       {{"http://127.0.0.1:6000/from-frame", true}}},
      {"a link to an allowed port", "/clicks-allowed", false, {{shop_.url("/pay"), false}}},
      {"links that are not the tab's, then two that are", "/clicks-others", false,
       {{"http://127.0.0.1:25/", true}, {"http://127.0.0.1:9/", true}}},
  };
  int number = 0;
  for (const Case& one : cases) {
    SCOPED_TRACE(one.how);
    const std::string tab = numbered_tab(++number + 100);
    const std::string from = shop_.url(one.path);
    std::vector<Json> reports = loaded(tab, from);
    for (const auto& [to, fails] : one.then_failed) {
      reports.push_back(navigation(tab, to, true, false, nullptr));
      reports.push_back(fails ? navigation(tab, from, false, false, kLoadFailed) : navigation(tab, to, false, true, nullptr));
    }
    const auto heard = [&] { return navigations_of(events, tab); };
    const BridgeAnswer opened = open_tab(tab, from);
    ASSERT_TRUE(opened.ok) << opened.error();
    if (one.user_clicks) {
      ASSERT_TRUE(eventually([&] { return heard().size() == 2; })) << Json(heard()).dump();
      const std::string window = window_id(std::string("workbench-browser-") + tab);
      ASSERT_TRUE(eventually([&] { return !window.empty() && geometry(window).viewable; }));
      EXPECT_TRUE(click_until(window, 60, 60, [&] { return heard().size() > 2; })) << run_->err();
    }
    EXPECT_TRUE(eventually([&] { return heard() == reports; })) << Json(heard()).dump() << run_->err();
    (void)run_->call("workbench_browser_tab", {{"tab", tab}, {"request", {{"operation", "close"}}}});
  }
  EXPECT_TRUE(requested("/no-handlers"));
  EXPECT_FALSE(requested("/handlers-seen"));
}

// A tab's page that sends itself to a port the page engine never connects
// to by its own script (the engine refuses it inside the page process and
// says so on the page's console alone) reports the start and the failed
// load as the front end's navigation there does, and stays: its script goes
// on. A page that only writes the engine's refusal on its console itself
// reports nothing.
TEST_F(GtkOutsidePagesProgram, AScriptsOwnNavigationToARestrictedPortReportsAFailedLoad) {
  const auto page = [](const std::string& name, const std::string& script, const std::string& body = "") {
    return html("<html><body>" + body +
                "<script>"
                "addEventListener('load', () => setTimeout(() => {" + script + "}, 100));"
                "setTimeout(() => fetch('/stayed-" + name + "'), 1500);"
                "</script></body></html>");
  };
  const std::string refused = "http://127.0.0.1:6000/";
  shop_.route("GET", "/sets-href", page("href", "location.href = '" + refused + "href';"));
  shop_.route("GET", "/assigns", page("assign", "location.assign('" + refused + "assign');"));
  shop_.route("GET", "/replaces", page("replace", "location.replace('" + refused + "replace');"));
  shop_.route("GET", "/opens-self", page("open", "window.open('" + refused + "open', '_self');"));
  shop_.route("GET", "/frame-sends-top", page("frame", "", "<iframe src='/sends-top'></iframe>"));
  shop_.route("GET", "/sends-top",
              html("<html><body><script>addEventListener('load', () => setTimeout(() => {"
                   "top.location.href = '" + refused + "frame'; }, 100));</script></body></html>"));
  shop_.route("GET", "/logs-refusal",
              page("logged", "console.error('Not allowed to use restricted network port 6000: " + refused +
                                 "logged');"));
  HeardEvents events(*run_);
  ASSERT_TRUE(open_davore_heard_by(events));
  struct Case {
    const char* how;
    std::string path;
    std::string stayed;               // what the page fetches once it stayed
    std::optional<std::string> goes;  // where it tries to go
  };
  const std::vector<Case> cases = {
      {"location.href", "/sets-href", "/stayed-href", refused + "href"},
      {"location.assign", "/assigns", "/stayed-assign", refused + "assign"},
      {"location.replace", "/replaces", "/stayed-replace", refused + "replace"},
      {"window.open to itself", "/opens-self", "/stayed-open", refused + "open"},
      {"a frame's script sends the top", "/frame-sends-top", "/stayed-frame", refused + "frame"},
      {"the refusal only logged", "/logs-refusal", "/stayed-logged", std::nullopt},
  };
  int number = 0;
  for (const Case& one : cases) {
    SCOPED_TRACE(one.how);
    const std::string tab = numbered_tab(++number + 200);
    const std::string from = shop_.url(one.path);
    std::vector<Json> reports = loaded(tab, from);
    if (one.goes) {
      reports.push_back(navigation(tab, *one.goes, true, false, nullptr));
      reports.push_back(navigation(tab, from, false, false, kLoadFailed));
    }
    const auto heard = [&] { return navigations_of(events, tab); };
    const BridgeAnswer opened = open_tab(tab, from);
    ASSERT_TRUE(opened.ok) << opened.error();
    EXPECT_TRUE(eventually([&] { return heard() == reports; })) << Json(heard()).dump() << run_->err();
    // The page's script goes on well after its try: the page stayed, and
    // nothing more was reported meanwhile.
    EXPECT_TRUE(eventually([&] { return requested(one.stayed); })) << run_->err();
    EXPECT_EQ(heard(), reports) << Json(heard()).dump();
    (void)run_->call("workbench_browser_tab", {{"tab", tab}, {"request", {{"operation", "close"}}}});
  }
}

// Loads to a port the page engine never connects to that are no navigation
// of the tab but the page's own resources (a style's image in its markup,
// or set later by its script) report nothing: the tab showed its page, and
// it stays shown.
TEST_F(GtkOutsidePagesProgram, ARefusedLoadOfThePagesOwnResourceReportsNothing) {
  const auto page = [](const std::string& name, const std::string& script, const std::string& body) {
    return html("<html><body style='margin:0'>" + body +
                "<script>"
                "addEventListener('load', () => setTimeout(() => {" + script + "}, 100));"
                "setTimeout(() => fetch('/stayed-" + name + "'), 1500);"
                "</script></body></html>");
  };
  const std::string refused = "http://127.0.0.1:6000/";
  shop_.route("GET", "/styled", page("styled", "", "<div style='width:50px;height:50px;background-image:url(" +
                                                        refused + "styled)'></div>"));
  shop_.route("GET", "/styled-later",
              page("later", "document.getElementById('box').style.backgroundImage = 'url(" + refused + "later)';",
                   "<div id='box' style='width:50px;height:50px'></div>"));
  shop_.route("GET", "/styled-by-sheet",
              page("sheet", "", "<style>#box { width: 50px; height: 50px; background: url('" + refused +
                                    "sheet') }</style><div id='box'></div>"));
  HeardEvents events(*run_);
  ASSERT_TRUE(open_davore_heard_by(events));
  struct Case {
    const char* how;
    std::string path;
    std::string stayed;  // what the page fetches once the refusal was made
  };
  const std::vector<Case> cases = {
      {"a style image in the markup", "/styled", "/stayed-styled"},
      {"a style image set later", "/styled-later", "/stayed-later"},
      {"a style sheet's image", "/styled-by-sheet", "/stayed-sheet"},
  };
  int number = 0;
  for (const Case& one : cases) {
    SCOPED_TRACE(one.how);
    const std::string tab = numbered_tab(++number + 300);
    const std::string from = shop_.url(one.path);
    const auto heard = [&] { return navigations_of(events, tab); };
    const BridgeAnswer opened = open_tab(tab, from);
    ASSERT_TRUE(opened.ok) << opened.error();
    ASSERT_TRUE(eventually([&] { return requested(one.stayed); })) << run_->err();
    // A report of the refusal would be told by now (a tenth of a second
    // after it, at most); a little more for a loaded machine.
    std::this_thread::sleep_for(scaled(std::chrono::milliseconds(300)));
    EXPECT_EQ(heard(), loaded(tab, from)) << Json(heard()).dump() << run_->err();
    (void)run_->call("workbench_browser_tab", {{"tab", tab}, {"request", {{"operation", "close"}}}});
  }
}

}  // namespace
}  // namespace velmora::test
