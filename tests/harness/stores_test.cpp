// Project bindings and permission modes through their commands, with the
// stores in a temporary app-data folder.
#include <gtest/gtest.h>

#include <fstream>

#include "harness/permissions.hpp"
#include "conversations/project_bindings.hpp"
#include "harness_fixture.hpp"
#include "support/files.hpp"

namespace velmora::harness {
namespace {

using testing::HarnessApp;

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(HarnessPermissionCommand, ReadsWorkspaceWithoutCreatingTheStore) {
  HarnessApp h;
  auto& app = *h.app;
  EXPECT_EQ(app.call_ok("desktop_harness_permission", {{"conversationId", "chat-conversation-1"}}), "workspace");
  EXPECT_EQ(app.call_ok("desktop_harness_permission", {{"conversationId", "chat-conversation-1"}, {"permission", nullptr}}),
            "workspace");
  EXPECT_FALSE(std::filesystem::exists(h.data / "chat-harness-permissions.json"));
  EXPECT_EQ(app.call("desktop_harness_permission", {{"conversationId", "chat-conversation-1"}}, "note_1").error(),
            "无效的Velmora会话");
}

TEST(HarnessPermissionCommand, StoresModesPerConversation) {
  HarnessApp h;
  auto& app = *h.app;
  EXPECT_EQ(app.call_ok("desktop_harness_permission", {{"conversationId", "chat-conversation-1"}, {"permission", "full"}}),
            "full");
  EXPECT_EQ(app.call_ok("desktop_harness_permission",
                        {{"conversationId", "chat-conversation-2"}, {"permission", {{"read_only", nullptr}}}}),
            "read_only");
  EXPECT_EQ(read_text(h.data / "chat-harness-permissions.json"),
            "{\"chat-conversation-1\":\"full\",\"chat-conversation-2\":\"read_only\"}");
  EXPECT_FALSE(std::filesystem::exists(h.data / "chat-harness-permissions.pending"));
  const std::string refused =
      app.call_error("desktop_harness_permission", {{"conversationId", "chat-conversation-1"}, {"permission", "Full"}});
  EXPECT_NE(refused.find("permission"), std::string::npos) << refused;
  EXPECT_EQ(app.call_ok("desktop_harness_permission", {{"conversationId", "chat-conversation-1"}}), "full");
}

TEST(HarnessPermissionCommand, AMalformedStoreFailsEveryCallAndStaysAsItIs) {
  for (const std::string& content : {std::string(), std::string("{\"chat-conversation-1\":\"ful\"}")}) {
    HarnessApp h;
    const auto file = h.data / "chat-harness-permissions.json";
    std::ofstream(file) << content;
    const std::string error = h.app->call_error(
        "desktop_harness_permission", {{"conversationId", "chat-conversation-2"}, {"permission", "full"}});
    EXPECT_NE(error.find(" at line "), std::string::npos) << error;
    EXPECT_EQ(read_text(file), content);
  }
}

// A store that exists but cannot be read (here a folder in its place): the
// permission calls give the system's text, the look-up binds nothing, and a
// save does not try to replace it.
TEST(HarnessStores, UnreadableStoresAreReportedNotReplaced) {
  HarnessApp h;
  test::TempDir folder;
  std::filesystem::create_directory(h.data / "chat-harness-permissions.json");
  std::filesystem::create_directory(h.data / "chat-harness-projects.json");
  EXPECT_EQ(h.app->call_error("desktop_harness_permission", {{"conversationId", "chat-conversation-1"}}),
            "Is a directory (os error 21)");
  EXPECT_EQ(h.app->call_ok("desktop_harness_project", {{"conversationId", "chat-conversation-1"}}), nullptr);
  const std::string error = h.app->call_error(
      "desktop_harness_choose_project", {{"conversationId", "chat-conversation-1"}, {"directory", folder.path().string()}});
  EXPECT_TRUE(error.starts_with(conversations::kDamagedBindingsText)) << error;
  EXPECT_TRUE(std::filesystem::is_directory(h.data / "chat-harness-projects.json"));
}

// A hand-edited store may name a conversation twice: the later member wins.
TEST(HarnessStores, AKeyGivenTwiceTakesItsLaterValue) {
  HarnessApp h;
  std::ofstream(h.data / "chat-harness-permissions.json")
      << R"({"chat-conversation-1":"read_only","chat-conversation-2":"full","chat-conversation-1":"full"})";
  std::ofstream(h.data / "chat-harness-projects.json")
      << R"({"chat-conversation-1":"/first","chat-conversation-1":"/second"})";
  EXPECT_EQ(h.app->call_ok("desktop_harness_permission", {{"conversationId", "chat-conversation-1"}}), "full");
  EXPECT_EQ(h.app->call_ok("desktop_harness_project", {{"conversationId", "chat-conversation-1"}}), "/second");
  // The next save writes each conversation once.
  EXPECT_EQ(h.app->call_ok("desktop_harness_permission",
                           {{"conversationId", "chat-conversation-3"}, {"permission", "read_only"}}),
            "read_only");
  EXPECT_EQ(read_text(h.data / "chat-harness-permissions.json"),
            R"({"chat-conversation-1":"full","chat-conversation-2":"full","chat-conversation-3":"read_only"})");
}

TEST(HarnessProjectCommands, BindReadReplaceAndClear) {
  HarnessApp h;
  auto& app = *h.app;
  test::TempDir first;
  test::TempDir second;
  std::filesystem::create_directory_symlink(second.path(), first / "link");
  const core::Json key{{"conversationId", "chat-conversation-1"}};
  EXPECT_EQ(app.call_ok("desktop_harness_project", key), nullptr);
  EXPECT_EQ(app.call_ok("desktop_harness_choose_project", {{"conversationId", "chat-conversation-1"}, {"clear", true}}),
            nullptr);
  EXPECT_FALSE(std::filesystem::exists(h.data / "chat-harness-projects.json"));

  const auto canonical_first = std::filesystem::canonical(first.path()).string();
  EXPECT_EQ(app.call_ok("desktop_harness_choose_project",
                        {{"conversationId", "chat-conversation-1"}, {"directory", first.path().string()}}),
            canonical_first);
  EXPECT_EQ(app.call_ok("desktop_harness_choose_project",
                        {{"conversationId", "chat-conversation-2"}, {"directory", (first / "link").string()}}),
            std::filesystem::canonical(second.path()).string());
  EXPECT_EQ(app.call_ok("desktop_harness_project", key), canonical_first);
  EXPECT_EQ(app.call_ok("desktop_harness_choose_project",
                        {{"conversationId", "chat-conversation-1"}, {"clear", true}, {"directory", "/nowhere"}}),
            nullptr);
  EXPECT_EQ(app.call_ok("desktop_harness_project", key), nullptr);
  EXPECT_EQ(app.call_ok("desktop_harness_project", {{"conversationId", "chat-conversation-2"}}),
            std::filesystem::canonical(second.path()).string());
}

TEST(HarnessProjectCommands, RefusedFoldersLeaveTheStoreAlone) {
  HarnessApp h;
  test::TempDir folder;
  std::ofstream(folder / "file.txt") << "x";
  const struct {
    std::string directory;
    bool exact;
    std::string error;
  } cases[] = {
      {(folder / "file.txt").string(), true, "所选工作区不是文件夹"},
      {(folder / "missing").string(), false, "No such file or directory"},
      {(folder / "not-utf8-\xff").string(), true, "path contains invalid UTF-8 characters"},
  };
  std::filesystem::create_directory(folder / "not-utf8-\xff");
  for (const auto& c : cases) {
    const std::string error = h.app->call_error("desktop_harness_choose_project",
                                                {{"conversationId", "chat-conversation-1"}, {"directory", c.directory}});
    if (c.exact) {
      EXPECT_EQ(error, c.error);
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(h.data / "chat-harness-projects.json"));
}

TEST(HarnessProjectCommands, ADamagedBindingsFileIsNeverOverwritten) {
  test::TempDir folder;
  for (const std::string& damaged : {std::string("[1]"), std::string("{\"chat-conversation-9\":3}"), std::string("{")}) {
    HarnessApp h;
    const auto file = h.data / "chat-harness-projects.json";
    std::ofstream(file) << damaged;
    // Look-ups read it as binding nothing ...
    EXPECT_EQ(h.app->call_ok("desktop_harness_project", {{"conversationId", "chat-conversation-1"}}), nullptr);
    // ... but a save would drop whatever the file still holds.
    const std::string error = h.app->call_error(
        "desktop_harness_choose_project", {{"conversationId", "chat-conversation-1"}, {"directory", folder.path().string()}});
    EXPECT_TRUE(error.starts_with(conversations::kDamagedBindingsText)) << error;
    EXPECT_EQ(read_text(file), damaged);
  }
}

}  // namespace
}  // namespace velmora::harness
