#pragma once
// The checks of the ids the generation commands take, and how an accepted id
// goes into a request path: as one percent-encoded segment, never one that
// could move the path elsewhere (an id of dots only is refused).
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::cloud {

struct RequestIdRule {
  bool trimmed = true;      // Unicode white space cut at both ends first
  std::size_t min_bytes = 0;
  std::size_t max_bytes = 0;
  bool restricted = false;  // only ASCII letters, digits, '-', '.', ':' and '_'
  std::string_view refusal;
};

inline constexpr RequestIdRule kImageRequestIdRule{true, 8, 128, true, "invalid_request: 生图请求 ID 无效"};
inline constexpr RequestIdRule kImageSubmissionIdRule{true, 8, 128, false, "invalid_request: 生图请求 ID 无效"};
inline constexpr RequestIdRule kVideoRequestIdRule{true, 8, 128, false, "invalid_request: 视频请求 ID 无效"};
inline constexpr RequestIdRule kMusicRequestIdRule{true, 1, 128, false, "invalid_request: 音乐请求 ID 无效"};
inline constexpr RequestIdRule kCanvasLayerRequestIdRule{false, 8, 128, true, "invalid_request: 请求 ID 无效"};
inline constexpr RequestIdRule kVideoTaskIdRule{true, 1, 256, true, "invalid_request: 视频任务 ID 无效"};

// The id as accepted (trimmed where the rule says so), or the rule's refusal.
core::Result<std::string> accept_request_id(std::string_view id, const RequestIdRule& rule);

// The accepted id as one path segment, or the rule's refusal.
core::Result<std::string> request_id_segment(std::string_view id, const RequestIdRule& rule);

}  // namespace velmora::cloud
