// Drag and drop in the running program without a display: the drop commands
// answer as the front end expects. (A file dropped on the page in a browser:
// tests/app/program_drop_test.cpp, whose test process may keep its browser.)
#include <gtest/gtest.h>

#include <fstream>

#include "program/program_fixture.hpp"

namespace velmora::test {
namespace {

using core::Json;

class ProgramDrop : public ::testing::Test {
 protected:
  void SetUp() override {
    run_ = home_.start();
    ASSERT_TRUE(run_->running());
  }
  void TearDown() override {
    if (run_ && run_->running()) {
      EXPECT_EQ(run_->stop().exit_code, 0);
    }
  }

  ProgramHome home_;
  std::unique_ptr<VelmoraRun> run_;
};

TEST_F(ProgramDrop, TheDropCommandsAnswerAsTheFrontEndExpects) {
  // The first call, as soon as the page address is printed: the running
  // program made its virtual drop manager before its bridge served.
  const auto cancelled = run_->call("cancel_virtual_drop", {{"jobId", "vd-1-1"}});
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(cancelled.error(), "virtual drop job not found: vd-1-1");
  auto dragged = run_->call("start_file_drag", {{"paths", {"/no/such"}}});
  EXPECT_FALSE(dragged.ok);
  EXPECT_EQ(dragged.error(), "no existing files to drag or copy");
  // Without a display there is nothing to drag on: a failure, never null.
  const auto file = home_.home() / "a picture.png";
  std::ofstream(file) << "png";
  dragged = run_->call("start_file_drag", {{"paths", {file.string()}}});
  EXPECT_FALSE(dragged.ok);
  EXPECT_EQ(dragged.error(), "dragging is not available: there is no display to drag on");
  // Nor a clipboard: the answer says what is missing.
  const auto read = run_->call("read_chat_clipboard_file_paths");
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.error(), "the clipboard cannot be read: no desktop clipboard: neither WAYLAND_DISPLAY nor DISPLAY is set");
  const auto copied = run_->call("copy_files_to_clipboard", {{"paths", {file.string()}}});
  EXPECT_FALSE(copied.ok);
  EXPECT_EQ(copied.error(), "OpenClipboard failed: no desktop clipboard: neither WAYLAND_DISPLAY nor DISPLAY is set");

  // A one-off command has no start-up, so no manager.
  const auto invoked = home_.invoke("cancel_virtual_drop", R"({"jobId":"vd-1-1"})");
  EXPECT_EQ(invoked.exit_code, 1);
  EXPECT_NE(invoked.err.find("virtual drop dispatcher is not initialized"), std::string::npos) << invoked.err;
}

}  // namespace
}  // namespace velmora::test
