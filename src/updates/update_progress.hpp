#pragma once
// The "app-update-progress" event: every step of an application update,
// with all sixteen members always written (null when unset).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "updates/update_manifest.hpp"

namespace velmora::updates {

inline constexpr std::string_view kProgressEvent = "app-update-progress";
inline constexpr std::string_view kUpdaterKind = "自定义多源 updater";

struct AppUpdateProgress {
  std::string progress_id;
  std::string stage;
  std::string message;
  std::optional<std::string> updater_kind;
  std::optional<std::string> manifest_endpoint;
  std::optional<std::uint16_t> status_code;
  std::optional<std::string> version;
  std::optional<std::string> current_version;
  std::optional<bool> available;
  std::optional<std::string> source_name;  // set together with source_url
  std::optional<std::string> source_url;
  std::optional<std::string> selected_url;
  std::optional<std::string> error_message;
  std::uint64_t loaded = 0;
  std::uint64_t total = 0;

  void set_source(const UpdateSource& source) {
    source_name = source.label;
    source_url = source.href();
  }
};

// min(1, loaded / total), 0 without a total.
double progress_fraction(std::uint64_t loaded, std::uint64_t total);

core::Json progress_payload(const AppUpdateProgress& progress);

}  // namespace velmora::updates
