// The browser-extension status record, the prepared unpacked extension and
// the commands that guide an install, on the shell alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/clock.hpp"
#include "core/json/parse.hpp"
#include "platform/system_services.hpp"
#include "sources/bridge_messages.hpp"
#include "sources/extension_commands.hpp"
#include "sources/extension_status.hpp"
#include "sources/pairing_store.hpp"
#include "support/files.hpp"
#include "support/recording_opener.hpp"
#include "support/shell_fixture.hpp"
#include "support/test_app.hpp"

namespace velmora::sources {
namespace {

using test::RecordingOpener;

namespace fs = std::filesystem;
using core::Json;
using test::TempDir;

// In seconds; the command fixture multiplies it by 1000 for its clock, so both kinds of test share
// the same "now".
constexpr std::uint64_t kNow = 1'700'000'000;

void make_file(const fs::path& path, std::string_view text, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  if (executable) ::chmod(path.c_str(), 0755);
}

TEST(ExtensionStatus, EachBrowserStateFollowsConnectionPendingAndBridge) {
  TempDir bin;
  make_file(bin / "chromium", "#!/bin/sh\n", true);  // Chrome installed, Edge not
  // The search path is passed in explicitly, so browsers installed on the machine running the test
  // do not affect the result.
  const std::string path = bin.path().string();

  // Each row arranges the runtime state and gives the status and message expected for Chrome. A
  // connection last seen 95 seconds ago is still connected, one of 96 seconds is not. A time 500
  // seconds ahead also counts as connected; a plain unsigned subtraction would wrap to a huge age
  // there.
  const struct {
    const char* what;
    std::function<void(BridgeRuntime&)> arrange;
    const char* status;
    Json message;
  } cases[] = {
      {"connected 95 s ago", [](BridgeRuntime& r) { r.connections[Browser::Chrome] = {"id", "1.2", kNow - 95, false}; },
       "connected", nullptr},
      {"96 s ago", [](BridgeRuntime& r) { r.connections[Browser::Chrome] = {"id", "1.2", kNow - 96, false}; },
       "temporarily_disconnected", nullptr},
      {"seen in the future",
       [](BridgeRuntime& r) { r.connections[Browser::Chrome] = {"id", "1.2", kNow + 500, false}; }, "connected", nullptr},
      {"outdated", [](BridgeRuntime& r) { r.connections[Browser::Chrome] = {"id", "1.0", kNow, true}; }, "outdated",
       "网页采集插件需要更新"},
      {"connection wins over pending",
       [](BridgeRuntime& r) {
         r.connections[Browser::Chrome] = {"id", "1.2", kNow, false};
         // Still valid for 10 seconds, so the pending state loses to the connection and not to its
         // own expiry.
         r.pending[Browser::Chrome] = {ExtensionState::installing, "x", kNow + 10};
       },
       "connected", nullptr},
      {"pending", [](BridgeRuntime& r) { r.pending[Browser::Chrome] = {ExtensionState::installing, "正在准备扩展文件", kNow + 1}; },
       "installing", "正在准备扩展文件"},
      {"expired pending, bridge listening",
       [](BridgeRuntime& r) {
         // An expiry equal to the current time is already over, while kNow + 1 in the row above
         // still counts. With the pending state gone, the listening port decides the status.
         r.pending[Browser::Chrome] = {ExtensionState::installing, "x", kNow};
         r.port = 43953;
       },
       "extension_not_installed", nullptr},
      {"bridge failed", [](BridgeRuntime& r) { r.last_error = "bind failed"; }, "error", "bind failed"},
      {"nothing running", [](BridgeRuntime&) {}, "not_detected", "本地配对服务尚未初始化"},
  };
  for (const auto& c : cases) {
    // A new manager for each row, so no connection, pending state or error carries over to the
    // next.
    BrowserExtensionManager manager;
    // The lock is a temporary that ends with this statement, so it is free again when the status
    // is built.
    c.arrange(**manager.bridge_runtime.lock());
    const auto status = build_extension_status(manager, kNow, path);
    ASSERT_TRUE(status) << status.error();
    // The array has a fixed order: Chrome at index 0, Edge at index 1.
    const Json& chrome = (*status)["extensions"][0];
    EXPECT_EQ(chrome["status"], c.status) << c.what;
    EXPECT_EQ(chrome["message"], c.message) << c.what;
    const Json& edge = (*status)["extensions"][1];
    // Edge has no program in the folder, so its record stays the same in every row, even when the
    // bridge has failed.
    EXPECT_EQ(edge, (Json{{"browser", "edge"}, {"status", "browser_not_installed"}, {"extensionId", nullptr},
                          {"extensionVersion", nullptr}, {"lastSeen", nullptr}, {"message", nullptr}}))
        << c.what;
  }

  BrowserExtensionManager manager;
  (*manager.bridge_runtime.lock())->connections[Browser::Chrome] = {"abc", "1.2", kNow - 3, false};
  const Json status = *build_extension_status(manager, kNow, path);
  // A program named chromium counts as the chrome browser.
  EXPECT_EQ(status["browsers"][0], (Json{{"browser", "chrome"}, {"installed", true},
                                         {"executablePath", (bin / "chromium").string()}, {"version", nullptr},
                                         {"extensionSupported", true}}));
  EXPECT_EQ(status["extensions"][0]["lastSeen"], kNow - 3);
  // No port was set on this manager, and that shows as null, not as 0.
  EXPECT_EQ(status["bridgePort"], nullptr);
  EXPECT_EQ(status["protocolVersion"], 2);
  EXPECT_EQ(status["desktopVersion"], "10.1.8");
}

TEST(PreparedExtension, FlattensAnInnerSrcAndRebuildsEachTime) {
  TempDir resources, data;
  make_file(resources / "browser-extension/manifest.json", R"({"b":{"service_worker":"src/bg.js"},"a":["src/x","y"]})");
  // The inner manifest is the one that must win: only it has "n", which the result below contains.
  // Paths lose exactly one leading "src/": "src/x" becomes "x", "src/src/z" becomes "src/z", and
  // "y" stays as it is.
  make_file(resources / "browser-extension/src/manifest.json",
             R"({"b":{"service_worker":"src/bg.js"},"a":["src/x","src/src/z","y"],"n":1})");
  make_file(resources / "browser-extension/src/bg.js", "js");
  // The icons lie beside src, not in it, and still have to end up in the same flat folder as
  // bg.js.
  make_file(resources / "browser-extension/icons/i.png", "png");
  BrowserExtensionManager manager;

  auto folder = prepare_extension_files(manager, resources.path(), data.path());
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, data.path() / "browser-extension/development/src");
  EXPECT_EQ(test::read_file_text(*folder / "bg.js"), "js");
  EXPECT_EQ(test::read_file_text(*folder / "icons/i.png"), "png");
  // The prepared folder is itself called src; this makes sure that no second one is nested inside
  // it.
  EXPECT_FALSE(fs::exists(*folder / "src"));
  EXPECT_EQ(test::read_file_text(*folder / "manifest.json"),
            "{\n  \"a\": [\n    \"x\",\n    \"src/z\",\n    \"y\"\n  ],\n  \"b\": {\n    \"service_worker\": \"bg.js\"\n  },\n"
            "  \"n\": 1\n}\n");
  EXPECT_EQ((*manager.bridge_runtime.lock())->prepared_extension_path, *folder);

  // A file left over from an earlier preparation must vanish, so the folder has to be rebuilt and
  // not merely copied over.
  make_file(*folder / "stale.txt", "old");
  ASSERT_TRUE(prepare_extension_files(manager, resources.path(), data.path()));
  EXPECT_FALSE(fs::exists(*folder / "stale.txt"));

  TempDir empty;
  EXPECT_EQ(prepare_extension_files(manager, empty.path(), data.path()).error(),
            "安装包中没有找到浏览器扩展资源，请先运行扩展构建");
  // An empty resource path gives the same error as a folder without the extension.
  EXPECT_EQ(prepare_extension_files(manager, {}, data.path()).error(), "安装包中没有找到浏览器扩展资源，请先运行扩展构建");
}

class ExtensionCommands : public ::testing::Test {
 protected:
  ExtensionCommands() : app_(test::registry_of({bind_extension_commands}), options(), [](shell::AppBuilder& builder) {
    builder.manage(std::make_unique<BrowserExtensionManagerState>());
  }) {
    // The opener records what it is asked to open, so the commands launch nothing on the desktop
    // and the tests can check the list.
    app_.handle().services().set_opener(opener_);
    // The browsers are found on the system's folders, stood in for here.
    ::setenv("VELMORA_TEST_SYSTEM_PATH", bin_.path().c_str(), 1);
  }
  // The environment belongs to the whole process, so the variable must not outlive the test.
  ~ExtensionCommands() override { ::unsetenv("VELMORA_TEST_SYSTEM_PATH"); }

  shell::AppOptions options() {
    // A manual clock stays at kNow, so pending states cannot expire between two calls of a test.
    auto o = test::small_options(std::make_shared<core::ManualClock>(kNow * 1000));
    o.app_data_dir = data_.path();
    o.resource_dir = resources_.path();
    return o;
  }
  BrowserExtensionManager& manager() { return *app_.handle().try_state<BrowserExtensionManagerState>()->manager; }

  TempDir data_, resources_, bin_;
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  // Must stay the last member: its construction calls options(), which reads the folders above,
  // and its set-up hands over opener_.
  test::TestApp app_;
};

TEST_F(ExtensionCommands, RetryOpensAPairingWindowAndInstallGuidesTheUser) {
  make_file(bin_ / "microsoft-edge", "#!/bin/sh\nexit 0\n", true);
  const Json status = app_.call_ok("browser_extension_retry_pairing", {{"browser", "edge"}});
  EXPECT_EQ(status["extensions"][1]["status"], "waiting_for_pairing");
  EXPECT_EQ(status["extensions"][1]["message"], "等待浏览器扩展自动连接");
  // The pairing window lasts 600 seconds with its end excluded: open at 599, closed at 600.
  EXPECT_TRUE(is_pairing_window_open(manager(), Browser::Edge, kNow + 599));
  EXPECT_FALSE(is_pairing_window_open(manager(), Browser::Edge, kNow + 600));

  // Chrome is not in the folder, so this fails on the missing browser before the missing resources
  // come up.
  EXPECT_EQ(app_.call_error("browser_extension_begin_install", {{"browser", "chrome"}}), "未检测到 chrome");
  // Without packaged resources the failure is recorded as the browser's state.
  EXPECT_EQ(app_.call_error("browser_extension_begin_install", {{"browser", "edge"}}),
            "安装包中没有找到浏览器扩展资源，请先运行扩展构建");
  EXPECT_EQ(app_.call_ok("browser_extension_get_status")["extensions"][1]["status"], "error");

  // A manifest at the top level is enough; the inner src folder is optional.
  make_file(resources_ / "browser-extension/manifest.json", "{}");
  const Json begun = app_.call_ok("browser_extension_begin_install", {{"browser", "edge"}});
  const std::string folder = (data_.path() / "browser-extension/development/src").string();
  EXPECT_EQ(begun, (Json{{"browser", "edge"}, {"mode", "development"}, {"status", "waiting_for_browser_confirmation"},
                         {"preparedExtensionPath", folder}, {"openedUrl", "edge://extensions/"},
                         {"instruction", kInstallInstruction}}));
  EXPECT_EQ(opener_->opened(), std::vector<std::string>{folder});
  const Json after = app_.call_ok("browser_extension_get_status");
  EXPECT_EQ(after["extensions"][1]["status"], "waiting_for_browser_confirmation");
  EXPECT_EQ(after["preparedExtensionPath"], folder);

  EXPECT_EQ(app_.call_ok("browser_extension_open_prepared_folder"), folder);
  // The install opened the folder once and this command opened it again.
  EXPECT_EQ(opener_->opened().size(), 2u);
}

// A stand-in browser on PATH that records the arguments it was started with
// in `<program>.args`; waits for that record.
fs::path install_recording_browser(const fs::path& bin, std::string_view program) {
  const fs::path record = bin / (std::string(program) + ".args");
  // The script writes to a temporary name and then renames it within the same folder, so the
  // record appears complete or not at all. It calls mv by its full path and so does not depend on
  // PATH.
  make_file(bin / program,
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + ".tmp'\n/bin/mv '" +
                record.string() + ".tmp' '" + record.string() + "'\n",
            true);
  return record;
}

std::string wait_for_file(const fs::path& path) {
  // Waits up to 5 seconds, 500 rounds of 10 ms, because the browser runs as a separate process and
  // may still be writing when the command returns.
  for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return test::read_file_text(path);
}

TEST_F(ExtensionCommands, ExtensionPageOpensInTheDetectedBrowser) {
  // An unknown browser is refused while the arguments are parsed, so the message names the
  // argument and not a missing browser.
  EXPECT_EQ(app_.call("browser_extension_open_extension_page", {{"browser", "firefox"}}).error(),
            "invalid args `browser` for command `browser_extension_open_extension_page`: unknown variant `firefox`, "
            "expected `chrome` or `edge`");
  EXPECT_EQ(app_.call("browser_extension_open_extension_page", {{"browser", "chrome"}}).error(), "未检测到 chrome");
  EXPECT_EQ(app_.call("browser_extension_open_extension_page", {{"browser", "edge"}}).error(), "未检测到 edge");

  const auto record = install_recording_browser(bin_.path(), "chromium");
  const auto answer = app_.call("browser_extension_open_extension_page", {{"browser", "chrome"}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_TRUE(answer.value.is_null());
  // The record has one line per argument, so this also shows that the browser was given nothing
  // but the address.
  EXPECT_EQ(wait_for_file(record), "chrome://extensions/\n");
}

TEST_F(ExtensionCommands, DismissingThePromptRewritesThePairingFile) {
  // No bridge is started in this fixture, so the manager holds no pairing until the test puts one
  // in below.
  EXPECT_EQ(app_.call_error("browser_extension_dismiss_setup_prompt"), "配对配置尚未初始化");
  const fs::path file = data_.path() / "browser-extension.json";
  auto config = load_or_create_pairing_config(file, core::os_random());
  ASSERT_TRUE(config);
  **manager().pairing.lock() = *config;
  **manager().pairing_file.lock() = file;
  EXPECT_TRUE(app_.call_ok("browser_extension_dismiss_setup_prompt").is_null());
  const Json written = Json::parse(test::read_file_text(file));
  EXPECT_EQ(written["setupPromptDismissed"], true);
  // Dismissing the prompt must change only the flag; a new token in the file would no longer match
  // extensions paired with the old one.
  EXPECT_EQ(written["extensionPairingToken"], config->extension_pairing_token);
}

}  // namespace
}  // namespace velmora::sources
