// Accepting the image a browser extension drags over the app: committed at
// most once, its data-URL image stored in uploads first.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/clock.hpp"
#include "shell/events.hpp"
#include "sources/browser_extension_state.hpp"
#include "sources/web_drag_commands.hpp"
#include "support/files.hpp"
#include "support/shell_fixture.hpp"
#include "support/test_app.hpp"

namespace velmora::sources {
namespace {

// Calls the accept command through a test app with a hand-moved clock and a recorder for the
// events the app emits. A test writes a drag straight into the manager's locked state, calls the
// command by name, then checks the boolean or error it answers, the recorded events and the map of
// committed drags. The fixture's temporary directory is also the app's data directory, so a test
// can inspect the uploads folder or block it. The table of data-URL headers at the end needs no
// app.
class WebDragTest : public ::testing::Test {
 protected:
  // options() runs while app_ is being initialised, so it may use just the members declared before
  // app_: data_ and clock_. Moving either below app_ would hand the app an unconstructed member.
  WebDragTest()
      : clock_(std::make_shared<core::ManualClock>(1'700'000'000'000)),
        app_(test::registry_of({bind_web_drag_commands}), options(),
             [](shell::AppBuilder& builder) { builder.manage(std::make_unique<BrowserExtensionManagerState>()); }) {
    // Subscribing waits for the constructor body because the callback uses mutex_ and events_,
    // which are declared after app_ and do not exist while it is initialised.
    subscription_ = app_.app().events().subscribe_all([this](const shell::EmittedEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    });
  }

  shell::AppOptions options() {
    auto o = test::small_options(clock_);
    o.app_data_dir = data_.path();
    return o;
  }

  BrowserExtensionManager& manager() {
    return *app_.handle().try_state<BrowserExtensionManagerState>()->manager;
  }

  // Replaces whatever drag is current and stamps it with the manual clock's time, so it stays
  // fresh until a test advances the clock. Fields not set here, such as height, reach the event as
  // null.
  void announce(std::string id, std::optional<std::string> data_url = std::nullopt) {
    WebImageDrag drag;
    drag.drag_id = std::move(id);
    drag.extension_id = "ext";
    drag.kind = "image";
    drag.image_url = "https://example.com/a.png";
    drag.data_url = std::move(data_url);
    drag.width = 640;
    drag.source_type = "web";
    drag.last_activity_ms = clock_->now_unix_millis();
    (*manager().drags.lock())->current = std::move(drag);
  }

  // Returns a copy taken under the mutex the callback uses, so a test can examine it without
  // holding the lock.
  std::vector<shell::EmittedEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  test::TempDir data_;
  std::shared_ptr<core::ManualClock> clock_;
  test::TestApp app_;
  std::mutex mutex_;
  std::vector<shell::EmittedEvent> events_;
  // Declared last, so it is destroyed first, while the list and mutex its callback uses are still
  // alive.
  shell::Subscription subscription_;
};

TEST_F(WebDragTest, ADragIsCommittedAtMostOnce) {
  // With no drag announced the answer is a plain false, not an error.
  EXPECT_EQ(app_.call("browser_extension_accept_current_web_drag").value, false);

  announce("d1");
  EXPECT_EQ(app_.call("browser_extension_accept_current_web_drag").value, true);
  EXPECT_EQ(app_.call("browser_extension_accept_current_web_drag").value, false);
  // This makes d1 current once more, so the false that follows comes from the record of committed
  // ids and not from an empty slot.
  announce("d1");  // the same drag announced again
  EXPECT_EQ(app_.call("browser_extension_accept_current_web_drag").value, false);

  const auto seen = events();
  // Four calls were made and one answered true; that one alone emitted an event.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, std::optional<std::string>("main"));
  EXPECT_EQ(seen[0].event, "browser-extension-image-drop-committed");
  std::vector<std::string> keys;
  for (const auto& [key, value] : seen[0].payload.items()) keys.push_back(key);
  // Order is compared as well as names. The expected order is not alphabetical, so the payload has
  // to keep the order in which its keys were inserted.
  EXPECT_EQ(keys, (std::vector<std::string>{"dragId", "browser", "extensionId", "kind", "imageUrl", "dataUrl", "localPath",
                                             "pageUrl", "pageTitle", "imageTitle", "alt", "width", "height",
                                             "sourceType"}));
  EXPECT_EQ(seen[0].payload["width"], 640);
  EXPECT_TRUE(seen[0].payload["height"].is_null());
  // The map holds seconds while the clock counts milliseconds: 1'700'000'000'000 becomes
  // 1'700'000'000.
  EXPECT_EQ((*manager().drags.lock())->committed.at("d1"), 1'700'000'000u);
}

TEST_F(WebDragTest, AnImageCarriedAsDataIsStoredInUploads) {
  announce("d3", "data:IMAGE/JPEG;base64,/9j/4AAQ");
  EXPECT_EQ(app_.call("browser_extension_accept_current_web_drag").value, true);
  const auto seen = events();
  ASSERT_EQ(seen.size(), 1u);
  // Once the image is stored, the event carries its path in localPath and no longer the data
  // itself.
  EXPECT_TRUE(seen[0].payload["dataUrl"].is_null());
  const auto path = std::filesystem::path(seen[0].payload["localPath"].get<std::string>());
  EXPECT_TRUE(path.filename().string().ends_with("browser-image-d3.jpg")) << path;
  EXPECT_EQ(path.parent_path().filename(), "uploads");
  // Eight base64 characters without padding decode to 8 / 4 * 3 = 6 bytes.
  EXPECT_EQ(std::filesystem::file_size(path), 6u);  // the decoded bytes
}

// A save that fails leaves the drag uncommitted: announced again, it can
// still be dropped once the uploads folder can be written.
TEST_F(WebDragTest, ADragWhoseImageCannotBeSavedIsNotCommitted) {
  // A regular file under this name keeps the folder from being created. The temporary stream
  // closes at the end of the statement, so the file is in place before the command runs.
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
  // One millisecond past the limit. The clock must move after announce(), which stamps the drag
  // with the current time.
  clock_->advance(std::chrono::milliseconds(kStaleImageDragMs + 1));
  EXPECT_EQ(app_.call("browser_extension_accept_current_web_drag").value, false);
  // The stale drag is removed from the state, not merely refused.
  EXPECT_FALSE((*manager().drags.lock())->current.has_value());
}

TEST_F(WebDragTest, APoisonedManagerRejects) {
  (*manager().drags.lock()).poison();
  // A poisoned lock surfaces as an error, which callers can tell from the false that means there
  // was nothing to commit.
  EXPECT_EQ(app_.call("browser_extension_accept_current_web_drag").error(),
            "poisoned lock: another task failed inside");
}

TEST(DataUrlImageExtension, FollowsTheHeaderAfterLowerCasing) {
  // The type counts only when it stands before a comma: "data:image/jpeg;base64" has no comma and
  // ",data:image/jpeg" has an empty header, so both give png. The x-icon type gives png as well.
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
}  // namespace velmora::sources
