#pragma once
// A running Eagle on this machine: whether anything listens on its port,
// whether a process named Eagle.exe runs, and one GET on its local interface
// restricted to that interface's own address.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/kept_from_children.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::sources::eagle {

inline constexpr std::uint16_t kEaglePort = 41595;
inline constexpr std::string_view kEagleApiPrefix = "http://127.0.0.1:41595/api/";
inline constexpr std::chrono::milliseconds kEagleNetworkLimit{1500};
inline constexpr std::string_view kEagleImageName = "eagle.exe";  // compared in lower case
inline constexpr std::string_view kEagleApiOnlyLocalText = "Eagle API 只允许访问本机 127.0.0.1:41595";

// A TCP connection to 127.0.0.1:`port` succeeded within `limit`.
bool eagle_probe_port(std::uint16_t port = kEaglePort, std::chrono::milliseconds limit = kEagleNetworkLimit);

// A process whose image name (its command name, or the last part of its
// program path) is Eagle.exe in any letter case, read from `proc_root`.
core::Result<bool> eagle_probe_process(const platform::KeptFromChildren& kept,
                                       const std::filesystem::path& proc_root = "/proc");

// GET on `url` (trimmed) when it begins with `prefix`; the JSON of a 2xx
// answer. Redirects are not followed.
core::Result<core::Json> eagle_api_get(std::string_view url, std::string_view prefix = kEagleApiPrefix);

}  // namespace velmora::sources::eagle
