// velmora on sway, a wlroots compositor that offers the layer shell, run
// headless without XWayland, so that GDK opens Wayland: the desktop pet is
// a layer surface that never takes the keyboard, and keys typed into
// another program's window (dnd_peer keys, typed with wtype) stay there.
// What sway shows is read from its own tree (swaymsg -t get_tree).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "program/gtk_desktop_fixture.hpp"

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
  void SetUp() override {
    if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no sandboxes here for WebKit: " << *reason;
    for (const char* tool : {"sway", "swaymsg", "wtype", "unshare"}) {
      if (find_program(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    }
    runtime_ = home_.home() / "run";
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    const auto config = home_.home() / "sway-config";
    std::ofstream(config) << "xwayland disable\n";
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
    home_.extra["WAYLAND_DISPLAY"] = display_;
    home_.extra["DISPLAY"] = std::nullopt;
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

  // Whether the peer's text comes to end with `end` within a generous
  // while; what it last said otherwise is in `said_`.
  bool peer_text_ends_with(const std::string& end) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto line = peer_->read_line(std::chrono::seconds(1));
      if (!line) continue;
      said_ = *line;
      if (said_.starts_with("typed ") && said_.ends_with(end)) return true;
    }
    return false;
  }

  ProgramHome home_;
  std::filesystem::path runtime_;
  std::filesystem::path log_;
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
  EnvChanges peer_env = session_env();
  peer_env["GDK_BACKEND"] = "wayland";
  peer_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{DND_PEER_PROGRAM, "keys"}, peer_env);
  ASSERT_EQ(peer_->read_line(), "ready") << peer_->err();
  ASSERT_TRUE(eventually([&] { return focused() == "dnd-peer-keys"; })) << tree().dump();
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

}  // namespace
}  // namespace velmora::test
