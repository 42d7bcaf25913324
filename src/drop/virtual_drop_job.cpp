/*
 * Builds and serializes the status events of a virtual drop job and writes its log lines.
 * make_status fills the common fields, the caller adds file progress where it has any, and
 * virtual_drop_status_value turns the result into the JSON that listeners get. The functions share
 * no state, so they can be called from any of the job threads.
 */
#include "drop/virtual_drop_job.hpp"

#include <cmath>
#include <iostream>

namespace velmora::drop {
namespace {

core::Json optional_text(const std::optional<std::string>& text) {
  return text ? core::Json(*text) : core::Json(nullptr);
}

}  // namespace

// The same keys are present in each status: an absent optional becomes null, so an unknown total
// (null) can be told from a total of 0.
core::Json virtual_drop_status_value(const VirtualDropStatus& status) {
  core::Json value = core::Json::object();
  value["job_id"] = status.job_id;
  value["status"] = state_name(status.status);
  value["file_name"] = optional_text(status.file_name);
  value["loaded"] = status.loaded;
  value["total"] = status.total ? core::Json(*status.total) : core::Json(nullptr);
  // JSON has no NaN or infinity, so a progress that is not finite goes out as null.
  value["progress"] = status.progress && std::isfinite(*status.progress) ? core::Json(*status.progress) : core::Json(nullptr);
  value["message"] = optional_text(status.message);
  value["path"] = optional_text(status.path);
  value["paths"] = status.paths;
  value["source"] = optional_text(status.source);
  value["drop_position"] = status.drop_position ? core::Json::array({status.drop_position->first, status.drop_position->second})
                                                 : core::Json(nullptr);
  return value;
}

// These names are what listeners receive in "status". The switch has no default, so compilers can
// warn when a new state is left out; the last return serves values outside the enum.
std::string_view state_name(VirtualDropState state) {
  switch (state) {
    case VirtualDropState::queued: return "queued";
    case VirtualDropState::inspecting: return "inspecting";
    case VirtualDropState::reading: return "reading";
    case VirtualDropState::writing: return "writing";
    case VirtualDropState::completed: return "completed";
    case VirtualDropState::failed: return "failed";
    case VirtualDropState::cancelled: return "cancelled";
    case VirtualDropState::timed_out: return "timed_out";
  }
  return "failed";
}

std::string_view outcome_name(VirtualDropOutcome outcome) {
  switch (outcome) {
    case VirtualDropOutcome::Completed: return "Completed";
    case VirtualDropOutcome::Failed: return "Failed";
    case VirtualDropOutcome::Cancelled: return "Cancelled";
    case VirtualDropOutcome::TimedOut: return "TimedOut";
  }
  return "Failed";
}

std::string virtual_drop_status_json(const VirtualDropStatus& status) { return virtual_drop_status_value(status).dump(); }

// loaded stays 0, paths stays empty, and file_name, total, progress and path stay unset.
VirtualDropStatus make_status(std::string job_id, VirtualDropState state, std::optional<std::string> message,
                              std::optional<std::string> source, std::optional<DropPoint> drop_position) {
  VirtualDropStatus status;
  status.job_id = std::move(job_id);
  status.status = state;
  status.message = std::move(message);
  status.source = std::move(source);
  status.drop_position = drop_position;
  return status;
}

void log_virtual_drop(std::string_view job_id, std::string_view text) {
  if (job_id.empty()) {
    std::cerr << "[virtual-drop] " << text << "\n";
  } else {
    std::cerr << "[virtual-drop:" << job_id << "] " << text << "\n";
  }
}

}  // namespace velmora::drop
