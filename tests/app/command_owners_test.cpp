// The command list's owner column against what each binder really binds:
// `velmora invoke` binds only the calling command's binder, so a command
// listed under the wrong one would be missing there.
#include <gtest/gtest.h>

#include <cstddef>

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

TEST(CommandOwners, OneCommandsRegistryHasItsBinderAndNoOther) {
  const auto registry = build_command_registry_for(commands::CommandId::get_shortcut);
  ASSERT_TRUE(registry);
  EXPECT_TRUE((*registry)->available(commands::index_of(commands::CommandId::get_shortcut)));
  EXPECT_TRUE((*registry)->available(commands::index_of(commands::CommandId::open_davore)));
  EXPECT_FALSE((*registry)->available(commands::index_of(commands::CommandId::chat_list_conversations)));
}

}  // namespace
}  // namespace velmora::app
