/*
 * Tests two sources of dialog answers. ScriptedDialogs is loaded with answers first, hands them
 * out as it is asked and records the requests, which are read back last. SystemServices starts
 * with dialogs that report themselves unavailable, until set_dialogs replaces them.
 */
#include <gtest/gtest.h>

#include "platform/dialogs.hpp"
#include "platform/system_services.hpp"
#include "support/may_wait.hpp"
#include "support/process_tree.hpp"

namespace velmora::platform {
namespace {

TEST(Dialogs, ScriptedAnswersComeInOrderThenCancel) {
  ScriptedDialogs dialogs;
  dialogs.push_folder_answer(DialogAnswer("/picked"));
  dialogs.push_folder_answer(core::fail("dialog crashed"));
  dialogs.push_save_answer(DialogAnswer("/saved.png"));
  EXPECT_EQ(dialogs.pick_folder(test::may_wait(), {"first", "/start"}).value(), DialogAnswer("/picked"));
  EXPECT_EQ(dialogs.pick_folder(test::may_wait(), {"second", std::nullopt}).error(), "dialog crashed");
  // Both folder answers are spent while the save answer still waits, so each kind of dialog draws
  // on its own answers, and running out reads as an empty answer, not an error.
  EXPECT_EQ(dialogs.pick_folder(test::may_wait(), {"third", std::nullopt}).value(), DialogAnswer());
  EXPECT_EQ(dialogs.save_file(test::may_wait(), {"save", std::nullopt, "a.png", {}}).value(), DialogAnswer("/saved.png"));
  const auto asked = dialogs.folder_requests();
  // The failed and the unscripted request are recorded too. ASSERT stops the test here because the
  // indexing below needs these entries.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].title, "first");
  EXPECT_EQ(asked[0].start_folder, std::filesystem::path("/start"));
  EXPECT_EQ(dialogs.save_requests().at(0).default_name, "a.png");

  dialogs.push_confirm_answer(ConfirmChoice::declined);
  EXPECT_EQ(dialogs.confirm(test::may_wait(), {"title", "message", "yes", "no"}).value(), ConfirmChoice::declined);
  EXPECT_EQ(dialogs.confirm(test::may_wait(), {"again", "message", "yes", "no"}).value(), ConfirmChoice::closed);
  EXPECT_EQ(dialogs.confirm_requests().at(1).title, "again");
}

// Without a desktop no dialog is shown, and that is never the user's cancel
// or refusal.
TEST(Dialogs, WithoutAGuiEveryDialogIsUnavailable) {
  SystemServices services{::velmora::test::process_tree()};
  EXPECT_EQ(services.dialogs()->pick_folder(test::may_wait(), {"t", std::nullopt}).error(), kNoDialogAvailable);
  EXPECT_EQ(services.dialogs()->open_file(test::may_wait(), {"t", {}}).error(), kNoDialogAvailable);
  EXPECT_EQ(services.dialogs()->save_file(test::may_wait(), {"t", std::nullopt, "x", {}}).error(), kNoDialogAvailable);
  // Unlike the three path dialogs, confirm reports this as a choice in its value, not as an error.
  EXPECT_EQ(services.dialogs()->confirm(test::may_wait(), {"t", "m", "yes", "no"}).value(), ConfirmChoice::unavailable);
  auto scripted = std::make_shared<ScriptedDialogs>();
  services.set_dialogs(scripted);
  EXPECT_EQ(services.dialogs(), scripted);
}

}  // namespace
}  // namespace velmora::platform
