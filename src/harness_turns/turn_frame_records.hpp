#pragma once
// The frames of a turn worker and the turn's events to the front end, one
// record per kind with its JSON table (the worker's "start" is the
// harness's WorkerStartFrame). A frame's `type` member starts as its kind's
// name; an event of the same shape as a frame is that frame's record under
// its own name (a "tool" event repeats the worker's tool frame, "round" the
// "result", "local_tool" the "tool_result", "local_done" the "local_final").
//
// Frames from the worker have exactly their record's members, in object form
// or as an array in table order (["done", "<requestId>", 3]); anything else
// is refused. turn_frame_records.cpp instantiates worker_frame_json and
// read_worker_frame for these records.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record_table.hpp"
#include "harness/worker_frames.hpp"

namespace velmora::harness_turns {

// ---- from the worker ----

// The worker is ready for the round's model call; its context holds the
// request's messages in order (slot i is message i).
struct ProviderFrame {
  std::string type = "provider";
  std::string request_id;
  std::uint32_t round = 0;
  std::vector<std::uint64_t> context_slots;
};

// The worker relays one tool call of the round's reply (also the "tool"
// event that asks the front end to run it).
struct ToolCallFrame {
  std::string type = "tool";
  std::string request_id;
  std::uint32_t round = 0;
  std::string call_id;
  std::string name;
  std::string arguments;
};

// A granted delegation call asks for one sub-agent model reply.
struct ChildProviderFrame {
  std::string type = "child_provider";
  std::string request_id;
  std::uint32_t round = 0;
  std::string call_id;
  std::string child_id;
  std::string child_name;
};

// The worker's own answer to a granted call.
struct LocalToolResultFrame {
  std::string type = "local_tool_result";
  std::string request_id;
  std::uint32_t round = 0;
  std::string call_id;
  std::string output;
  bool is_error = false;
};

// The round's end.
struct DoneFrame {
  std::string type = "done";
  std::string request_id;
  std::uint32_t round = 0;
};

// The worker failed; `error` is a fixed code, mapped to the user's text.
struct ErrorFrame {
  std::string type = "error";
  std::string request_id;
  std::string error;
};

// A checked frame of the turn's round (an error frame becomes a failure).
using WorkerFrame = std::variant<ProviderFrame, ToolCallFrame, ChildProviderFrame, LocalToolResultFrame, DoneFrame>;

// ---- to the worker, and events ----

// "result": the round's reply (also the "round" event). Steering that came
// during the round marks it to continue.
struct RoundReplyFrame {
  std::string type = "result";
  std::string request_id;
  std::uint32_t round = 0;
  core::Json result;
  std::optional<bool> continue_with_steering = std::nullopt;  // present only as true
};

// "tool_result": a tool call's output (also the "local_tool" event, whose
// output is always text).
struct ToolOutputFrame {
  std::string type = "tool_result";
  std::string request_id;
  std::uint32_t round = 0;
  std::string call_id;
  core::Json output;
  bool is_error = false;
};

// "local_tool_grant": the front end granted a delegation call; the worker
// runs it.
struct ToolGrantFrame {
  std::string type = "local_tool_grant";
  std::string request_id;
  std::uint32_t round = 0;
  std::string call_id;
};

// "local_final": the finish_task summary that ends the turn (also the
// "local_done" event).
struct LocalSummaryFrame {
  std::string type = "local_final";
  std::string request_id;
  std::uint32_t round = 0;
  std::string summary;
};

// "child_result": a sub-agent's reply for the worker.
struct ChildResultFrame {
  std::string type = "child_result";
  std::string request_id;
  std::uint32_t round = 0;
  std::string call_id;
  std::string child_id;
  core::Json result;
};

// The "child_round" event: a sub-agent's or team member's reply.
struct ChildRoundEvent {
  std::string type = "child_round";
  std::string request_id;
  std::uint32_t round = 0;
  std::string call_id;
  std::string child_name;
  core::Json result;
};

// The "steering" event: the steering messages a round took, by id.
struct SteeringEvent {
  std::string type = "steering";
  std::string request_id;
  std::uint32_t round = 0;
  std::vector<std::string> ids;
};

}  // namespace velmora::harness_turns

namespace velmora::core {

template <>
struct JsonRecord<harness_turns::ProviderFrame> {
  using T = harness_turns::ProviderFrame;
  static constexpr std::string_view name = "ProviderFrame";
  static constexpr auto fields = std::tuple{
      field("type", &T::type), field("requestId", &T::request_id), field("round", &T::round),
      field("contextSlots", &T::context_slots),
  };
  static constexpr bool deny_unknown_fields = true;
};

template <>
struct JsonRecord<harness_turns::ToolCallFrame> {
  using T = harness_turns::ToolCallFrame;
  static constexpr std::string_view name = "ToolCallFrame";
  static constexpr auto fields = std::tuple{
      field("type", &T::type),        field("requestId", &T::request_id), field("round", &T::round),
      field("callId", &T::call_id),   field("name", &T::name),            field("arguments", &T::arguments),
  };
  static constexpr bool deny_unknown_fields = true;
};

template <>
struct JsonRecord<harness_turns::ChildProviderFrame> {
  using T = harness_turns::ChildProviderFrame;
  static constexpr std::string_view name = "ChildProviderFrame";
  static constexpr auto fields = std::tuple{
      field("type", &T::type),      field("requestId", &T::request_id), field("round", &T::round),
      field("callId", &T::call_id), field("childId", &T::child_id),     field("childName", &T::child_name),
  };
  static constexpr bool deny_unknown_fields = true;
};

template <>
struct JsonRecord<harness_turns::LocalToolResultFrame> {
  using T = harness_turns::LocalToolResultFrame;
  static constexpr std::string_view name = "LocalToolResultFrame";
  static constexpr auto fields = std::tuple{
      field("type", &T::type),      field("requestId", &T::request_id), field("round", &T::round),
      field("callId", &T::call_id), field("output", &T::output),        field("isError", &T::is_error),
  };
  static constexpr bool deny_unknown_fields = true;
};

template <>
struct JsonRecord<harness_turns::DoneFrame> {
  using T = harness_turns::DoneFrame;
  static constexpr std::string_view name = "DoneFrame";
  static constexpr auto fields =
      std::tuple{field("type", &T::type), field("requestId", &T::request_id), field("round", &T::round)};
  static constexpr bool deny_unknown_fields = true;
};

template <>
struct JsonRecord<harness_turns::ErrorFrame> {
  using T = harness_turns::ErrorFrame;
  static constexpr std::string_view name = "ErrorFrame";
  static constexpr auto fields =
      std::tuple{field("type", &T::type), field("requestId", &T::request_id), field("error", &T::error)};
  static constexpr bool deny_unknown_fields = true;
};

template <>
struct JsonRecord<harness_turns::RoundReplyFrame> {
  using T = harness_turns::RoundReplyFrame;
  static constexpr std::string_view name = "RoundReplyFrame";
  static constexpr auto fields = std::tuple{
      field("type", &T::type),
      field("requestId", &T::request_id),
      field("round", &T::round),
      field("result", &T::result),
      field("continueWithSteering", &T::continue_with_steering, skip_if_absent),
  };
};

template <>
struct JsonRecord<harness_turns::ToolOutputFrame> {
  using T = harness_turns::ToolOutputFrame;
  static constexpr std::string_view name = "ToolOutputFrame";
  static constexpr auto fields = std::tuple{
      field("type", &T::type),      field("requestId", &T::request_id), field("round", &T::round),
      field("callId", &T::call_id), field("output", &T::output),        field("isError", &T::is_error),
  };
};

template <>
struct JsonRecord<harness_turns::ToolGrantFrame> {
  using T = harness_turns::ToolGrantFrame;
  static constexpr std::string_view name = "ToolGrantFrame";
  static constexpr auto fields = std::tuple{
      field("type", &T::type), field("requestId", &T::request_id), field("round", &T::round),
      field("callId", &T::call_id),
  };
};

template <>
struct JsonRecord<harness_turns::LocalSummaryFrame> {
  using T = harness_turns::LocalSummaryFrame;
  static constexpr std::string_view name = "LocalSummaryFrame";
  static constexpr auto fields = std::tuple{
      field("type", &T::type), field("requestId", &T::request_id), field("round", &T::round),
      field("summary", &T::summary),
  };
};

template <>
struct JsonRecord<harness_turns::ChildResultFrame> {
  using T = harness_turns::ChildResultFrame;
  static constexpr std::string_view name = "ChildResultFrame";
  static constexpr auto fields = std::tuple{
      field("type", &T::type),      field("requestId", &T::request_id), field("round", &T::round),
      field("callId", &T::call_id), field("childId", &T::child_id),     field("result", &T::result),
  };
};

template <>
struct JsonRecord<harness_turns::ChildRoundEvent> {
  using T = harness_turns::ChildRoundEvent;
  static constexpr std::string_view name = "ChildRoundEvent";
  static constexpr auto fields = std::tuple{
      field("type", &T::type),      field("requestId", &T::request_id), field("round", &T::round),
      field("callId", &T::call_id), field("childName", &T::child_name), field("result", &T::result),
  };
};

template <>
struct JsonRecord<harness_turns::SteeringEvent> {
  using T = harness_turns::SteeringEvent;
  static constexpr std::string_view name = "SteeringEvent";
  static constexpr auto fields = std::tuple{
      field("type", &T::type), field("requestId", &T::request_id), field("round", &T::round),
      field("ids", &T::ids),
  };
};

}  // namespace velmora::core
