// Dragging files out and the file clipboard, over the in-process clipboard.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "drop/drag_out.hpp"
#include "drop/drop_fixture.hpp"
#include "platform/system_services.hpp"
#include "shell/desktop.hpp"

namespace velmora::drop::testing {
namespace {

// Files are declared before the paths built from them, and DropFixture is a base, so the app and
// the temporary folder both exist when the constructor body runs.
class DragOutTest : public ::testing::Test, public DropFixture {
 protected:
  DragOutTest() {
    // The test keeps the same clipboard object the app's services get, so it can read what a
    // command wrote and make the clipboard fail on demand.
    clipboard_ = std::make_shared<platform::InProcessClipboard>();
    app().services().set_clipboard(clipboard_);
    // The unnamed stream is destroyed at the end of the statement, which writes and closes the
    // file before a command looks for it.
    std::ofstream(file_) << "x";
    std::filesystem::create_directories(folder_);
  }
  // An absent file list and an empty one both read as an empty string here.
  std::string clipboard_text() const {
    auto bytes = clipboard_->get(platform::kClipboardFileList);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }

  test::TempDir files_;
  std::filesystem::path file_ = files_ / "a picture.png";
  std::filesystem::path folder_ = files_ / "folder";
  std::shared_ptr<platform::InProcessClipboard> clipboard_;
};

TEST_F(DragOutTest, ADragGoesThroughTheDesktopsDragSourceAndFailsWithoutOne) {
  // A missing path, an empty one and a blank one are all dropped. With nothing left, both commands
  // answer the same error, and this comes before the search for a drag source.
  for (const char* command : {"start_file_drag", "copy_files_to_clipboard"}) {
    EXPECT_EQ(test_app().call_error(command, {{"paths", {"/no/such", "", "   "}}}), "no existing files to drag or copy");
  }
  // Without a display nothing can drag: no stand-in answers success.
  EXPECT_EQ(test_app().call_error("start_file_drag", {{"paths", {file_.string()}}}), kDraggingUnavailableText);

  std::mutex mutex;
  std::string window;
  std::vector<std::filesystem::path> dragged;
  std::string refusal;
  // Holds the callbacks of drags that have begun, so the test decides when each one ends. Entries
  // stay after their drag has ended, so started() counts drags begun, not drags going on.
  std::vector<DragEnded> under_way;
  const auto started = [&] {
    std::lock_guard lock(mutex);
    return under_way.size();
  };
  // Installed after the check above, which needs the app to have no drag source yet.
  ASSERT_TRUE(app().manage(std::make_unique<DesktopDragSource>(DesktopDragSource{
      .start = [&](const std::string& from, const std::vector<std::filesystem::path>& paths,
                   std::optional<DragHomeRect>, DragEnded ended) {
        std::lock_guard lock(mutex);
        window = from;
        dragged = paths;
        // A set refusal ends the drag inside start itself and adds nothing to under_way, so a
        // refused drag does not change the count.
        if (!refusal.empty()) {
          ended(core::fail(refusal));
          return;
        }
        under_way.push_back(std::move(ended));
      }})));
  // A file: address names the file; the drag gets its canonical path. The
  // call answers when the drag has ended, and other calls are answered while
  // it goes on.
  const std::string address = "file://" + file_.parent_path().string() + "/a%20picture.png";
  // The call blocks until the drag ends, so it needs a thread of its own. The missing path next to
  // the good one is left out and does not fail the call.
  auto drag = std::async(std::launch::async, [&] {
    return test_app().call("start_file_drag", {{"paths", {address, "/no/such"}}});
  });
  // Waits at most 2000 times 5 ms, about ten seconds, so a drag that never starts fails the
  // assertion below and does not loop for ever.
  for (int wait = 0; wait < 2000 && started() == 0; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(started(), 1u);
  EXPECT_TRUE(test_app().call_ok("copy_files_to_clipboard", {{"paths", {file_.string()}}}).is_null());
  // A zero wait asks for the state without blocking; timeout means the call is still unanswered.
  EXPECT_EQ(drag.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "answered before the drag ended";
  // The end is reported from a thread that is neither the caller's nor the test's. A default
  // Result<void> stands for success.
  std::thread([&] { under_way.front()(core::Result<void>()); }).join();
  const test::Answer ended = drag.get();
  EXPECT_TRUE(ended.ok && ended.value.is_null()) << ended.error();
  // A single entry shows that the missing path did not reach the source.
  EXPECT_EQ(dragged, std::vector<std::filesystem::path>{std::filesystem::canonical(file_)});
  EXPECT_EQ(window, "main");
  // A drag that fails answers its failure, whether it failed at once or later.
  refusal = "the drag failed";
  // This can run on the test's own thread because the source ends the drag before start returns.
  // The paths are stored before the refusal, so the next check can still see the folder.
  EXPECT_EQ(test_app().call_error("start_file_drag", {{"paths", {folder_.string()}}}), "the drag failed");
  EXPECT_EQ(dragged, std::vector<std::filesystem::path>{std::filesystem::canonical(folder_)});
  // Left set, it would refuse the next drag too, and started() would stay at 1.
  refusal.clear();
  auto failing = std::async(std::launch::async, [&] {
    return test_app().call("start_file_drag", {{"paths", {file_.string()}}});
  });
  for (int wait = 0; wait < 2000 && started() < 2; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(started(), 2u);
  under_way.back()(core::fail("the drag failed: the pointer could not be held"));
  EXPECT_EQ(failing.get().error(), "the drag failed: the pointer could not be held");
}

TEST(DragHome, IsTheDavoreWindowsRectangle) {
  DropFixture fixture;
  auto app = fixture.app();
  if (!app.desktop().window("main")) {
    shell::WindowOptions main;
    main.label = "main";
    ASSERT_TRUE(app.desktop().create_window(main));
  }
  const auto window = app.desktop().window("main");
  // With left 10 below the largest coordinate, adding a width of 300 would pass it by 290. Top
  // plus height is 20 + 200 = 220, an ordinary sum.
  ASSERT_TRUE(window->set_position(shell::PhysicalPosition{INT32_MAX - 10, 20}));
  ASSERT_TRUE(window->set_size(shell::PhysicalSize{300, 200}));
  // The expectations use what the window reports, not the values set above.
  const auto position = window->outer_position();
  const auto size = window->outer_size();
  ASSERT_TRUE(position && size);
  const auto home = davore_home_rect(app);
  ASSERT_TRUE(home);
  EXPECT_EQ(home->left, position->x);
  EXPECT_EQ(home->top, position->y);
  // The sums stop at the largest coordinate.
  EXPECT_EQ(home->right, INT32_MAX);
  EXPECT_EQ(home->bottom, position->y + static_cast<std::int32_t>(size->height));
  ASSERT_TRUE(window->destroy());
  EXPECT_FALSE(davore_home_rect(app));
}

TEST_F(DragOutTest, TheClipboardHoldsAFileListAndPastingKeepsOnlyFiles) {
  // Nothing has been copied yet, which gives an empty list and not an error.
  EXPECT_EQ(test_app().call_ok("read_chat_clipboard_file_paths"), core::Json::array());
  EXPECT_TRUE(test_app().call_ok("copy_files_to_clipboard", {{"paths", {file_.string(), folder_.string()}}}).is_null());
  const std::string canonical = std::filesystem::canonical(file_).string();
  EXPECT_EQ(read_uri_list_paths(clipboard_text()),
            (std::vector<std::filesystem::path>{canonical, std::filesystem::canonical(folder_)}));
  // Checked on the raw text, because reading the list back decodes the space.
  EXPECT_NE(clipboard_text().find("a%20picture.png"), std::string::npos);
  // The folder is still on the clipboard, as the check above shows, but pasting leaves it out.
  EXPECT_EQ(test_app().call_ok("read_chat_clipboard_file_paths"), core::Json::array({canonical}));

  clipboard_->hold_open(true);
  EXPECT_EQ(test_app().call_error("copy_files_to_clipboard", {{"paths", {file_.string()}}}), "OpenClipboard failed");
  EXPECT_EQ(test_app().call_error("read_chat_clipboard_file_paths"), "暂时无法读取文件剪贴板，请再粘贴一次。");
  clipboard_->hold_open(false);
  // The hold must be lifted first, or opening would fail before the refused format is reached.
  clipboard_->refuse(std::string(platform::kClipboardFileList));
  EXPECT_EQ(test_app().call_error("copy_files_to_clipboard", {{"paths", {file_.string()}}}), "SetClipboardData failed");
}

TEST(UriList, ReadsFileLinesInOrderWithoutRepeats) {
  using namespace std::string_view_literals;
  // In the first case the comment and the https line are skipped, %20 becomes a space and the
  // second "a%20b" is a repeat, which leaves two paths. The sv suffix keeps the NULs in the later
  // literals; a plain literal would end at the first one.
  const std::pair<std::string_view, std::vector<std::filesystem::path>> cases[] = {
      {"# copied\r\nfile:///tmp/a%20b\r\nhttps://x.example/\nfile:///tmp/a%20b\nfile:///c\n", {"/tmp/a b", "/c"}},
      // A file manager's list ending in a NUL, with or without a line end.
      {"file:///tmp/one.txt\0"sv, {"/tmp/one.txt"}},
      {"file:///tmp/one.txt\r\nfile:///tmp/two.txt\r\n\0\0"sv, {"/tmp/one.txt", "/tmp/two.txt"}},
      // A NUL inside a line, or decoded from the address, is no path.
      {"file:///tmp/o\0ne.txt\nfile:///tmp/a%00b\nfile:///tmp/ok\n"sv, {"/tmp/ok"}},
  };
  for (const auto& [list, paths] : cases) EXPECT_EQ(read_uri_list_paths(list), paths) << list;
}

}  // namespace
}  // namespace velmora::drop::testing
