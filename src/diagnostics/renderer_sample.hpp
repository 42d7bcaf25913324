#pragma once
// What the page of the davore reports about itself through
// record_renderer_diagnostic: one sample of ten kinds. Read strictly: a key
// outside the eleven, a repeated key, a missing "event" or a value of the
// wrong type or range refuses the whole sample.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record_table.hpp"

namespace velmora::diagnostics {

enum class SampleKind {
  RendererReady,
  Heartbeat,
  Zoom,
  WorkflowStart,
  WorkflowEnd,
  Visibility,
  PageHide,
  FrontendError,
  UnhandledRejection,
  LongTaskUnsupported
};

struct RendererSample {
  SampleKind event = SampleKind::Heartbeat;
  std::vector<std::string> workflow_run_ids;
  std::optional<std::uint64_t> last_zoom_at;
  bool page_visible = false;
  bool zoom_layer_promotion = false;
  std::optional<std::string> error_name;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> column;
  std::optional<std::uint32_t> long_task_count;
  std::optional<std::uint32_t> longest_task_ms;
  std::optional<std::uint32_t> long_task_total_ms;
};

// The record kind a sample is written under ("visibility" -> "page_visibility").
std::string_view sample_record_kind(SampleKind kind);

// The error names written to the log as they are; any other becomes null.
bool is_reported_error_name(std::string_view name);

}  // namespace velmora::diagnostics

template <>
struct velmora::core::JsonEnum<velmora::diagnostics::SampleKind> {
  using K = velmora::diagnostics::SampleKind;
  static constexpr core::JsonVariant<K> variants[] = {
      {K::RendererReady, "renderer_ready"}, {K::Heartbeat, "heartbeat"},
      {K::Zoom, "zoom"},                    {K::WorkflowStart, "workflow_start"},
      {K::WorkflowEnd, "workflow_end"},     {K::Visibility, "visibility"},
      {K::PageHide, "pagehide"},            {K::FrontendError, "frontend_error"},
      {K::UnhandledRejection, "unhandled_rejection"}, {K::LongTaskUnsupported, "longtask_unsupported"}};
};

template <>
struct velmora::core::JsonRecord<velmora::diagnostics::RendererSample> {
  using T = velmora::diagnostics::RendererSample;
  static constexpr std::string_view name = "RendererSample";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{
      core::field("event", &T::event),
      core::field("workflowRunIds", &T::workflow_run_ids, core::default_if_missing),
      core::field("lastZoomAt", &T::last_zoom_at),
      core::field("pageVisible", &T::page_visible, core::default_if_missing),
      core::field("zoomLayerPromotion", &T::zoom_layer_promotion, core::default_if_missing),
      core::field("errorName", &T::error_name),
      core::field("line", &T::line),
      core::field("column", &T::column),
      core::field("longTaskCount", &T::long_task_count),
      core::field("longestTaskMs", &T::longest_task_ms),
      core::field("longTaskTotalMs", &T::long_task_total_ms)};
};
