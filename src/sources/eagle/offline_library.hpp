#pragma once
// Reading an Eagle library folder (a folder ending in ".library") straight
// from disk, page by page: a start opens a session on the listing of its
// "images" folder, each page consumes item folders from where the last one
// stopped, and a finish closes it. Nothing in the library is ever written.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::sources::eagle {

inline constexpr std::uint64_t kDefaultOfflinePage = 200;
inline constexpr std::uint64_t kLargestOfflinePage = 500;
inline constexpr std::string_view kSessionEndedText = "Eagle 离线导入会话已结束";
inline constexpr std::string_view kSessionsUnusableText = "Eagle 离线导入会话不可用";

// {sessionId, library: {name, path}, folders, total}. The library is the
// user's pick: no metadata file that `kept` holds is read.
core::Result<core::Json> start_offline_library(std::string_view path, const core::Clock& clock,
                                               const platform::KeptFromChildren& kept);

// {items, failures, scanned, total, done} for at most `limit` entries
// (default 200, 0 read as 1, at most 500); `kept` as above.
core::Result<core::Json> read_offline_page(std::string_view session_id, std::optional<std::uint64_t> limit,
                                           const platform::KeptFromChildren& kept);

// Removes the session, if there is one.
core::Result<void> finish_offline_library(std::string_view session_id);

}  // namespace velmora::sources::eagle
