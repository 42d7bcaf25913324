// velmora on sway, a wlroots compositor that offers the layer shell, run
// headless. Without XWayland, so that GDK opens Wayland: the desktop pet is
// a layer surface that never takes the keyboard, and keys typed into
// another program's window (dnd_peer keys, typed with wtype) stay there.
// With its XWayland: the shop windows are owned dialogs, which sway floats,
// and the pet is an X window no window manager gets, which sway neither
// manages nor focuses.
// What sway shows is read from its own tree (swaymsg -t get_tree), the X
// windows with the X tools.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.hpp"
#include "pet/pet_activity.hpp"
#include "program/gtk_desktop_fixture.hpp"
#include "support_net/loopback_http_server.hpp"

namespace velmora::test {
namespace {

using core::Json;

// The first node of sway's tree (depth first) that `matches` holds for.
const Json* find_node(const Json& node, const std::function<bool(const Json&)>& matches) {
  if (matches(node)) return &node;
  for (const char* children : {"nodes", "floating_nodes"}) {
    if (!node.contains(children)) continue;
    for (const Json& child : node[children]) {
      if (const Json* found = find_node(child, matches)) return found;
    }
  }
  return nullptr;
}

class SwaySessionProgram : public ::testing::Test {
 protected:
  void SetUp() override { start(false); }

  // sway, with its lazy XWayland when `xwayland` (its X display is the one
  // sway gives the programs it starts), then velmora on it with `extra`.
  void start(bool xwayland, EnvChanges extra = {}) {
    if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no sandboxes here for WebKit: " << *reason;
    for (const char* tool : {"sway", "swaymsg", "wtype", "unshare", "Xwayland", "xdotool", "xprop"}) {
      if (find_program(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    }
    runtime_ = home_.home() / "run";
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    const auto config = home_.home() / "sway-config";
    x_display_file_ = home_.home() / "x-display";
    if (xwayland) {
      std::ofstream(config) << "exec printenv DISPLAY > " << x_display_file_.string() << "\n";
    } else {
      std::ofstream(config) << "xwayland disable\n";
    }
    // --debug: sway logs each layer surface it is asked for.
    std::vector<std::string> argv{find_program("sway"), "--debug", "--config", config.string()};
    // sway refuses to run where it could take root back (it drops its
    // privileges for good first): as root, it runs as an ordinary user in
    // a user namespace of its own.
    if (::geteuid() == 0) {
      argv.insert(argv.begin(), {find_program("unshare"), "--user", "--map-user=1000", "--map-group=1000"});
    }
    // Its log goes to a file: nobody reads a pipe while the test runs, and
    // a full one would hold sway up.
    log_ = home_.home() / "sway.log";
    argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", log_.string()});
    sway_ = std::make_unique<BackgroundProcess>(
        argv, EnvChanges{{"XDG_RUNTIME_DIR", runtime_.string()},
                         {"WLR_BACKENDS", "headless"},
                         {"WLR_LIBINPUT_NO_DEVICES", "1"},
                         {"WAYLAND_DISPLAY", std::nullopt},
                         {"DISPLAY", std::nullopt},
                         {"SWAYSOCK", std::nullopt}});
    if (!eventually([&] { return find_sockets(); })) {
      GTEST_SKIP() << "sway does not start headless here: " << sway_log();
    }
    // As sway gives the programs of its session: where its IPC is.
    home_.extra["WAYLAND_DISPLAY"] = display_;
    home_.extra["SWAYSOCK"] = ipc_;
    home_.extra["DISPLAY"] = std::nullopt;
    if (xwayland) {
      ASSERT_TRUE(eventually([&] {
        std::ifstream in(x_display_file_);
        std::getline(in, x_display_);
        return !x_display_.empty();
      })) << sway_log();
      home_.extra["DISPLAY"] = x_display_;
    }
    for (const auto& [name, value] : extra) home_.extra[name] = value;
    run_ = home_.start();
    ASSERT_TRUE(run_->running());
  }

  void TearDown() override {
    if (run_ && run_->running()) {
      EXPECT_EQ(run_->stop().exit_code, 0);
    }
  }

  // sway's Wayland socket and its IPC socket in the runtime folder, once
  // both are there.
  bool find_sockets() {
    for (const auto& entry : std::filesystem::directory_iterator(runtime_)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_socket()) continue;
      if (name.starts_with("wayland-")) display_ = name;
      if (name.starts_with("sway-ipc.")) ipc_ = entry.path().string();
    }
    return !display_.empty() && !ipc_.empty();
  }

  std::string sway_log() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  EnvChanges session_env() const {
    return {{"XDG_RUNTIME_DIR", runtime_.string()}, {"WAYLAND_DISPLAY", display_}, {"DISPLAY", std::nullopt}};
  }

  // Asks sway to carry out `command` (its command language).
  void sway_command(const std::string& command) const {
    const ProcessResult done = run_process({find_program("swaymsg"), "--socket", ipc_, command});
    ASSERT_EQ(done.exit_code, 0) << command << ": " << done.out << done.err;
  }

  Json tree() const {
    const ProcessResult got = run_process({find_program("swaymsg"), "--socket", ipc_, "--raw", "-t", "get_tree"});
    return Json::parse(got.out, nullptr, false);
  }

  // The name of the window sway has the keyboard focus on; "" for none.
  std::string focused() const {
    const Json all = tree();
    const Json* node = find_node(all, [](const Json& one) {
      const std::string kind = one.value("type", "");
      return one.value("focused", false) && (kind == "con" || kind == "floating_con");
    });
    return node ? node->value("name", "") : "";
  }

  bool shows_window(const std::string& name) const {
    const Json all = tree();
    return find_node(all, [&](const Json& one) { return one.value("name", "") == name; }) != nullptr;
  }

  // Types `text` with a keyboard of wtype's own, which sway gives to the
  // focused window. The first key of a new keyboard may come before its
  // keymap and be lost: a space goes first.
  void type(const std::string& text) const {
    (void)run_process({find_program("wtype"), " " + text}, session_env());
  }

  // The other program the user types in (a native Wayland client), once
  // it has the focus.
  void start_typing_peer() {
    EnvChanges peer_env = session_env();
    peer_env["GDK_BACKEND"] = "wayland";
    peer_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{DND_PEER_PROGRAM, "keys"}, peer_env);
    ASSERT_EQ(peer_->read_line(), "ready") << peer_->err();
    ASSERT_TRUE(eventually([&] { return focused() == "dnd-peer-keys"; })) << tree().dump();
  }

  // Whether the peer's text comes to end with `end` within a generous
  // while; what it last said otherwise is in `said_`.
  bool peer_text_ends_with(const std::string& end, std::chrono::seconds within = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto line = peer_->read_line(std::chrono::seconds(1));
      if (!line) continue;
      said_ = *line;
      if (said_.starts_with("typed ") && said_.ends_with(end)) return true;
    }
    return false;
  }

  // A keyboard new to the seat may lose what it types before the focused
  // client has taken its keymap (now and then under load): the first word,
  // given `copies` times, is typed until the peer has it, and the copies
  // left are typed too (into the peer, after it), so that the words after
  // them come in their order.
  bool first_word_reaches_peer(const std::function<bool()>& type_next_word, int copies) {
    for (int typed = 1; typed <= copies; ++typed) {
      if (!type_next_word()) return false;
      if (!peer_text_ends_with("before", std::chrono::seconds(typed == copies ? 30 : 5))) continue;
      for (; typed < copies; ++typed) {
        if (!type_next_word() || !peer_text_ends_with("before")) return false;
      }
      return true;
    }
    return false;
  }

  ProgramHome home_;
  std::filesystem::path runtime_;
  std::filesystem::path log_;
  std::filesystem::path x_display_file_;
  std::string x_display_;
  std::string display_;
  std::string ipc_;
  std::unique_ptr<BackgroundProcess> sway_;
  std::unique_ptr<BackgroundProcess> peer_;
  std::unique_ptr<VelmoraRun> run_;
  std::string said_;
};

// The user types in another program's window while the pet shows: the pet
// is a layer surface in the work area's bottom-right corner (sway's log
// says what it was asked for) and no window of sway's, the other window
// keeps the focus, and every key reaches it.
TEST_F(SwaySessionProgram, ThePetTakesNoKeysFromTheWindowTheUserTypesIn) {
  start_typing_peer();
  if (HasFatalFailure()) return;
  type("before");
  ASSERT_TRUE(peer_text_ends_with("before")) << said_ << peer_->err();

  const BridgeAnswer shown =
      run_->call("desktop_pet_show", {{"pet", {{"label", "Mochi"}, {"width", 120}, {"height", 120}}}});
  // sway places the surface itself and does not say where: the show answers
  // that, the pet shown all the same.
  if (!shown.ok) {
    EXPECT_NE(shown.error().find("does not say where"), std::string::npos) << shown.error();
  }
  EXPECT_FALSE(shows_window("桌宠")) << tree().dump();
  // In the top layer (2), anchored to the bottom (2) and right (8) edges,
  // 24 pixels from each (margins top, right, bottom, left).
  EXPECT_TRUE(eventually([&] {
    return sway_log().find("new layer surface: namespace desktop-pet layer 2 anchor 10 size 120x120 "
                           "margin 0,24,24,0,") != std::string::npos;
  })) << "no layer surface for the pet";
  type("after");
  EXPECT_TRUE(peer_text_ends_with("after")) << said_ << run_->err();
  EXPECT_EQ(focused(), "dnd-peer-keys") << tree().dump();
}

// The pet's panel opened to be typed in takes the keys (the surface's
// keyboard interactivity while it is open) and gives them back to the
// other program's window as it folds; its answers say what was done where
// sway places the surface itself. Typed into the open panel's call form,
// "desktop_pet_hide" hides the pet: the keys reached the panel's page.
TEST_F(SwaySessionProgram, ThePetsOpenPanelTakesTheKeysAndGivesThemBackAsItFolds) {
  start_typing_peer();
  if (HasFatalFailure()) return;
  type("before");
  ASSERT_TRUE(peer_text_ends_with("before")) << said_ << peer_->err();
  (void)run_->call("desktop_pet_show", {{"pet", {{"label", "Mochi"}, {"width", 120}, {"height", 120}}}});
  ASSERT_TRUE(eventually([&] { return sway_log().find("namespace desktop-pet") != std::string::npos; }));

  const auto panel = [&](bool expanded) {
    return run_->call("desktop_pet_panel", {{"expanded", expanded}}, "desktop-pet");
  };
  const BridgeAnswer opened = panel(true);
  ASSERT_FALSE(opened.ok);
  EXPECT_TRUE(opened.error().starts_with(pet::kPanelOpenedUnplacedText)) << opened.error();
  type("lost");
  const BridgeAnswer folded = panel(false);
  ASSERT_FALSE(folded.ok);
  EXPECT_TRUE(folded.error().starts_with(pet::kPanelFoldedUnplacedText)) << folded.error();
  type("after");
  ASSERT_TRUE(peer_text_ends_with("after")) << said_ << run_->err();
  EXPECT_EQ(said_.find("lost"), std::string::npos) << said_;

  // wtype adds a keyboard of its own, which sway may give to the peer's
  // window when it comes before the surface's new keyboard interactivity:
  // then the panel is folded and opened again.
  EXPECT_TRUE(eventually([&] {
    (void)panel(false);
    (void)panel(true);
    (void)run_process({find_program("wtype"), " ", "-k", "Tab", "desktop_pet_hide", "-k", "Return"}, session_env());
    return eventually([&] { return run_->call_ok("desktop_pet_status", Json::object()).is_null(); },
                      std::chrono::seconds(3));
  })) << "the keys typed into the open panel did not reach it";
}

class SwayXWaylandProgram : public SwaySessionProgram {
 protected:
  void SetUp() override {}  // each test starts sway with XWayland itself

  std::string x(std::vector<std::string> argv) const {
    argv.front() = find_program(argv.front());
    return run_process(argv, {{"DISPLAY", x_display_}}).out;
  }

  // The run on sway's XWayland with its davore mapped, then the other
  // program the user types in (a native Wayland client), once it has the
  // focus.
  void start_beside_typing_peer(EnvChanges extra = {}) {
    start(true, std::move(extra));
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string main = x_window("main");
    ASSERT_FALSE(main.empty()) << run_->err();
    // The davore maps with the focus: the other program starts once it has.
    ASSERT_TRUE(eventually([&] {
      const Json all = tree();
      return find_node(all, [&](const Json& one) { return one.contains("window") && one["window"].dump() == main; });
    })) << tree().dump();
    start_typing_peer();
  }

  // The run's X window of `role` (our window label) once it exists; "" if
  // it does not within `limit`.
  std::string x_window(const std::string& role, std::chrono::seconds limit = std::chrono::seconds(30)) const {
    std::string id;
    (void)eventually(
        [&] {
          std::istringstream found(x({"xdotool", "search", "--pid", std::to_string(run_->pid())}));
          for (std::string one; std::getline(found, one);) {
            if (x({"xprop", "-id", one, "WM_WINDOW_ROLE"}).find('"' + role + '"') != std::string::npos) id = one;
          }
          return !id.empty();
        },
        limit);
    return id;
  }

  // The pet, shown, is held under other programs' full-screen windows and
  // shown again as they go (the tests below say how).
  void expect_full_screen_windows_cover_the_pet();

  // X window `id` is transient for `owner` and a dialog, and sway shows
  // the window titled `title` floating.
  void expect_owned_dialog(const std::string& id, const std::string& owner, const std::string& title) const {
    std::smatch match;
    const std::string text = x({"xprop", "-id", id, "WM_TRANSIENT_FOR", "_NET_WM_WINDOW_TYPE"});
    ASSERT_TRUE(std::regex_search(text, match, std::regex(R"(WM_TRANSIENT_FOR\(WINDOW\): window id # (0x[0-9a-f]+))")))
        << text;
    EXPECT_EQ(std::to_string(std::stoul(match[1], nullptr, 16)), owner) << text;
    EXPECT_NE(text.find("_NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos) << text;
    EXPECT_TRUE(eventually([&] {
      const Json all = tree();
      const Json* node = find_node(all, [&](const Json& one) { return one.value("name", "") == title; });
      return node && node->value("type", "") == "floating_con";
    })) << tree().dump();
  }
};

// Through sway's XWayland the shop and its payment window are X windows
// owned by the windows that opened them (WM_TRANSIENT_FOR) and dialogs of
// them (_NET_WM_WINDOW_TYPE), which sway floats above their owners: it tiles
// an owned X window that is not a dialog over the whole screen.
TEST_F(SwayXWaylandProgram, TheShopWindowsAreOwnedDialogsThatFloat) {
  LoopbackHttpServer shop;
  const auto page = [](std::string body) {
    return ScriptedResponse{.headers = {{"Content-Type", "text/html"}}, .body = std::move(body)};
  };
  shop.route("GET", "/shop",
             page("<html><body style='margin:0'><a href='/pay' target='_blank' "
                  "style='position:fixed;left:0;top:0;right:0;bottom:0'>pay</a></body></html>"));
  shop.route("GET", "/pay", page("<html><body>paying</body></html>"));
  start(true, {{"VELMORA_RECHARGE_SHOP_URL", shop.url("/shop")}});
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string main = x_window("main");
  ASSERT_FALSE(main.empty()) << run_->err();
  // sway places it: the shop opens, not centred.
  (void)run_->call("open_credit_recharge_window");
  const std::string shop_id = x_window("credit_recharge");
  ASSERT_FALSE(shop_id.empty()) << run_->err();
  expect_owned_dialog(shop_id, main, "积分充值");

  std::string payment_id;
  ASSERT_TRUE(eventually([&] {
    (void)x({"xdotool", "mousemove", "--window", shop_id, "40", "40", "click", "1"});
    payment_id = x_window("credit_recharge_payment_1", std::chrono::seconds(2));
    return !payment_id.empty();
  })) << run_->err();
  expect_owned_dialog(payment_id, shop_id, "充值支付");
}

// Through sway's XWayland the pet is an override-redirect X window, a
// utility window: sway focuses every managed X window it maps, and an
// override-redirect one unless its type is one of those that never take
// keys. The keys the user types into another program's window, on one
// keyboard kept all along (sway gives a keyboard it adds to the focused
// window, so a new one for each word would hide a surface that took the
// keyboard), all reach it. The pet is where it is on any X display, 24
// pixels from the screen's right and bottom edges, and a drag the page
// starts while the button is down moves it with the mouse (the program
// moves it, no window manager does) until the button comes up, when the
// pointer is free again.
TEST_F(SwayXWaylandProgram, ThePetTakesNoKeysAndMovesWithTheMouse) {
  start_beside_typing_peer();
  if (IsSkipped() || HasFatalFailure()) return;
  BackgroundProcess keyboard({WAYLAND_KEYBOARD_PROGRAM, "before", "before", "before", "after"}, session_env());
  ASSERT_EQ(keyboard.read_line(), "ready") << keyboard.err();
  const auto type_next_word = [&] { return ::kill(keyboard.pid(), SIGUSR1) == 0 && keyboard.read_line() == "typed"; };
  ASSERT_TRUE(first_word_reaches_peer(type_next_word, 3)) << said_ << keyboard.err() << peer_->err();

  const BridgeAnswer shown =
      run_->call("desktop_pet_show", {{"pet", {{"label", "Mochi"}, {"width", 120}, {"height", 120}}}});
  EXPECT_TRUE(shown.ok) << shown.error();
  const std::string pet = x_window("desktop-pet");
  ASSERT_FALSE(pet.empty()) << run_->err();
  const Geometry screen = parse_geometry(x({"xwininfo", "-root"}));
  Geometry before;
  EXPECT_TRUE(eventually([&] {
    before = parse_geometry(x({"xwininfo", "-id", pet}));
    return before.viewable && before.x == screen.width - 120 - 24 && before.y == screen.height - 120 - 24;
  })) << x({"xwininfo", "-id", pet});
  EXPECT_NE(x({"xwininfo", "-id", pet}).find("Override Redirect State: yes"), std::string::npos)
      << x({"xwininfo", "-id", pet});
  EXPECT_NE(x({"xprop", "-id", pet, "_NET_WM_WINDOW_TYPE"}).find("_NET_WM_WINDOW_TYPE_UTILITY"), std::string::npos)
      << x({"xprop", "-id", pet, "_NET_WM_WINDOW_TYPE"});

  // The pointer's events come through XWayland's own (XTest), as the other
  // X tests' do.
  (void)x({"xdotool", "mousemove", std::to_string(before.x + 60), std::to_string(before.y + 60), "mousedown", "1"});
  const BridgeAnswer drag = run_->call("desktop_pet_drag", Json::object(), "desktop-pet");
  EXPECT_TRUE(drag.ok) << drag.error();
  // The pointer keeps its place in the pet.
  EXPECT_TRUE(eventually([&] {
    (void)x({"xdotool", "mousemove", std::to_string(before.x + 60 - 240), std::to_string(before.y + 60 - 190)});
    const Geometry now = parse_geometry(x({"xwininfo", "-id", pet}));
    return now.x == before.x - 240 && now.y == before.y - 190;
  })) << x({"xwininfo", "-id", pet});
  (void)x({"xdotool", "mouseup", "1"});
  EXPECT_TRUE(eventually([&] {
    BackgroundProcess holder({POINTER_HOLDER_PROGRAM}, {{"DISPLAY", x_display_}});
    return holder.read_line() == "ready";
  })) << "the pointer stays taken after the button came up";

  // Long since mapped: what sway did as it mapped the pet holds.
  ASSERT_TRUE(type_next_word()) << keyboard.err();
  EXPECT_TRUE(peer_text_ends_with("after")) << said_ << run_->err();
  EXPECT_EQ(focused(), "dnd-peer-keys") << tree().dump();
}

// Through sway's XWayland the pet's panel opened to be typed in is mapped
// again as a managed dialog, which sway floats and focuses as it maps it,
// and as an override-redirect utility window again as it folds, when sway
// gives the keys back to the window that had them. The keys come from one keyboard kept all
// along; typed into the open panel's call form (through XWayland's own),
// "desktop_pet_hide" hides the pet: the keys reached the panel's page.
TEST_F(SwayXWaylandProgram, ThePetsOpenPanelTakesTheKeysAndGivesThemBackAsItFolds) {
  start_beside_typing_peer();
  if (IsSkipped() || HasFatalFailure()) return;
  BackgroundProcess keyboard({WAYLAND_KEYBOARD_PROGRAM, "before", "before", "before", "lost", "after"}, session_env());
  ASSERT_EQ(keyboard.read_line(), "ready") << keyboard.err();
  const auto type_next_word = [&] { return ::kill(keyboard.pid(), SIGUSR1) == 0 && keyboard.read_line() == "typed"; };
  ASSERT_TRUE(first_word_reaches_peer(type_next_word, 3)) << said_ << keyboard.err() << peer_->err();
  ASSERT_TRUE(run_->call("desktop_pet_show", {{"pet", {{"label", "Mochi"}, {"width", 120}, {"height", 120}}}}).ok);
  const std::string pet = x_window("desktop-pet");
  ASSERT_FALSE(pet.empty()) << run_->err();

  const auto panel = [&](bool expanded) {
    return run_->call("desktop_pet_panel", {{"expanded", expanded}}, "desktop-pet");
  };
  const BridgeAnswer opened = panel(true);
  EXPECT_TRUE(opened.ok) << opened.error();
  EXPECT_TRUE(eventually([&] { return x({"xdotool", "getwindowfocus"}).find(pet) == 0; }))
      << "X focus: " << x({"xdotool", "getwindowfocus"});
  ASSERT_TRUE(type_next_word()) << keyboard.err();
  const BridgeAnswer folded = panel(false);
  EXPECT_TRUE(folded.ok) << folded.error();
  EXPECT_NE(x({"xprop", "-id", pet, "_NET_WM_WINDOW_TYPE"}).find("_NET_WM_WINDOW_TYPE_UTILITY"), std::string::npos)
      << x({"xprop", "-id", pet, "_NET_WM_WINDOW_TYPE"});
  ASSERT_TRUE(type_next_word()) << keyboard.err();
  EXPECT_TRUE(peer_text_ends_with("after")) << said_ << run_->err();
  EXPECT_EQ(said_.find("lost"), std::string::npos) << said_;
  EXPECT_EQ(focused(), "dnd-peer-keys") << tree().dump();

  ASSERT_TRUE(panel(true).ok);
  ASSERT_TRUE(eventually([&] { return x({"xdotool", "getwindowfocus"}).find(pet) == 0; }));
  (void)x({"xdotool", "key", "Tab", "type", "desktop_pet_hide"});
  (void)x({"xdotool", "key", "Return"});
  EXPECT_TRUE(eventually([&] { return run_->call_ok("desktop_pet_status", Json::object()).is_null(); }))
      << "the keys typed into the open panel did not reach it";
  EXPECT_EQ(run_->err().find("event loop stalled"), std::string::npos) << run_->err();
}

// sway draws an override-redirect X window above every window, full screen
// included: while a full-screen window of another program shows on the
// pet's output, the pet's X window is unmapped (nothing of it on the
// screen), and it is mapped again, where it was and without the focus, as
// that window leaves full screen, its workspace is no longer shown, or it
// closes. The run hears it from sway's IPC; the pet stays the one shown for
// the program all along, as one covered by a full-screen window is on any
// desktop. A full-screen window of the run's own (the davore) leaves the pet
// above it.
void SwayXWaylandProgram::expect_full_screen_windows_cover_the_pet() {
  ASSERT_TRUE(run_->call("desktop_pet_show", {{"pet", {{"label", "Mochi"}, {"width", 120}, {"height", 120}}}}).ok);
  const std::string pet = x_window("desktop-pet");
  ASSERT_FALSE(pet.empty()) << run_->err();
  Geometry placed;
  ASSERT_TRUE(eventually([&] {
    placed = parse_geometry(x({"xwininfo", "-id", pet}));
    return placed.viewable;
  })) << x({"xwininfo", "-id", pet});
  const auto shows_as_placed = [&] {
    const Geometry now = parse_geometry(x({"xwininfo", "-id", pet}));
    return now.viewable && now.x == placed.x && now.y == placed.y;
  };
  const auto unmapped = [&] { return x({"xwininfo", "-id", pet}).find("Map State: IsUnMapped") != std::string::npos; };

  const std::string peer = "[title=\"dnd-peer-keys\"] ";
  struct Step {
    std::string command;
    bool covered;
  };
  const Step steps[] = {
      {peer + "fullscreen enable", true},
      {"workspace 2", false},  // the peer's workspace no longer shown
      {"workspace 1", true},
      {peer + "fullscreen disable", false},
      {peer + "fullscreen enable", true},
  };
  for (const Step& step : steps) {
    sway_command(step.command);
    if (step.covered) {
      EXPECT_TRUE(eventually(unmapped)) << step.command << ": " << x({"xwininfo", "-id", pet}) << run_->err();
    } else {
      EXPECT_TRUE(eventually(shows_as_placed)) << step.command << ": " << x({"xwininfo", "-id", pet});
    }
    // Covered or not, the pet is the one shown.
    const Json status = run_->call_ok("desktop_pet_status", Json::object());
    EXPECT_TRUE(status.is_object() && status.value("label", "") == "Mochi") << step.command << ": " << status.dump();
  }
  // Shown again, the pet took no keys.
  sway_command(peer + "fullscreen disable");
  ASSERT_TRUE(eventually(shows_as_placed)) << x({"xwininfo", "-id", pet});
  EXPECT_EQ(focused(), "dnd-peer-keys") << tree().dump();

  // The davore full screen: the run's own window leaves the pet above it.
  const std::string main = x_window("main");
  const auto is_main = [&](const Json& one) { return one.contains("window") && one["window"].dump() == main; };
  const Json all = tree();
  const Json* davore = find_node(all, is_main);
  ASSERT_NE(davore, nullptr) << all.dump();
  const std::string own = "[con_id=" + std::to_string(davore->value("id", 0)) + "] ";
  sway_command(own + "fullscreen enable");
  ASSERT_TRUE(eventually([&] {
    const Json now = tree();
    const Json* node = find_node(now, is_main);
    return node && node->value("fullscreen_mode", 0) == 1;
  })) << tree().dump();
  // Given the time to hear it, the pet has stayed shown throughout.
  const auto heard_by = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < heard_by) {
    ASSERT_TRUE(shows_as_placed()) << x({"xwininfo", "-id", pet});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  sway_command(own + "fullscreen disable");

  // The other program's full-screen window closes.
  sway_command(peer + "fullscreen enable");
  ASSERT_TRUE(eventually(unmapped)) << x({"xwininfo", "-id", pet});
  peer_.reset();
  EXPECT_TRUE(eventually(shows_as_placed)) << x({"xwininfo", "-id", pet}) << tree().dump();
  EXPECT_EQ(run_->err().find("sway's IPC"), std::string::npos) << run_->err();
}

TEST_F(SwayXWaylandProgram, AnotherProgramsFullScreenWindowCoversThePet) {
  start_beside_typing_peer();
  if (IsSkipped() || HasFatalFailure()) return;
  expect_full_screen_windows_cover_the_pet();
}

// Started outside sway's environment (by D-Bus or the user's service
// manager, without SWAYSOCK), the run finds sway's socket in the runtime
// folder.
TEST_F(SwayXWaylandProgram, AnotherProgramsFullScreenWindowCoversThePetStartedWithoutSwaysock) {
  start_beside_typing_peer({{"SWAYSOCK", std::nullopt}});
  if (IsSkipped() || HasFatalFailure()) return;
  expect_full_screen_windows_cover_the_pet();
}

}  // namespace
}  // namespace velmora::test
