// The browser extension we ship, as a user installs it: velmora prepares the
// unpacked folder, Chromium loads it from there, the extension pairs with the
// running velmora on its own while the install's pairing window is open, and
// an image dragged on a page is announced, uploaded in chunks and stored when
// the drop is accepted.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "program/program_fixture.hpp"
#include "support/chromium.hpp"
#include "support/time_factor.hpp"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
using core::Json;

// The image's bytes: a PNG signature, then a pattern long enough that its data
// URL needs two chunks of at most 409,600 bytes.
constexpr std::size_t kImageBytes = 450'000;
std::string image_bytes() {
  std::string bytes = "\x89PNG\r\n\x1a\n";
  for (std::size_t i = bytes.size(); i < kImageBytes; ++i) bytes.push_back(static_cast<char>((i * 7) % 251));
  return bytes;
}

// The same bytes built in the page, shown as a data-URL image and dragged.
// Headless Chromium starts no drag from the mouse, so the page dispatches the
// dragstart that a real drag would fire on the image; the extension's content
// script takes it from there as it would any drag.
constexpr std::string_view kDragAction = R"JS((() => {
  const bytes = new Uint8Array(450000);
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  for (let i = 8; i < bytes.length; i++) bytes[i] = (i * 7) % 251;
  let binary = "";
  for (let i = 0; i < bytes.length; i += 8192) binary += String.fromCharCode(...bytes.subarray(i, i + 8192));
  const img = document.createElement("img");
  img.alt = "moodboard swatch";
  img.src = "data:image/png;base64," + btoa(binary);
  document.body.append(img);
  img.dispatchEvent(new DragEvent("dragstart", {bubbles: true, cancelable: true}));
  document.body.dataset.dragged = "yes";
})())JS";

// The user's browser and file manager: they note what velmora asked them to open.
void add_standin(const fs::path& bin, const std::string& name) {
  const fs::path script = bin / name;
  write_file_text(script, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (bin / (name + ".opened")).string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
}

TEST(ProgramBrowserExtension, InstallsPairsInChromiumAndDeliversAnImageDrag) {
  if (chromium_path().empty()) GTEST_SKIP() << "no Chromium here";
  ProgramHome home;
  const fs::path bin = home.home() / "bin";
  fs::create_directories(bin);
  add_standin(bin, "chromium");
  add_standin(bin, "xdg-open");
  home.extra["VELMORA_TEST_SYSTEM_PATH"] = bin.string() + ":/usr/bin:/bin";
  auto [run, started] = start_with_extension_bridge(home);
  ASSERT_TRUE(run->running());
  if (started["bridgePort"].is_null()) GTEST_SKIP() << "the extension's ports 43951-43959 are all taken here";

  const Json install = run->call_ok("browser_extension_begin_install", {{"browser", "chrome"}});
  EXPECT_EQ(install["status"], "waiting_for_browser_confirmation");
  const fs::path folder = install["preparedExtensionPath"].get<std::string>();
  EXPECT_EQ(folder, home.data() / "browser-extension" / "development" / "src");
  EXPECT_EQ(read_file_text(bin / "chromium.opened"), "chrome://extensions/\n");
  // The file manager is started, not waited for: it notes the folder soon after.
  const auto noted = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(10));
  while (read_file_text(bin / "xdg-open.opened").empty() && std::chrono::steady_clock::now() < noted) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(read_file_text(bin / "xdg-open.opened"), folder.string() + "\n");

  // The user loads the prepared folder unpacked; the extension pairs by itself.
  auto browser = ChromiumWithExtension::start(folder);
  ASSERT_TRUE(browser) << browser.error();
  const Json connected =
      poll_extension_status(*run, [](const Json& status) { return status["extensions"][0]["status"] == "connected"; });
  const Json& chrome = connected["extensions"][0];
  ASSERT_EQ(chrome["status"], "connected") << connected.dump();
  const std::string extension_id = chrome["extensionId"].get<std::string>();
  EXPECT_TRUE(std::regex_match(extension_id, std::regex("[a-p]{32}"))) << extension_id;
  EXPECT_EQ(chrome["extensionVersion"], "1.2.0");
  const Json pairing = Json::parse(read_file_text(home.data() / "private" / "browser-extension.json"));
  EXPECT_TRUE(pairing["pairedExtensions"].contains("chrome:" + extension_id)) << pairing.dump();

  // Its toolbar popup says so too.
  auto popup = (*browser)->page_html("chrome-extension://" + extension_id + "/popup.html",
                                     "document.getElementById('state').dataset.state === 'connected'");
  ASSERT_TRUE(popup) << popup.error();
  EXPECT_NE(popup->find("已连接 Velmora"), std::string::npos) << *popup;

  // An image dragged on a loopback page (velmora's own) reaches velmora; the
  // drop on velmora's window commits it into the uploads folder.
  auto page = (*browser)->page_html(run->page_address(), "document.body.dataset.dragged === 'yes'",
                                    with_action(std::string(kDragAction)));
  ASSERT_TRUE(page) << page.error();
  bool accepted = false;
  const auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(30));
  while (!accepted && std::chrono::steady_clock::now() < deadline) {
    accepted = run->call_ok("browser_extension_accept_current_web_drag").get<bool>();
    if (!accepted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(accepted) << "no drag arrived from the extension";
  std::vector<fs::path> stored;
  for (const auto& entry : fs::directory_iterator(home.data() / "uploads")) stored.push_back(entry.path());
  ASSERT_EQ(stored.size(), 1u);
  // The uploads folder keeps its own unique prefix before the drag's name.
  EXPECT_TRUE(std::regex_match(stored[0].filename().string(),
                               std::regex("([0-9]+_)?browser-image-drag_[0-9a-f]{32}\\.png")))
      << stored[0];
  EXPECT_EQ(read_file_text(stored[0]), image_bytes());
  EXPECT_FALSE(run->call_ok("browser_extension_accept_current_web_drag").get<bool>());

  browser->reset();
  EXPECT_EQ(run->stop().exit_code, 0);
}

}  // namespace
}  // namespace velmora::test
