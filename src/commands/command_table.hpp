#pragma once
// The fixed vocabulary of commands: every name the front end can call, how it
// runs and whether it acts on the calling window. CommandId names each command
// in code, so binding a handler is checked when it compiles. Look-up by name is
// exact and allocation-free: the name's length picks a short bucket of
// candidates that are compared byte for byte.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::commands {

enum class RunMode : std::uint8_t { Inline, Task };

struct CommandInfo {
  std::string_view name;
  RunMode mode;
  bool takes_window;  // acts on the calling window; no other command may ask for it
};

// Every command, in the order of the command list.
enum class CommandId : std::uint16_t {
#define VELMORA_COMMAND(name, mode, window, owner) name,
#include "context/app_commands.def"
#undef VELMORA_COMMAND
};

inline constexpr std::array kCommandInfos = {
#define VELMORA_COMMAND(name, mode, window, owner) CommandInfo{#name, RunMode::mode, window},
#include "context/app_commands.def"
#undef VELMORA_COMMAND
};

inline constexpr std::size_t kCommandCount = kCommandInfos.size();
inline constexpr std::size_t kShortestCommandName = 9;
inline constexpr std::size_t kLongestCommandName = 41;

constexpr std::size_t index_of(CommandId id) { return static_cast<std::size_t>(id); }
constexpr const CommandInfo& command_info(CommandId id) { return kCommandInfos[index_of(id)]; }

// Every command, in the order of the command list (grouped by owner).
constexpr const std::array<CommandInfo, kCommandCount>& command_infos() { return kCommandInfos; }

// The position of `name` in command_infos(), or nothing when no command has
// exactly that name. Never allocates.
std::optional<std::size_t> find_command(std::string_view name) noexcept;

}  // namespace velmora::commands
