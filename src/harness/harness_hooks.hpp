#pragma once
// What the harness bridge borrows from the turns, built on top of it: they
// lend these at start-up. A hook that was never lent fails closed with the
// lender's own "cannot confirm" text.
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/result.hpp"

namespace velmora::harness {

struct HarnessHooks {
  // Succeeds when no turn of the conversation is running.
  std::function<core::Result<void>(std::string_view conversation_id)> ensure_no_active_turn;
  // The review folder of one turn's change records (nothing is created).
  std::function<core::Result<std::filesystem::path>(const std::filesystem::path& app_data_dir,
                                                    std::string_view conversation_id, std::string_view request_id)>
      turn_review_location;
};

// The turns' text for a turn registry that cannot be consulted.
inline constexpr std::string_view kTurnsUnconfirmedText = "无法确认本地 Zandel 防重记录；本次未启动";

}  // namespace velmora::harness
