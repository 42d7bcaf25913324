#pragma once
// The web search commands: chat_web_search and chat_read_public_page_source.
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::web_search {

core::Result<void> bind_web_search_commands(commands::CommandRegistry& registry);

}  // namespace velmora::web_search
