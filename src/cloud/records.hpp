#pragma once
// The cloud client's diagnostics: records in the renderer diagnostics log
// (window label "main", keys in ascending byte order) and the tagged console
// lines on standard error. Neither ever changes a request's outcome, and
// neither carries a URL or a credential: URLs appear as lengths only.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json/json.hpp"
#include "shell/app_handle.hpp"

namespace velmora::cloud {

// `value` with every object's keys in ascending byte order, recursively.
core::Json with_ascending_keys(const core::Json& value);

void write_cloud_record(const shell::AppHandle& app, std::string_view event, const core::Json& details);

// "[cloud_transport] operation=... http_status=..." (one line, standard error).
struct TransportLine {
  std::string_view operation;
  std::string_view route;
  std::string_view failure_category;  // "none" for an answer
  bool fallback_attempted = false;
  std::uint64_t upload_bytes = 0;
  std::uint64_t elapsed_ms = 0;
  std::optional<long> http_status;  // none for a failure
};
void print_transport_line(const TransportLine& line);

// "[cloud_image_http_timing] responseWaitMs=... bodyReadMs=... totalMs=...".
void print_image_timing_line(std::uint64_t response_wait_ms, std::uint64_t body_read_ms, std::uint64_t total_ms);

}  // namespace velmora::cloud
