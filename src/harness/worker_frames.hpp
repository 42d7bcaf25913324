#pragma once
// The frames the native side exchanges with the harness scripts (the chat
// worker, local-tools.mjs, the extension hosts), one record per kind with
// its JSON table. A frame's `type` member starts as its kind's name. Lines
// go out compact with keys ascending (line_channel), so a table's order is
// not the order on the wire. `worker_frame_json` and `read_worker_frame`
// (worker_frames.cpp) do the writing and reading; this header stays light.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/json/json.hpp"
#include "core/json/record_table.hpp"
#include "core/result.hpp"
#include "harness/worker_frame_io.hpp"

namespace velmora::harness {

// What a turn worker may do with sub-agents (turns that declare delegation).
struct DelegationOffer {
  std::string preset = "standard";
  bool team = false;
};

// "start" of a chat or turn worker: the request's messages, tools and model
// as given (null when the request had none).
struct WorkerStartFrame {
  std::string type = "start";
  std::string request_id;
  std::string session_id;
  core::Json model;
  core::Json messages;
  core::Json tools;
  std::optional<core::Json> review = std::nullopt;           // turns in review mode only
  std::optional<DelegationOffer> delegation = std::nullopt;  // turns that may delegate only
};

// "result" to the chat worker: the provider's reply.
struct ChatResultFrame {
  std::string type = "result";
  std::string request_id;
  core::Json result;
};

// A worker's answer as far as the chat judges it ("provider", and the
// acknowledging "done", which must say it was not cancelled); other members
// are ignored.
struct WorkerReply {
  std::string type;
  std::string request_id;
};
struct ChatDoneReply {
  std::string type;
  std::string request_id;
  bool cancelled = false;
};

// "cancel": of one request (chat), or of the script's only call (local tools).
struct CancelFrame {
  std::string type = "cancel";
  std::optional<std::string> request_id;
};

// The start of one call of local-tools.mjs. `root` is null for tools that
// work outside a folder (desktop_control); `args` are the tool's own.
struct LocalToolStart {
  std::string type = "start";
  std::string tool;
  std::optional<std::string> root;
  std::string sandbox_mode;
  core::Json args;
};

// local-tools.mjs's "store_attachment": the file to hand to the harness home.
struct StoreAttachmentFrame {
  std::string type = "store_attachment";
  std::string path;
  std::string zandel_home;
};

// What a store_attachment receipt must carry (its "reference" an object);
// the receipt itself passes on whole.
struct AttachmentReceipt {
  std::string path;
  core::Json reference;
};

// The "local_project" "run" a checked "run_command" becomes (the `args` of
// its LocalToolStart).
struct LocalRunArgs {
  std::string command;
  std::string operation = "run";
  std::optional<std::int64_t> timeout_ms = std::nullopt;
};

// The user's decision on a local tool's application access: the allowed
// application's id, null when refused.
struct AppAccessAnswerFrame {
  std::string type = "application_access";
  std::optional<std::string> allowed_id;
};

// A script's or an extension host's answer to a request: an "error" text
// fails it, else its "result" (null when absent) is the outcome. Other
// members are ignored; a member of another type reads as given.
struct ScriptAnswer {
  core::Json error;
  core::Json result;
};

// A frame's kind alone, where the kind decides how the rest is read.
struct FrameKind {
  std::string type;
};

// A page the capabilities host asks for on behalf of a running plug-in tool
// call (its "id" is the call's request id); other members are ignored.
struct PageRequestFrame {
  std::string type;
  std::string parent_id;
  std::string fetch_id;
  std::string url;
};

// The id an extension host's answer carries (the request's "id").
struct HostAnswerId {
  std::string id;
};

// The members the native side binds into a capability request before it
// goes to an extension host; a member left empty keeps what the front end
// sent (or its absence).
struct CapabilityBindings {
  std::optional<std::string> id = std::nullopt;
  std::optional<std::string> conversation_id = std::nullopt;
  std::optional<std::string> root = std::nullopt;
  std::optional<std::string> review_dir = std::nullopt;
  std::optional<std::string> workspace = std::nullopt;
  std::optional<std::string> sandbox_mode = std::nullopt;
  std::optional<std::string> permission_mode = std::nullopt;
  std::optional<bool> direct_installed_tool = std::nullopt;
  std::optional<bool> workspace_plugin_tools_only = std::nullopt;
  std::optional<bool> reference_only = std::nullopt;
  std::optional<std::string> account = std::nullopt;
};

// The capability request that hands the host a checked copy of a chat
// attachment to install.
struct PluginInstallRequest {
  std::string operation = "plugin_install_chat_attachment";
  std::string path;
};

// The answer's error and result; both null for an answer that is not an
// object.
ScriptAnswer read_script_answer(const core::Json& answer);

// Sets each bound member of `request` (an object), replacing what was there.
void apply_capability_bindings(core::Json& request, const CapabilityBindings& bindings);

}  // namespace velmora::harness

namespace velmora::core {

template <>
struct JsonRecord<harness::DelegationOffer> {
  using T = harness::DelegationOffer;
  static constexpr std::string_view name = "DelegationOffer";
  static constexpr auto fields = std::tuple{field("preset", &T::preset), field("team", &T::team)};
};

template <>
struct JsonRecord<harness::WorkerStartFrame> {
  using T = harness::WorkerStartFrame;
  static constexpr std::string_view name = "WorkerStartFrame";
  static constexpr auto fields = std::tuple{
      field("type", &T::type),
      field("requestId", &T::request_id),
      field("sessionId", &T::session_id),
      field("model", &T::model),
      field("messages", &T::messages),
      field("tools", &T::tools),
      field("review", &T::review, skip_if_absent),
      field("delegation", &T::delegation, skip_if_absent),
  };
};

template <>
struct JsonRecord<harness::ChatResultFrame> {
  using T = harness::ChatResultFrame;
  static constexpr std::string_view name = "ChatResultFrame";
  static constexpr auto fields =
      std::tuple{field("type", &T::type), field("requestId", &T::request_id), field("result", &T::result)};
};

template <>
struct JsonRecord<harness::WorkerReply> {
  using T = harness::WorkerReply;
  static constexpr std::string_view name = "WorkerReply";
  static constexpr auto fields = std::tuple{field("type", &T::type), field("requestId", &T::request_id)};
};

template <>
struct JsonRecord<harness::ChatDoneReply> {
  using T = harness::ChatDoneReply;
  static constexpr std::string_view name = "ChatDoneReply";
  static constexpr auto fields =
      std::tuple{field("type", &T::type), field("requestId", &T::request_id), field("cancelled", &T::cancelled)};
};

template <>
struct JsonRecord<harness::CancelFrame> {
  using T = harness::CancelFrame;
  static constexpr std::string_view name = "CancelFrame";
  static constexpr auto fields =
      std::tuple{field("type", &T::type), field("requestId", &T::request_id, skip_if_absent)};
};

template <>
struct JsonRecord<harness::LocalToolStart> {
  using T = harness::LocalToolStart;
  static constexpr std::string_view name = "LocalToolStart";
  static constexpr auto fields = std::tuple{
      field("type", &T::type), field("tool", &T::tool), field("root", &T::root),
      field("sandboxMode", &T::sandbox_mode), field("args", &T::args),
  };
};

template <>
struct JsonRecord<harness::StoreAttachmentFrame> {
  using T = harness::StoreAttachmentFrame;
  static constexpr std::string_view name = "StoreAttachmentFrame";
  static constexpr auto fields =
      std::tuple{field("type", &T::type), field("path", &T::path), field("zandelHome", &T::zandel_home)};
};

template <>
struct JsonRecord<harness::AttachmentReceipt> {
  using T = harness::AttachmentReceipt;
  static constexpr std::string_view name = "AttachmentReceipt";
  static constexpr auto fields = std::tuple{field("path", &T::path), field("reference", &T::reference)};
};

template <>
struct JsonRecord<harness::LocalRunArgs> {
  using T = harness::LocalRunArgs;
  static constexpr std::string_view name = "LocalRunArgs";
  static constexpr auto fields = std::tuple{
      field("command", &T::command), field("operation", &T::operation),
      field("timeoutMs", &T::timeout_ms, skip_if_absent),
  };
};

template <>
struct JsonRecord<harness::AppAccessAnswerFrame> {
  using T = harness::AppAccessAnswerFrame;
  static constexpr std::string_view name = "AppAccessAnswerFrame";
  static constexpr auto fields = std::tuple{field("type", &T::type), field("allowedId", &T::allowed_id)};
};

template <>
struct JsonRecord<harness::ScriptAnswer> {
  using T = harness::ScriptAnswer;
  static constexpr std::string_view name = "ScriptAnswer";
  static constexpr auto fields =
      std::tuple{field("error", &T::error, default_if_missing), field("result", &T::result, default_if_missing)};
};

template <>
struct JsonRecord<harness::FrameKind> {
  using T = harness::FrameKind;
  static constexpr std::string_view name = "FrameKind";
  static constexpr auto fields = std::tuple{field("type", &T::type)};
};

template <>
struct JsonRecord<harness::PageRequestFrame> {
  using T = harness::PageRequestFrame;
  static constexpr std::string_view name = "PageRequestFrame";
  static constexpr auto fields = std::tuple{
      field("type", &T::type), field("parentId", &T::parent_id), field("fetchId", &T::fetch_id),
      field("url", &T::url),
  };
};

template <>
struct JsonRecord<harness::HostAnswerId> {
  using T = harness::HostAnswerId;
  static constexpr std::string_view name = "HostAnswerId";
  static constexpr auto fields = std::tuple{field("id", &T::id)};
};

template <>
struct JsonRecord<harness::CapabilityBindings> {
  using T = harness::CapabilityBindings;
  static constexpr std::string_view name = "CapabilityBindings";
  static constexpr auto fields = std::tuple{
      field("id", &T::id, skip_if_absent),
      field("conversationId", &T::conversation_id, skip_if_absent),
      field("root", &T::root, skip_if_absent),
      field("reviewDir", &T::review_dir, skip_if_absent),
      field("workspace", &T::workspace, skip_if_absent),
      field("sandboxMode", &T::sandbox_mode, skip_if_absent),
      field("permissionMode", &T::permission_mode, skip_if_absent),
      field("directInstalledTool", &T::direct_installed_tool, skip_if_absent),
      field("workspacePluginToolsOnly", &T::workspace_plugin_tools_only, skip_if_absent),
      field("referenceOnly", &T::reference_only, skip_if_absent),
      field("account", &T::account, skip_if_absent),
  };
};

template <>
struct JsonRecord<harness::PluginInstallRequest> {
  using T = harness::PluginInstallRequest;
  static constexpr std::string_view name = "PluginInstallRequest";
  static constexpr auto fields = std::tuple{field("operation", &T::operation), field("path", &T::path)};
};

}  // namespace velmora::core
