/*
 * Turns a progress record into the JSON payload of the event, working out the fraction from the
 * byte counts at that moment.
 */
#include "updates/update_progress.hpp"

#include <algorithm>

namespace velmora::updates {
namespace {

// An unset optional becomes JSON null, so its member is still present.
core::Json or_null(const auto& value) { return value ? core::Json(*value) : core::Json(nullptr); }

}  // namespace

double progress_fraction(std::uint64_t loaded, std::uint64_t total) {
  // An unknown total counts as no progress and is never divided by.
  if (total == 0) return 0.0;
  // More bytes than announced stay at 1: 120 of 100 gives 1.0, 50 of 200 gives 0.25.
  return std::min(1.0, static_cast<double>(loaded) / static_cast<double>(total));
}

core::Json progress_payload(const AppUpdateProgress& p) {
  core::Json payload = core::Json::object();
  payload["progressId"] = p.progress_id;
  payload["stage"] = p.stage;
  payload["message"] = p.message;
  payload["updaterKind"] = or_null(p.updater_kind);
  payload["manifestEndpoint"] = or_null(p.manifest_endpoint);
  payload["statusCode"] = or_null(p.status_code);
  payload["version"] = or_null(p.version);
  payload["currentVersion"] = or_null(p.current_version);
  payload["available"] = or_null(p.available);
  payload["sourceName"] = or_null(p.source_name);
  payload["sourceUrl"] = or_null(p.source_url);
  payload["selectedUrl"] = or_null(p.selected_url);
  payload["errorMessage"] = or_null(p.error_message);
  payload["loaded"] = p.loaded;
  payload["total"] = p.total;
  payload["progress"] = progress_fraction(p.loaded, p.total);
  return payload;
}

}  // namespace velmora::updates
