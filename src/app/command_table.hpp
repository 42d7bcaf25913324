#pragma once
// The fixed vocabulary of commands: every name the front end can call, how it
// runs and what it takes besides its JSON arguments. Look-up is exact and
// allocation-free: the name's length picks a short bucket of candidates that
// are compared byte for byte.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::app {

enum class RunMode : std::uint8_t { Inline, Task };

struct CommandInfo {
  std::string_view name;
  std::uint8_t subsystem;   // the subsystem that owns the handler
  RunMode mode;
  bool takes_window;        // acts on the calling window
  bool takes_state;         // takes its subsystem's managed state
  bool in_dispatcher;       // handled by the dispatcher itself, no arm of its own
};

inline constexpr std::size_t kCommandCount = 310;
inline constexpr std::size_t kShortestCommandName = 9;
inline constexpr std::size_t kLongestCommandName = 41;

// Every command, in the order of the command list (grouped by subsystem).
const std::array<CommandInfo, kCommandCount>& command_infos();

// The position of `name` in command_infos(), or nothing when no command has
// exactly that name. Never allocates.
std::optional<std::size_t> find_command(std::string_view name) noexcept;

}  // namespace velmora::app
