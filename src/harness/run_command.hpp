#pragma once
// The local computer tool's "run_command": its arguments checked strictly and
// turned into a "local_project" "run" of the local-tools script, which runs
// the command with the user's home folder as its root.
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::harness {

inline constexpr std::size_t kRunCommandMaxUnits = 4'000;  // UTF-16 code units
inline constexpr std::int64_t kRunCommandMaxTimeoutMs = 600'000;

// {"command": as given, "operation": "run", "timeoutMs" when given}, or the
// text naming what is wrong. Accepts only "operation", "command", "timeoutMs".
core::Result<core::Json> parse_run_command(const core::Json& args);

}  // namespace velmora::harness
