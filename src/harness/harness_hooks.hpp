#pragma once
// What the harness bridge borrows from the turns, built on top of it: they
// lend these at start-up. A hook that was never lent fails closed with the
// lender's own "cannot confirm" text.
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/kept_from_children.hpp"
#include "core/json/json.hpp"
#include "core/random.hpp"
#include "core/result.hpp"

namespace velmora::harness {

struct HarnessHooks {
  // Succeeds when no turn of the conversation is running.
  std::function<core::Result<void>(std::string_view conversation_id)> ensure_no_active_turn;
  // The review folder of one turn's change records (nothing is created).
  std::function<core::Result<std::filesystem::path>(const std::filesystem::path& app_data_dir,
                                                    std::string_view conversation_id, std::string_view request_id)>
      turn_review_location;
  // "turn_change_apply" and "turn_change_revert_all" on the bound project
  // folder and review folder: the turns change the files themselves,
  // beneath the folder, and answer what was and was not changed.
  std::function<core::Result<core::Json>(std::string_view operation, const std::filesystem::path& root,
                                         const std::filesystem::path& review_dir, const core::Json& request,
                                         const platform::KeptFromChildren& kept, core::Random& random)>
      change_turn_files;
};

// The turns' text for a turn registry that cannot be consulted.
inline constexpr std::string_view kTurnsUnconfirmedText = "无法确认本地 Zandel 防重记录；本次未启动";

}  // namespace velmora::harness
