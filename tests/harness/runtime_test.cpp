// The harness start-up failures, the availability commands and the
// wallet account key.
#include <gtest/gtest.h>

#include <fstream>

#include "core/base64.hpp"
#include "harness/node_command.hpp"
#include "harness/wallet_account_key.hpp"
#include "harness_fixture.hpp"
#include "support/files.hpp"

namespace velmora::harness {
namespace {

using testing::HarnessApp;

// A Node.js the system refuses to run: the start fails with the fixed prefix
// and the system's own text, nothing between them.
TEST(HarnessRuntime, AStartTheSystemRefusesNamesItsReason) {
  test::TempDir runtime;
  std::ofstream(runtime / "node") << "not a program";
  std::filesystem::permissions(runtime / "node", std::filesystem::perms::owner_read);
  const auto started = spawn_harness_script(::velmora::test::process_tree(), runtime.path(), "worker.mjs", {});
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
