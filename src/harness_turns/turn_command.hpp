#pragma once
// One turn from the front end's call to its end: checks, admission in the
// registry and the durable store, one worker process, the loop. The worker
// is killed and the registry entry released whatever the outcome.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/chat_records.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "harness_turns/turn_loop.hpp"

namespace velmora::platform {
class ProcessTree;
}

namespace velmora::harness_turns {

inline constexpr std::string_view kTurnWorkerScript = "turn-worker.mjs";

struct TurnCall {
  std::string_view window_label;
  std::string conversation_id;
  core::Json request;
  EventSink send_event;
  std::optional<std::string> expected_wallet_account;
  std::filesystem::path resource_dir;
  std::filesystem::path data_folder;
  std::optional<std::string> program_files;  // the variable, when set
  std::optional<std::string> system_root;    // the variable, when set
};

struct TurnServices {
  Turns& turns;
  const TurnModel& model;
  // The wallet account key of the signed-in account.
  std::function<core::Result<std::string>()> wallet_account;
  // The conversation's project folder, when one is bound.
  std::function<core::Result<std::optional<std::filesystem::path>>()> project;
  // Hooks the calling window's destruction once (it stops every turn);
  // false when the calling web view is already gone.
  std::function<bool()> watch_window;
  // The application's tree, which the worker is started on.
  platform::ProcessTree& tree;
};

// The harness folder "h" when both Node.js and the turn worker lie in it.
std::optional<std::filesystem::path> locate_turn_worker(const std::filesystem::path& resource_dir);

core::Result<core::Json> run_turn_command(const TurnCall& call, const TurnServices& services);

}  // namespace velmora::harness_turns
