#pragma once
// The stop flag of the request a local computer call belongs to, read at
// every checkpoint of a call (the harness passes its operation tracker's).
#include <functional>
#include <string_view>

#include "core/result.hpp"

namespace velmora::harness::local_computer {

inline constexpr std::string_view kLocalStoppedText = "本地操作已停止";

using LocalStopFlag = std::function<bool()>;

// "本地操作已停止" once the flag is raised.
core::Result<void> check_local_stop(const LocalStopFlag& stopped);

}  // namespace velmora::harness::local_computer
