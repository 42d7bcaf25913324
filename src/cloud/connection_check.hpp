#pragma once
// check_cloud_connection: one unauthenticated GET of "/health" over each route
// a cloud request could take (through the effective proxy when there is one,
// and directly), each reported with its time, status and a short text.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "net/effective_proxy.hpp"
#include "shell/app_handle.hpp"
#include "shell/window.hpp"

namespace velmora::cloud {

// The whole probe (connection, answer and body) on one route.
inline constexpr std::chrono::milliseconds kHealthProbeLimit{8'000};

inline constexpr std::string_view kMainWindowOnlyText = "连接检测仅在主窗口可用";
inline constexpr std::string_view kDirectProbeLostText = "无法完成直连检测";

// One route's outcome as the front end reads it: {route, elapsedMs, httpStatus, error}.
struct CloudConnectionCheck {
  std::string route;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::uint16_t> http_status;
  std::optional<std::string> error;
};
core::Json write_connection_check(const CloudConnectionCheck& check);

// "直连", or the label of the proxy's source ("应用手动代理", ...).
std::string_view connection_route_label(const std::optional<net::EffectiveProxy>& proxy);

// Never fails as a whole: every failure is in the record.
CloudConnectionCheck probe_cloud_health(const shell::AppHandle& app, const std::string& health_url,
                                        const std::optional<net::EffectiveProxy>& proxy,
                                        std::chrono::milliseconds limit = kHealthProbeLimit);

core::Result<core::Json> check_cloud_connection(const shell::AppHandle& app, const shell::Window& window);

}  // namespace velmora::cloud
