// Which folder the harness works in for a conversation, and where its plug-in
// drafts go, with the stores in a temporary app-data folder.
#include <gtest/gtest.h>

#include <fstream>

#include "conversations/conversation_id.hpp"
#include "harness/permissions.hpp"
#include "conversations/project_bindings.hpp"
#include "harness/workspace_roots.hpp"
#include "support/files.hpp"
#include "support/process_tree.hpp"

namespace velmora::harness {
namespace {

struct Places {
  test::TempDir data;
  test::TempDir home;
  core::PoisonableMutex lock;
  ConversationPlaces places{"main", data.path(), velmora::test::kept(), &lock, home.path()};

  void bind(std::string_view key, const std::filesystem::path& folder) {
    ASSERT_TRUE(
        conversations::bind_conversation_project("main", data.path(), velmora::test::kept(), lock, key, folder));
  }
  void set_mode(std::string_view key, HarnessPermission mode) {
    ASSERT_TRUE(read_harness_permissions("main", data.path(), velmora::test::kept(), lock, key, mode));
  }
};

TEST(WorkspaceRoot, ProjectThenHomeInFullModeThenAPrivateFolder) {
  Places p;
  test::TempDir project;
  const auto canonical_project = std::filesystem::canonical(project.path());
  p.bind("chat-conversation-bound", project.path());
  const auto working = [&](std::string_view key) { return conversations::harness_working_directory(p.data.path(), key); };
  const struct {
    std::string key;
    HarnessPermission mode;
    std::filesystem::path root;
  } cases[] = {
      {"chat-conversation-bound", HarnessPermission::full, canonical_project},
      {"chat-conversation-bound", HarnessPermission::read_only, canonical_project},
      {"chat-conversation-free", HarnessPermission::full, p.home.path()},
      {"chat-conversation-free", HarnessPermission::workspace, working("chat-conversation-free")},
      {"chat-conversation-free", HarnessPermission::read_only, working("chat-conversation-free")},
  };
  for (const auto& c : cases) {
    auto root = resolve_workspace_root(p.places, c.key, c.mode);
    ASSERT_TRUE(root) << c.key << ": " << root.error();
    EXPECT_EQ(*root, c.root) << c.key;
    EXPECT_TRUE(std::filesystem::is_directory(*root)) << c.key;
  }
  // The private folder is named by the key's digest: fixed, and case-sensitive.
  EXPECT_EQ(working("chat-conversation-free").parent_path(), p.data / "harness" / "working-directories");
  EXPECT_EQ(working("chat-conversation-free").filename().string().size(), 64u);
  EXPECT_NE(working("chat-conversation-A"), working("chat-conversation-a"));

  // A bound folder that was deleted later is still the root.
  std::filesystem::remove_all(project.path());
  EXPECT_EQ(resolve_workspace_root(p.places, "chat-conversation-bound", HarnessPermission::workspace).value(),
            canonical_project);

  // Without a home folder full mode has no root; a bad key or window fails first.
  ConversationPlaces homeless = p.places;
  homeless.profile_dir.reset();
  EXPECT_EQ(resolve_workspace_root(homeless, "chat-conversation-free", HarnessPermission::full).error(), kUnknownPathText);
  ConversationPlaces note = p.places;
  note.window_label = "note_1";
  EXPECT_EQ(resolve_workspace_root(note, "chat-conversation-free", HarnessPermission::workspace).error(),
            conversations::kInvalidConversationText);
}

TEST(PluginDraftDirectory, MainChatOnlyNeverReadOnlyProjectElseAppData) {
  Places p;
  test::TempDir project;
  p.bind("chat-conversation-bound", project.path());
  p.set_mode("chat-conversation-locked", HarnessPermission::read_only);
  EXPECT_EQ(resolve_plugin_draft_directory(p.places, "chat-conversation-bound").value(),
            std::filesystem::canonical(project.path()));
  EXPECT_EQ(resolve_plugin_draft_directory(p.places, "chat-conversation-free").value(),
            std::filesystem::canonical(p.data.path()));
  EXPECT_EQ(resolve_plugin_draft_directory(p.places, "chat-conversation-locked").error(), kReadOnlyConversationText);

  // The prefix is checked before the permissions store is read, so even a
  // damaged store gives the main-chat text for a canvas conversation.
  std::ofstream(p.data / kPermissionsFileName) << "{";
  EXPECT_EQ(resolve_plugin_draft_directory(p.places, "canvas-chat-conversation-1").error(),
            "请在主聊天中创建 Harness 插件");
  EXPECT_NE(resolve_plugin_draft_directory(p.places, "chat-conversation-free").error(), "请在主聊天中创建 Harness 插件");
}

}  // namespace
}  // namespace velmora::harness
