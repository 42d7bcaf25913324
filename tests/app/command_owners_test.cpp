// The command list's owner column against what each binder really binds:
// `velmora invoke` binds only the calling command's binder, so a command
// listed under the wrong one would be missing there.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "app/startup.hpp"
#include "commands/command_registry.hpp"
#include "commands/command_table.hpp"

namespace velmora::app {
namespace {

TEST(CommandOwners, EachBinderBindsExactlyTheCommandsListedUnderIt) {
  for (const auto& [owner, bind] : command_binders()) {
    commands::CommandRegistry registry;
    ASSERT_TRUE(bind(registry));
    for (std::size_t i = 0; i < commands::kCommandCount; ++i) {
      const bool listed = command_owner(static_cast<commands::CommandId>(i)) == owner;
      EXPECT_EQ(registry.available(i), listed)
          << commands::command_infos()[i].name << " and binder " << static_cast<int>(owner);
    }
  }
}

// Every argument whose key names a local file or folder is read as a path, so
// one reader refuses a NUL inside it for every command (the system would read
// the path cut short at the NUL).
TEST(CommandOwners, EveryArgumentNamingALocalPathIsReadAsAPath) {
  // A source is a path or an address: read as a path all the same.
  constexpr std::array<std::string_view, 14> path_keys = {
      "path", "inputPath", "sourcePath", "backgroundPath", "preparedExtensionPath", "destinationPath",
      "destination", "dest", "directory", "dir", "paths", "src", "source", "sources"};
  for (const auto& [owner, bind] : command_binders()) {
    commands::CommandRegistry registry;
    ASSERT_TRUE(bind(registry));
    for (std::size_t i = 0; i < commands::kCommandCount; ++i) {
      for (const commands::ArgumentInfo& argument : registry.arguments(i)) {
        if (std::ranges::find(path_keys, argument.name) == path_keys.end()) continue;
        // A request path on the plug-in's own loopback service, not a file.
        if (commands::command_infos()[i].name == "rhino_beta_request") continue;
        // Which kind of document ("attachment", ...), named by a word.
        if (commands::command_infos()[i].name == "chat_preview_document" && argument.name == "source") continue;
        EXPECT_TRUE(argument.path) << commands::command_infos()[i].name << " `" << argument.name << "`";
      }
    }
  }
}

TEST(CommandOwners, OneCommandsRegistryHasItsBinderAndNoOther) {
  const auto registry = build_command_registry_for(commands::CommandId::get_shortcut);
  ASSERT_TRUE(registry);
  EXPECT_TRUE((*registry)->available(commands::index_of(commands::CommandId::get_shortcut)));
  EXPECT_TRUE((*registry)->available(commands::index_of(commands::CommandId::open_davore)));
  EXPECT_FALSE((*registry)->available(commands::index_of(commands::CommandId::chat_list_conversations)));
}

}  // namespace
}  // namespace velmora::app
