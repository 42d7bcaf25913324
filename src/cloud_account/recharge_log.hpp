#pragma once
// The plain-text log of the recharge windows: "recharge-window.log" in the
// "logs" folder of the application's local data folder, one line per entry:
// the UTC time (RFC 3339, "+00:00"), a blank, the message.
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/app_handle.hpp"

namespace velmora::cloud_account {

inline constexpr std::string_view kRechargeLogFile = "recharge-window.log";

// "2026-12-17T08:00:00+00:00" on a whole second, else with three fraction digits.
std::string recharge_log_time(std::int64_t unix_millis);

// Opens, appends one line and closes; a log that cannot be written loses the
// line and nothing else.
void append_recharge_window_log(const shell::AppHandle& app, std::string_view message);

}  // namespace velmora::cloud_account
