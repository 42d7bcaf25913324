// The harness runtime's presence, the availability commands, the
// conversation key check and the wallet account key.
#include <gtest/gtest.h>

#include <fstream>

#include "core/base64.hpp"
#include "conversations/conversation_id.hpp"
#include "harness/node_command.hpp"
#include "conversations/harness_runtime.hpp"
#include "harness/wallet_account_key.hpp"
#include "harness_fixture.hpp"
#include "support/files.hpp"

namespace velmora::harness {
namespace {

using testing::HarnessApp;

TEST(ConversationKey, AcceptedKeysAndTheOneRefusal) {
  std::string chinese_54;
  for (int i = 0; i < 54; ++i) chinese_54 += "中";
  const struct {
    std::string window;
    std::string key;
    bool valid;
  } cases[] = {
      {"main", "chat-conversation-1", true},
      {"note_1", "chat-conversation-1", false},
      {"mainx", "chat-conversation-1", false},
      {"main", "", false},
      {"main", "   ", false},
      {"main", "\u3000\u2003", false},  // Unicode white space only
      {"main", " chat-conversation-1", true},
      {"main", std::string(160, 'a'), true},
      {"main", std::string(161, 'a'), false},
      {"main", chinese_54, false},  // 54 characters, 162 bytes
      {"main", chinese_54.substr(3), true},
      {"main", "a\tb", false},
      {"main", "a\nb", false},
      {"main", "a\x7f" "b", false},
      {"main", "a\u0085b", false},
      {"main", "a\u009fb", false},
      {"main", "a\u00a0b", true},
  };
  for (const auto& c : cases) {
    const auto checked = validate_conversation_id(c.window, c.key);
    EXPECT_EQ(checked.has_value(), c.valid) << c.window << " / " << c.key;
    if (!checked) {
      EXPECT_EQ(checked.error(), kInvalidConversationText);
    }
  }
}

TEST(HarnessRuntime, PresentOnlyWithItsWorkerAndNodeAsFiles) {
  const struct {
    bool worker;
    const char* node;  // "file", "folder", "link-to-file", "link-to-folder" or nullptr
    bool present;
  } cases[] = {
      {true, "file", true},          {true, nullptr, false},          {false, "file", false},
      {true, "folder", false},       {true, "link-to-file", true},    {true, "link-to-folder", false},
  };
  for (const auto& c : cases) {
    test::TempDir resources;
    const auto h = resources / "h";
    std::filesystem::create_directories(h);
    if (c.worker) std::ofstream(h / "worker.mjs") << "";
    const std::string node = c.node ? c.node : "";
    std::ofstream(resources / "target-file") << "";
    std::filesystem::create_directory(resources / "target-folder");
    if (node == "file") std::ofstream(h / "node") << "";
    if (node == "folder") std::filesystem::create_directory(h / "node");
    if (node == "link-to-file") std::filesystem::create_symlink(resources / "target-file", h / "node");
    if (node == "link-to-folder") std::filesystem::create_directory_symlink(resources / "target-folder", h / "node");
    const auto found = locate_harness_runtime(resources.path());
    EXPECT_EQ(found.has_value(), c.present) << c.worker << " " << node;
    if (found) {
      EXPECT_EQ(*found, h);
    }
  }
  EXPECT_FALSE(locate_harness_runtime({}).has_value());
}

// A Node.js the system refuses to run: the start fails with the fixed prefix
// and the system's own text, nothing between them.
TEST(HarnessRuntime, AStartTheSystemRefusesNamesItsReason) {
  test::TempDir runtime;
  std::ofstream(runtime / "node") << "not a program";
  std::filesystem::permissions(runtime / "node", std::filesystem::perms::owner_read);
  const auto started = spawn_harness_script(runtime.path(), "worker.mjs", {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), std::string(kStartFailedPrefix) + "Permission denied (os error 13)");
}

TEST(HarnessRuntime, AvailabilityCommandsAskTheWindowTheRuntimeAndTheComputerHelper) {
  HarnessApp h;
  auto& app = *h.app;
  const auto available = [&](const char* command, const char* window) {
    auto answer = app.call(command, core::Json::object(), window);
    EXPECT_TRUE(answer.ok) << command;
    return answer.value;
  };
  EXPECT_EQ(available("desktop_harness_system_available", "main"), true);
  EXPECT_EQ(available("desktop_harness_system_available", "note_1"), false);
  EXPECT_EQ(available("desktop_harness_project_available", "main"), true);
  EXPECT_EQ(available("desktop_harness_project_available", "note_1"), false);
  EXPECT_EQ(available("desktop_harness_computer_available", "main"), false);
  std::filesystem::create_directories(h.runtime.runtime() / "cua");
  std::ofstream(h.runtime.runtime() / "cua" / "zandel-cua-linux") << "";
  EXPECT_EQ(available("desktop_harness_computer_available", "main"), true);
  EXPECT_EQ(available("desktop_harness_computer_available", "note_1"), false);
  // Noticed at the next call: the runtime loses its worker script.
  std::filesystem::remove(h.runtime.runtime() / "worker.mjs");
  EXPECT_EQ(available("desktop_harness_project_available", "main"), false);
  EXPECT_EQ(available("desktop_harness_computer_available", "main"), false);
}

std::string token_with_payload(const std::string& payload) {
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
  return "eyJhbGciOiJIUzI1NiJ9." + core::base64url_encode(bytes) + ".signature";
}

TEST(WalletAccountKey, TheDigestOfTheTokensAccountOrTheReasonThereIsNone) {
  // The digest of the account id "acct-1" (sha256sum of those six bytes).
  EXPECT_EQ(wallet_account_key_of(token_with_payload(R"({"sub":"acct-1"})")).value(),
            "ba36a4edd92d37c66d4e05462aea603a0f34c2eea5cbe39d7b704f642fca326f");
  for (const std::string& payload : {std::string(R"({"name":"x"})"), std::string(R"({"sub":7})")}) {
    EXPECT_EQ(wallet_account_key_of(token_with_payload(payload)).error(), kWalletAccountUnknownText) << payload;
  }
  EXPECT_EQ(wallet_account_key_of(core::Result<std::string>(core::fail(std::string("请先登录")))).error(), "请先登录");
}

}  // namespace
}  // namespace velmora::harness
