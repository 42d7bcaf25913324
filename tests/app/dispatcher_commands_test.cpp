// The commands the dispatcher handles itself.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/dispatcher_commands.hpp"
#include "app_fixture.hpp"
#include "core/clock.hpp"
#include "platform/program_names.hpp"
#include "shell/events.hpp"
#include "sources/browser_extension_state.hpp"

namespace velmora::app {
namespace {

using testing::TempDir;
using testing::TestApp;

// Creates the parent folders first, so callers can name nested files in an empty folder. The
// stream is a temporary that closes at the end of its statement, so the text is on disk before the
// mode changes or a caller starts the file.
void write_file(const std::filesystem::path& path, std::string_view text = "x", bool executable = false) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
  if (executable) ::chmod(path.c_str(), 0755);
}

// One app answers all three calls, so only the calling window can change the result: the default
// "main" gets true, a note and the snip window get false.
TEST(SystemAvailable, OnlyTheDavoreHasTheLocalSystem) {
  TestApp app(testing::real_registry());
  EXPECT_EQ(app.call("desktop_harness_system_available").value, true);
  EXPECT_EQ(app.call("desktop_harness_system_available", core::Json::object(), "note_1").value, false);
  EXPECT_EQ(app.call("desktop_harness_system_available", core::Json::object(), "snip").value, false);
}

TEST(ComputerAvailable, NeedsTheDavoreTheRuntimeAndTheHelperFile) {
  // The name comes from the platform constant, so the files laid out below follow it if it
  // changes.
  const std::string helper(platform::kComputerUseHelper);
  const struct {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    const char* window;
    // Each false row breaks one condition or more: the directory row has the right name but is no
    // regular file, and the last row repeats the complete layout and changes only the window.
    bool expected;
  } cases[] = {
      {"no runtime", {}, {}, "main", false},
      {"worker without node", {"h/worker.mjs", "h/" + helper}, {}, "main", false},
      {"runtime without helper", {"h/worker.mjs", "h/node"}, {}, "main", false},
      {"helper is a directory", {"h/worker.mjs", "h/node"}, {"h/" + helper}, "main", false},
      {"everything present", {"h/worker.mjs", "h/node", "h/" + helper}, {}, "main", true},
      {"everything present, asked from a note", {"h/worker.mjs", "h/node", "h/" + helper}, {}, "note_1", false},
  };
  for (const auto& c : cases) {
    // A new folder and a new app for each row, so files from one row cannot satisfy the next. The
    // folder is declared before the app and so outlives it.
    TempDir resources;
    for (const auto& file : c.files) write_file(resources.path() / file);
    for (const auto& dir : c.dirs) std::filesystem::create_directories(resources.path() / dir);
    auto options = testing::test_options();
    options.resource_dir = resources.path();
    TestApp app(testing::real_registry(), options);
    EXPECT_EQ(app.call("desktop_harness_computer_available", core::Json::object(), c.window).value, c.expected)
        << c.what;
  }
}

// Replaces PATH with one empty temporary folder, so browser detection finds only what a test
// installs there. PATH belongs to the whole process, hence the restore in TearDown.
class FakeBrowserPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string before setenv, since the pointer getenv returns may not survive the
    // change.
    saved_path_ = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", bin_.path().c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  // A stand-in browser that records the arguments it was started with.
  std::filesystem::path install_fake(std::string_view program) {
    // Returns the path of the record, which does not exist until the fake has run.
    const auto record = bin_.path() / (std::string(program) + ".args");
    // The script writes one argument per line to a .tmp file and then renames it, so the record
    // appears only when complete. mv is given by its full path because PATH holds nothing but the
    // fake's folder. The paths sit in single quotes, so they must not contain one.
    write_file(bin_.path() / program,
               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + ".tmp'\n/bin/mv '" +
                   record.string() + ".tmp' '" + record.string() + "'\n",
               true);
    return record;
  }

  // Polls for up to 500 × 10 ms, about five seconds, because the command may answer before the
  // started program has written its record. If the file never appears the result is empty text,
  // and the caller's comparison fails.
  static std::string wait_for_file(const std::filesystem::path& path) {
    for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TempDir bin_;
  std::string saved_path_;
};

TEST_F(FakeBrowserPath, ExtensionPageOpensInTheDetectedBrowser) {
  TestApp app(testing::real_registry());
  // An unknown browser is rejected while the arguments are read, with a different text from the
  // "not detected" answers below.
  EXPECT_EQ(app.call("browser_extension_open_extension_page", {{"browser", "firefox"}}).error(),
            "invalid args `browser` for command `browser_extension_open_extension_page`: unknown variant `firefox`, "
            "expected `chrome` or `edge`");
  EXPECT_EQ(app.call("browser_extension_open_extension_page", {{"browser", "chrome"}}).error(), "未检测到 chrome");
  EXPECT_EQ(app.call("browser_extension_open_extension_page", {{"browser", "edge"}}).error(), "未检测到 edge");

  // A program named chromium is enough to count as chrome.
  const auto record = install_fake("chromium");
  const auto answer = app.call("browser_extension_open_extension_page", {{"browser", "chrome"}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_TRUE(answer.value.is_null());
  // A single line means the browser was started with exactly one argument.
  EXPECT_EQ(wait_for_file(record), "chrome://extensions/\n");
}

// Runs the accept command against a drag placed directly in the manager's state, with a manual
// clock and a recorder of every emitted event.
class WebDragTest : public ::testing::Test {
 protected:
  WebDragTest() : data_(), clock_(std::make_shared<core::ManualClock>(1'700'000'000'000)), app_(testing::real_registry(), options()) {
    // Subscribed after app_ is up, so events from its construction are not recorded.
    subscription_ = app_.app().events().subscribe_all([this](const shell::EmittedEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    });
  }

  // Called while app_ is being initialised, so it may use only members declared before app_.
  shell::AppOptions options() {
    auto o = testing::test_options();
    o.app_data_dir = data_.path();
    o.clock = clock_;
    return o;
  }

  sources::BrowserExtensionManager& manager() {
    return *app_.handle().try_state<sources::BrowserExtensionManagerState>()->manager;
  }

  // Replaces the current drag but leaves the committed ones alone, which lets a test announce an
  // id again after it was accepted. Fields not set here, such as the height, stay empty.
  void announce(std::string id, std::optional<std::string> data_url = std::nullopt) {
    sources::WebImageDrag drag;
    drag.drag_id = std::move(id);
    drag.extension_id = "ext";
    drag.kind = "image";
    drag.image_url = "https://example.com/a.png";
    drag.data_url = std::move(data_url);
    drag.width = 640;
    drag.source_type = "web";
    // Stamped from the manual clock, so a drag ages only when a test advances it.
    drag.last_activity_ms = clock_->now_unix_millis();
    (*manager().drags.lock())->current = std::move(drag);
  }

  // Hands out a copy made under the lock, so a test can read it while the subscriber may still
  // append.
  std::vector<shell::EmittedEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // The order matters: data_ and clock_ must exist before app_ is built from them, and
  // subscription_, declared last, is destroyed before the mutex and the list its callback uses.
  testing::TempDir data_;
  std::shared_ptr<core::ManualClock> clock_;
  TestApp app_;
  std::mutex mutex_;
  std::vector<shell::EmittedEvent> events_;
  shell::Subscription subscription_;
};

TEST_F(WebDragTest, ADragIsCommittedAtMostOnce) {
  EXPECT_EQ(app_.call("browser_extension_accept_current_web_drag").value, false);

  announce("d1");
  EXPECT_EQ(app_.call("browser_extension_accept_current_web_drag").value, true);
  EXPECT_EQ(app_.call("browser_extension_accept_current_web_drag").value, false);
  // The current drag is set again, so this refusal comes from the committed record and not from an
  // empty slot.
  announce("d1");  // the same drag announced again
  EXPECT_EQ(app_.call("browser_extension_accept_current_web_drag").value, false);

  const auto seen = events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, std::optional<std::string>("main"));
  EXPECT_EQ(seen[0].event, "browser-extension-image-drop-committed");
  // Comparing vectors fixes the order of the keys as well as their names, and shows that unset
  // fields are still sent, as null.
  std::vector<std::string> keys;
  for (const auto& [key, value] : seen[0].payload.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"dragId", "browser", "extensionId", "kind", "imageUrl", "dataUrl", "localPath",
                                             "pageUrl", "pageTitle", "imageTitle", "alt", "width", "height",
                                             "sourceType"}));
  EXPECT_EQ(seen[0].payload["width"], 640);
  EXPECT_TRUE(seen[0].payload["height"].is_null());
  // The commit time is kept in seconds: the clock's 1'700'000'000'000 ms becomes 1'700'000'000.
  EXPECT_EQ((*manager().drags.lock())->committed.at("d1"), 1'700'000'000u);
}

TEST_F(WebDragTest, AnImageCarriedAsDataIsStoredInUploads) {
  // The upper-case media type must still give a .jpg name. Eight base64 characters without padding
  // decode to 8 × 3 / 4 = 6 bytes, the size checked below.
  announce("d3", "data:IMAGE/JPEG;base64,/9j/4AAQ");
  EXPECT_EQ(app_.call("browser_extension_accept_current_web_drag").value, true);
  const auto seen = events();
  ASSERT_EQ(seen.size(), 1u);
  // Once stored, the image travels as a local path and the data is not repeated in the event.
  EXPECT_TRUE(seen[0].payload["dataUrl"].is_null());
  const auto path = std::filesystem::path(seen[0].payload["localPath"].get<std::string>());
  EXPECT_TRUE(path.filename().string().ends_with("browser-image-d3.jpg")) << path;
  EXPECT_EQ(path.parent_path().filename(), "uploads");
  EXPECT_EQ(std::filesystem::file_size(path), 6u);  // the decoded bytes
}

// A save that fails leaves the drag uncommitted: announced again, it can
// still be dropped once the uploads folder can be written.
TEST_F(WebDragTest, ADragWhoseImageCannotBeSavedIsNotCommitted) {
  // A regular file under the folder's name makes the save fail.
  std::ofstream(data_.path() / "uploads") << "a file where the folder belongs";
  announce("d4", "data:image/png;base64,iVBORw0K");
  const auto failed = app_.call("browser_extension_accept_current_web_drag");
  EXPECT_TRUE(failed.error().starts_with("保存浏览器图片失败：")) << failed.value.dump();
  EXPECT_FALSE((*manager().drags.lock())->committed.contains("d4"));

  std::filesystem::remove(data_.path() / "uploads");
  announce("d4", "data:image/png;base64,iVBORw0K");
  EXPECT_EQ(app_.call("browser_extension_accept_current_web_drag").value, true);
  EXPECT_TRUE((*manager().drags.lock())->committed.contains("d4"));
}

TEST_F(WebDragTest, AStaleDragIsDroppedFirst) {
  announce("d2");
  // One millisecond past the limit, so the drag is just stale.
  clock_->advance(std::chrono::milliseconds(sources::kStaleImageDragMs + 1));
  EXPECT_EQ(app_.call("browser_extension_accept_current_web_drag").value, false);
  // The stale drag is also cleared from the state, not merely refused.
  EXPECT_FALSE((*manager().drags.lock())->current.has_value());
}

// A poisoned lock must come back as a rejected call, not as false, which would read as "no drag".
TEST_F(WebDragTest, APoisonedManagerRejects) {
  (*manager().drags.lock()).poison();
  EXPECT_EQ(app_.call("browser_extension_accept_current_web_drag").error(),
            "poisoned lock: another task failed inside");
}

// The type is read from the part before the comma, in any letter case. With no comma, or nothing
// before it, the answer is png, as it is for a type without an extension of its own such as
// x-icon.
TEST(DataUrlImageExtension, FollowsTheHeaderAfterLowerCasing) {
  const struct {
    const char* data_url;
    const char* extension;
  } cases[] = {
      {"data:image/jpeg;base64,AAAA", "jpg"},   {"data:IMAGE/JPEG;base64,AAAA", "jpg"},
      {"data:image/webp;base64,AA", "webp"},    {"data:image/gif,AA", "gif"},
      {"data:image/bmp;base64,", "bmp"},        {"data:image/svg+xml;utf8,<svg/>", "svg"},
      {"data:image/avif;base64,AA", "avif"},    {"data:image/x-icon;base64,AA", "png"},
      {"data:image/jpeg;base64", "png"},        {",data:image/jpeg", "png"},
      {"data:image/png;base64,AA", "png"},
  };
  for (const auto& c : cases) EXPECT_EQ(data_url_image_extension(c.data_url), c.extension) << c.data_url;
}

}  // namespace
}  // namespace velmora::app
