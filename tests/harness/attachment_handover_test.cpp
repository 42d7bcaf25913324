// desktop_harness_store_chat_attachment: the checks before anything starts,
// the stand-in store, and how the script's reply is judged.
#include <gtest/gtest.h>

#include <fstream>

#include "harness/attachment_handover.hpp"
#include "harness_fixture.hpp"

namespace velmora::harness {
namespace {

using testing::HarnessApp;

// Sends one store request with the path as its single argument. The window label defaults to
// "main"; a test names another label to have the same call refused because of where it comes from.
test::Answer store(HarnessApp& h, const std::string& path, const std::string& window = "main") {
  return h.app->call("desktop_harness_store_chat_attachment", {{"path", path}}, window);
}

TEST(AttachmentHandOver, TheStandInStoresTheFileInTheHarnessHome) {
  HarnessApp h;
  const auto file = h.home.path() / "草图.txt";
  std::ofstream(file) << "线稿";
  const auto stored = store(h, file.string());
  ASSERT_TRUE(stored.ok) << stored.error();
  const std::filesystem::path copy = stored.value["path"].get<std::string>();
  // The copy goes to the attachments folder under the data directory, not next to the source in
  // the home directory.
  EXPECT_EQ(copy.parent_path(), h.data.path() / "harness" / "attachments");
  std::ifstream in(copy);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "线稿");
  EXPECT_EQ(stored.value["reference"]["name"], "草图.txt");
  EXPECT_EQ(store(h, (h.home.path() / "gone.txt").string()).error(), "找不到附件文件");
}

TEST(AttachmentHandOver, BadCallsAndAMissingRuntimeStartNothing) {
  HarnessApp h;
  // A reply that would be taken if anything were started.
  h.runtime.script_answers({{"local-tools", {{{"error", "started"}}}}});
  // The refusals run while the runtime is still whole, so they can't be mistaken for the
  // missing-runtime answer below. The relative path, the empty path and the foreign window all
  // give the same text.
  EXPECT_EQ(store(h, "草图.txt").error(), kAttachmentPathInvalidText);
  EXPECT_EQ(store(h, "").error(), kAttachmentPathInvalidText);
  EXPECT_EQ(store(h, "/tmp/a.txt", "note_1").error(), kAttachmentPathInvalidText);
  // Without worker.mjs the call succeeds with null instead of failing, so a caller has to tell "no
  // runtime" apart from an error.
  std::filesystem::remove(h.runtime.runtime() / "worker.mjs");
  const auto missing = store(h, "/tmp/a.txt");
  ASSERT_TRUE(missing.ok) << missing.error();
  EXPECT_EQ(missing.value, nullptr);
}

TEST(AttachmentHandOver, RepliesAreJudgedByTheirErrorAndReceipt) {
  // The additional field shows that an accepted receipt comes back whole, not reduced to path and
  // reference.
  const core::Json receipt{{"path", "/h/a"}, {"reference", {{"id", 1}}}, {"extra", true}};
  // A text error wins even beside a complete receipt, while a null or numeric error is ignored. A
  // receipt needs a text path and an object as reference: "r" fails on the reference, 1 on the
  // path, and an array fails even with a good receipt inside.
  const struct {
    core::Json reply;
    std::optional<core::Json> value;
    std::string error;
  } cases[] = {
      {{{"error", "磁盘已满"}, {"result", receipt}}, std::nullopt, "磁盘已满"},
      {{{"error", nullptr}, {"result", receipt}}, receipt, ""},
      {{{"error", 5}, {"result", receipt}}, receipt, ""},
      {{{"result", {{"path", "/h/a"}, {"reference", "r"}}}}, std::nullopt, std::string(kNoAttachmentReceiptText)},
      {{{"result", {{"path", 1}, {"reference", core::Json::object()}}}}, std::nullopt,
       std::string(kNoAttachmentReceiptText)},
      {core::Json::array({receipt}), std::nullopt, std::string(kNoAttachmentReceiptText)},
      {"exit", std::nullopt, "Zandel 已退出"},
  };
  HarnessApp h;
  for (const auto& c : cases) {
    // Scripted anew on each round, so every case is judged on its own reply.
    h.runtime.script_answers({{"local-tools", {c.reply}}});
    const auto answer = store(h, "/tmp/a.txt");
    if (c.value) {
      ASSERT_TRUE(answer.ok) << c.reply << " " << answer.error();
      EXPECT_EQ(answer.value, *c.value);
    } else {
      EXPECT_EQ(answer.error(), c.error) << c.reply;
    }
  }
}

TEST(AttachmentHandOver, ASilentScriptTimesOutAndIsEnded) {
  HarnessApp h;
  // Shortened before the call so that the silent script, scripted with a null reply, runs into the
  // limit after 300 ms.
  h.state->limits.attachment_receipt = std::chrono::milliseconds(300);
  h.runtime.script_answers({{"local-tools", {nullptr}}});
  EXPECT_EQ(store(h, "/tmp/a.txt").error(), "Zandel 响应超时");
  EXPECT_TRUE(testing::processes_running(h.runtime.runtime() / "local-tools.mjs").empty());
}

}  // namespace
}  // namespace velmora::harness
