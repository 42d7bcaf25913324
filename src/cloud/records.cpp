/*
 * Writes diagnostics about cloud calls to two places: structured records go to the renderer
 * diagnostics, and one-line timings go to standard error. Records are rebuilt with sorted keys
 * before they are handed on, so the same details give the same key order however the caller
 * assembled them. The console lines need no application handle.
 */
#include "cloud/records.hpp"

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "diagnostics/renderer_diagnostics.hpp"

namespace velmora::cloud {

core::Json with_ascending_keys(const core::Json& value) {
  if (value.is_array()) {
    core::Json out = core::Json::array();
    // Array elements keep their places; only the keys of objects inside them are reordered.
    for (const auto& item : value) out.push_back(with_ascending_keys(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  core::Json out = core::Json::object();
  // Inserting in sorted order gives ascending keys even if the JSON type keeps insertion order.
  // The order is by bytes: "B" comes before "a", and "item10" before "item2".
  for (const auto& key : keys) out[key] = with_ascending_keys(value.at(key));
  return out;
}

void write_cloud_record(const shell::AppHandle& app, std::string_view event, const core::Json& details) {
  diagnostics::append_renderer_diagnostic(app, "main", event, with_ascending_keys(details));
}

void print_transport_line(const TransportLine& line) {
  std::string text = "[cloud_transport] operation=" + std::string(line.operation) + " route=" + std::string(line.route) +
                     " connect_failure_category=" + std::string(line.failure_category) +
                     " fallback_attempted=" + (line.fallback_attempted ? "true" : "false") +
                     " upload_bytes=" + std::to_string(line.upload_bytes) +
                     " elapsed_ms=" + std::to_string(line.elapsed_ms) +
                     " http_status=" + (line.http_status ? std::to_string(*line.http_status) : std::string("none")) + "\n";
  // Handing over the finished line in one insertion leaves no gap between its pieces for output
  // from another thread.
  std::cerr << text << std::flush;
}

void print_image_timing_line(std::uint64_t response_wait_ms, std::uint64_t body_read_ms, std::uint64_t total_ms) {
  const std::string text = "[cloud_image_http_timing] responseWaitMs=" + std::to_string(response_wait_ms) +
                           " bodyReadMs=" + std::to_string(body_read_ms) + " totalMs=" + std::to_string(total_ms) +
                           "\n";
  std::cerr << text << std::flush;
}

}  // namespace velmora::cloud
