#pragma once
// Where the agent turns of a conversation keep their file change records:
// "turn-reviews/<SHA-256 of the conversation id, lower-case hex>" in the
// application-data directory. The turn subsystem writes there; deleting a
// conversation removes its folder.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::conversations {

inline constexpr std::string_view kTurnReviewsFolder = "turn-reviews";
inline constexpr std::string_view kTurnReviewDirUnknownText = "无法确认本地 Zandel 防重记录；本次未启动";

// The folder inside `app_data_dir`; nothing is created.
std::filesystem::path turn_review_dir_in(const std::filesystem::path& app_data_dir, std::string_view conversation_id);

// The folder of the running application; fails when it has no application-data directory.
core::Result<std::filesystem::path> turn_review_dir(const shell::AppHandle& app, std::string_view conversation_id);

}  // namespace velmora::conversations
