#pragma once
// A granted delegate_team call: two to six named tasks, each answered by a
// tool-less model call of its own, run in waves (a task runs once every task
// that names it as parent has reported), the members of a wave at the same
// time. Stopping the turn cancels every member of the wave and waits for all
// of them, so no member outlives the run.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "harness_turns/prepared_turn.hpp"

namespace velmora::harness_turns {

inline constexpr std::size_t kMinTeamTasks = 2;
inline constexpr std::size_t kMaxTeamTasks = 6;
inline constexpr std::size_t kMaxTeamPromptBytes = 8'000;
inline constexpr std::size_t kMaxTeamAnswerBytes = 16'000;

struct TeamRun {
  std::string_view arguments;
  std::string_view call_id;
  std::uint32_t round = 0;
  std::uint32_t counter = 0;  // the turn's team runs so far, this one included
};

// The checks a delegate_team argument text passes before anything runs.
core::Result<void> check_team_arguments(std::string_view arguments);

// {"tasks": [record of each task, in list order]}, or the run's failure.
core::Result<core::Json> run_team_turn(PreparedTurn& turn, const TeamRun& run);

}  // namespace velmora::harness_turns
