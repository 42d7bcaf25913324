/*
 * Takes one requested operation, decides whether the current conversation may run it, and adds the
 * values only the desktop side knows before an extension host or a local hook serves it.
 * dispatch_harness_operation looks the operation up in two tables, and the row found selects
 * bind_feature_route, one of the guard functions or no guard. Those steps share an Outgoing, whose
 * key must be set before its helpers run and whose bindings are written into the request just
 * before it is forwarded. The host's answer then passes through shape_answer, which adds the
 * confirmation token or project revision that a later request has to bring back.
 */
#include "harness/operation_dispatch.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "core/hash.hpp"
#include "core/json/write.hpp"
#include "conversations/conversation_id.hpp"
#include "harness/host_forwarding.hpp"
#include "harness/harness_state.hpp"
#include "harness/plugin_approvals.hpp"
#include "harness/plugin_install.hpp"
#include "harness/worker_frames.hpp"
#include "conversations/project_bindings.hpp"

namespace velmora::harness {
namespace {

struct RouteRow {
  std::string_view operation;
  std::string_view scope;
};

// Searched before kCapabilities, so a name present in both tables would take the feature route.
// The scopes "design-memory" and "automation" have no branch in bind_feature_route; the dispatcher
// serves them earlier.
constexpr std::array kFeatureRoutes = {
    RouteRow{"turn_change_selection", "project"},     RouteRow{"turn_change_apply", "project"},
    RouteRow{"turn_change_revert_all", "project"},    RouteRow{"design_memory_graph", "design-memory"},
    RouteRow{"automation_list", "automation"},        RouteRow{"automation_save", "automation"},
    RouteRow{"automation_action", "automation"},      RouteRow{"automation_claim", "automation"},
    RouteRow{"automation_finish", "automation"},      RouteRow{"planning_todo_read", "conversation"},
    RouteRow{"planning_todo_schema", "conversation"}, RouteRow{"planning_todo_write", "conversation"},
    RouteRow{"planning_workspace_sync", "conversation"}, RouteRow{"session_history_search", "conversation"},
    RouteRow{"session_project_transcript", "conversation"}, RouteRow{"interaction_schema", "conversation"},
    RouteRow{"interaction_open", "conversation"},     RouteRow{"interaction_answer", "conversation"},
    RouteRow{"interaction_cancel", "conversation"},   RouteRow{"work_job_start", "conversation"},
    RouteRow{"work_job_page", "conversation"},        RouteRow{"work_job_status", "conversation"},
    RouteRow{"work_job_cancel", "conversation"},      RouteRow{"project_search", "project"},
    RouteRow{"project_instructions_preview", "project"}, RouteRow{"approval_review", "conversation"},
    RouteRow{"product_office_catalog", "project"},    RouteRow{"product_office_execute", "project"},
    RouteRow{"project_skill_catalog", "optional-project"}, RouteRow{"project_skill_execute", "optional-project"},
    RouteRow{"project_skill_select", "optional-project"}, RouteRow{"skill_bridge_select", "conversation"},
    RouteRow{"plugin_panel_replay", "conversation"},  RouteRow{"plugin_draft_prepare", "project"},
    RouteRow{"plugin_draft_create", "project"},
};

// Every value except none makes the dispatcher demand a valid conversation id before anything else
// happens.
enum class Guard { none, plugin_call, mcp_terminal, worktree, service, model_terminal, image_recipe, attachment_install };

struct CapabilityRow {
  std::string_view operation;
  Guard guard;
};

// An operation found in neither table nor among the dispatcher's named cases is refused. A row
// with Guard::none is forwarded without a conversation or a permission check, so the guard chosen
// for a new row decides what it may do.
constexpr std::array kCapabilities = {
    CapabilityRow{"mcp_list", Guard::none}, CapabilityRow{"mcp_save", Guard::none},
    CapabilityRow{"mcp_entry", Guard::none}, CapabilityRow{"mcp_probe", Guard::none},
    CapabilityRow{"mcp_config", Guard::none}, CapabilityRow{"mcp_restart", Guard::none},
    CapabilityRow{"mcp_reference", Guard::none}, CapabilityRow{"mcp_catalog_tools", Guard::none},
    CapabilityRow{"plugin_list", Guard::none}, CapabilityRow{"plugin_update", Guard::none},
    CapabilityRow{"plugin_enable", Guard::none}, CapabilityRow{"bundle_enable", Guard::none},
    CapabilityRow{"bundle_remove", Guard::none}, CapabilityRow{"plugin_reload", Guard::none},
    CapabilityRow{"plugin_inspect", Guard::none}, CapabilityRow{"plugin_install", Guard::none},
    CapabilityRow{"plugin_versions", Guard::none}, CapabilityRow{"plugin_install_check", Guard::none},
    CapabilityRow{"plugin_install_authored", Guard::none}, CapabilityRow{"plugin_native_extensions", Guard::none},
    CapabilityRow{"plugin_native_callback_enable", Guard::none}, CapabilityRow{"plugin_ui_open", Guard::none},
    CapabilityRow{"plugin_ui_catalog", Guard::none}, CapabilityRow{"plugin_ui_draft_ack", Guard::none},
    CapabilityRow{"plugin_theme_document", Guard::none}, CapabilityRow{"plugin_desktop_pet", Guard::none},
    CapabilityRow{"plugin_market_status", Guard::none}, CapabilityRow{"plugin_market_enable", Guard::none},
    CapabilityRow{"plugin_market_search", Guard::none}, CapabilityRow{"plugin_market_detail", Guard::none},
    CapabilityRow{"plugin_market_sources", Guard::none}, CapabilityRow{"plugin_market_install", Guard::none},
    CapabilityRow{"plugin_market_install_check", Guard::none}, CapabilityRow{"plugin_workbench_grant", Guard::none},
    CapabilityRow{"plugin_workbench_claim", Guard::none}, CapabilityRow{"plugin_workbench_result", Guard::none},
    CapabilityRow{"plugin_desktop_chat_claim", Guard::none}, CapabilityRow{"plugin_desktop_chat_enable", Guard::none},
    CapabilityRow{"plugin_desktop_chat_result", Guard::none}, CapabilityRow{"plugin_desktop_chat_context", Guard::none},
    CapabilityRow{"plugin_call", Guard::plugin_call}, CapabilityRow{"plugin_tools", Guard::plugin_call},
    CapabilityRow{"plugin_decide", Guard::plugin_call}, CapabilityRow{"plugin_cancel", Guard::plugin_call},
    CapabilityRow{"plugin_prepare", Guard::plugin_call}, CapabilityRow{"plugin_canvas_set", Guard::plugin_call},
    CapabilityRow{"plugin_canvas_list", Guard::plugin_call}, CapabilityRow{"mcp_call", Guard::mcp_terminal},
    CapabilityRow{"mcp_tools", Guard::mcp_terminal}, CapabilityRow{"mcp_cancel", Guard::mcp_terminal},
    CapabilityRow{"terminal_open", Guard::mcp_terminal}, CapabilityRow{"terminal_poll", Guard::mcp_terminal},
    CapabilityRow{"terminal_write", Guard::mcp_terminal}, CapabilityRow{"terminal_close", Guard::mcp_terminal},
    CapabilityRow{"terminal_resize", Guard::mcp_terminal}, CapabilityRow{"forge_list", Guard::worktree},
    CapabilityRow{"worktree_status", Guard::worktree}, CapabilityRow{"worktree_create", Guard::worktree},
    CapabilityRow{"worktree_collect", Guard::worktree}, CapabilityRow{"service_list", Guard::service},
    CapabilityRow{"service_poll", Guard::service}, CapabilityRow{"service_stop", Guard::service},
    CapabilityRow{"service_start", Guard::service}, CapabilityRow{"plugin_project_event", Guard::service},
    CapabilityRow{"model_terminal_list", Guard::model_terminal}, CapabilityRow{"model_terminal_read", Guard::model_terminal},
    CapabilityRow{"model_terminal_send", Guard::model_terminal}, CapabilityRow{"model_terminal_stop", Guard::model_terminal},
    CapabilityRow{"model_terminal_start", Guard::model_terminal},
    CapabilityRow{"model_terminal_inspect", Guard::model_terminal},
    CapabilityRow{"plugin_image_recipe_read", Guard::image_recipe},
    CapabilityRow{"plugin_install_chat_attachment", Guard::attachment_install},
};

using Fail = std::string;

bool is_text(const core::Json* value) { return value && value->is_string(); }
// A missing member and one of the wrong type both become an empty string, so callers that compare
// the text with an expected value treat them as a mismatch.
std::string text_of(const core::Json* value) { return is_text(value) ? value->get<std::string>() : std::string(); }

bool is_terminal_id(const core::Json* value) {
  if (!is_text(value)) return false;
  const auto& text = value->get_ref<const std::string&>();
  // The length must be exactly 36. The cast is needed because isxdigit has undefined behaviour for
  // negative char values, which non-ASCII bytes can be.
  return text.size() == 36 && std::ranges::all_of(text, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == '-'; });
}

// One operation on its way out: the checked conversation and what the
// answer shaping needs to remember.
struct Outgoing {
  // Held by reference, so an Outgoing must not outlive the dispatch call that made it.
  const DispatchContext& context;
  // Empty until the dispatcher stores the checked conversation id; the methods below all work on
  // it.
  std::string key;
  // Set for approval_review when the request describes a complete approval. shape_answer issues a
  // token only if it is present.
  std::optional<PluginApproval> review;
  // Identifies the project the request was bound to; shape_answer copies it into catalogue
  // answers.
  std::optional<std::string> revision;
  CapabilityBindings bound;  // set into the request as it goes out

  // The empty last argument means no new mode, so this reads the permission store without
  // rewriting it.
  core::Result<HarnessPermission> mode() const {
    return read_harness_permissions(context.places.window_label, context.places.app_data_dir, context.places.kept,
                                    *context.places.binding_lock, key, {});
  }
  // Success can still hold no folder, which means the conversation has no project;
  // required_project turns that case into an error.
  core::Result<std::optional<std::filesystem::path>> project() const {
    return conversations::find_conversation_project(context.places.window_label, context.places.app_data_dir,
                                                    context.places.kept, *context.places.binding_lock, key);
  }
  core::Result<void> no_active_turn() const {
    // Without the hook nobody can tell whether a turn is running, so the operation is refused as
    // if one were.
    const auto& check = context.state.hooks.ensure_no_active_turn;
    if (!check) return core::fail(std::string(kTurnsUnconfirmedText));
    return check(key);
  }
  core::Result<std::filesystem::path> required_project() const {
    auto folder = project();
    VELMORA_TRY(folder);
    if (!*folder) return core::fail(std::string("请先选择项目文件夹"));
    return **folder;
  }
};

core::Result<std::string> checked_conversation(const DispatchContext& context, const std::optional<std::string>& key) {
  if (!key) return core::fail(std::string(kNeedsConversationText));
  if (auto valid = conversations::validate_conversation_id(context.places.window_label, *key); !valid) {
    return core::fail(std::move(valid.error()));
  }
  return *key;
}

// Fills out.bound for a feature route and removes members meant only for this side. The checks run
// before anything is forwarded, so an error here leaves the host uninvolved.
core::Result<void> bind_feature_route(Outgoing& out, std::string_view operation, std::string_view scope,
                                      core::Json& request) {
  // A root supplied by the caller is an error rather than something to overwrite, because the
  // folder may come only from the conversation's own binding.
  if (request.contains("root")) return core::fail(std::string("项目根目录只能由原生工作区绑定"));
  if (operation == "approval_review") out.review = build_plugin_approval(out.key, request, ApprovalForm::review);
  if (scope == "optional-project") {
    auto folder = out.project();
    VELMORA_TRY(folder);
    // The revision is a hash of the folder's path, not of its contents, so editing files does not
    // change it. If a catalogue was read with no project, it carries "user-skills"; choosing a
    // folder afterwards changes the revision, and an execute that still sends "user-skills" is
    // refused.
    const std::string revision = *folder ? core::stable_hash_bytes((*folder)->string()) : std::string("user-skills");
    // The catalogue is exempt because it is the call that hands the revision out.
    if (operation != "project_skill_catalog" && text_of(core::json_find(request, "projectRevision")) != revision) {
      return core::fail(std::string("技能来源所属的项目已切换，请重新查看技能目录。"));
    }
    // The revision has done its work once compared; the host gets the bound root instead.
    request.erase("projectRevision");
    out.revision = revision;
    if (*folder) out.bound.root = (*folder)->string();
  } else if (scope == "project") {
    const bool changes_files = operation == "turn_change_apply" || operation == "turn_change_revert_all";
    if (changes_files || operation == "product_office_execute") {
      // The mode is read before the folder is resolved, so a read-only conversation gets the
      // permission error even when it has no project.
      auto mode = out.mode();
      VELMORA_TRY(mode);
      if (*mode == HarnessPermission::read_only) return core::fail(std::string(kReadOnlyConversationText));
    }
    // Draft operations get their folder from their own resolver, while the other project routes
    // fail unless a project has been chosen.
    core::Result<std::filesystem::path> folder = operation.starts_with("plugin_draft_")
                                                     ? resolve_plugin_draft_directory(out.context.places, out.key)
                                                     : out.required_project();
    VELMORA_TRY(folder);
    if (operation.starts_with("product_office_")) {
      // Same scheme as for skills, but without the "user-skills" fallback, since this scope has a
      // folder by now.
      const std::string revision = core::stable_hash_bytes(folder->string());
      if (operation == "product_office_execute" && text_of(core::json_find(request, "projectRevision")) != revision) {
        return core::fail(std::string("项目已切换，请在当前项目重新发起"));
      }
      request.erase("projectRevision");
      out.revision = revision;
    }
    if (changes_files) {
      // Changing files while a turn is running could collide with that turn's own edits.
      // turn_change_selection does not come through here.
      if (auto idle = out.no_active_turn(); !idle) return idle;
    }
    if (operation.starts_with("turn_change_")) {
      // The requestId names the turn whose changes are meant, and the hook turns it into a review
      // directory. The dispatcher later dereferences review_dir for apply and revert, so this
      // block must either set it or fail.
      const auto* turn = core::json_find(request, "requestId");
      if (!is_text(turn)) return core::fail(std::string("缺少变更所属的任务"));
      const auto& locate = out.context.state.hooks.turn_review_location;
      if (!locate) return core::fail(std::string(kTurnsUnconfirmedText));
      auto review = locate(out.context.places.app_data_dir, out.key, turn->get_ref<const std::string&>());
      VELMORA_TRY(review);
      out.bound.review_dir = review->string();
    }
    out.bound.root = folder->string();
  } else if (scope != "conversation") {
    return core::fail(std::string("无效的本地 Harness 能力范围"));
  }
  // The "conversation" scope needs nothing but this binding and falls straight through to it.
  out.bound.conversation_id = out.key;
  return {};
}

// Decides from the mode, the kind of chat and the tool name. Full mode may do everything here,
// workspace mode mostly just tools with the plugin prefix, and read-only mode can only cancel and
// list canvases.
core::Result<void> guard_plugin_call(Outgoing& out, std::string_view operation, core::Json& request) {
  auto mode = out.mode();
  VELMORA_TRY(mode);
  const bool full = *mode == HarnessPermission::full;
  // A canvas chat in workspace mode does not count as workspace here, so apart from cancelling it
  // is left with the two canvas operations.
  const bool workspace = *mode == HarnessPermission::workspace && !out.key.starts_with(kCanvasChatPrefix);
  const bool own_tool = text_of(core::json_find(request, "name")).starts_with("zandel_plugin__");
  bool allowed = full;
  if (operation == "plugin_cancel" || operation == "plugin_canvas_list") {
    // Allowed in every mode, so a call started earlier can still be cancelled after the mode has
    // been lowered.
    allowed = true;
  } else if (operation == "plugin_canvas_set") {
    allowed = *mode != HarnessPermission::read_only;
  } else if (operation == "plugin_tools") {
    allowed = full || workspace;
    // Outside full mode the list of tools is narrowed to match what plugin_call would accept.
    out.bound.workspace_plugin_tools_only = !full;
  } else if (operation == "plugin_call") {
    allowed = full || (workspace && own_tool);
    // Two words are enough: a read-only conversation is refused below, before this binding can be
    // sent.
    out.bound.permission_mode = full ? "full" : "workspace";
    // True only when both conditions hold. In full mode a name starting with "zandel_plugin__"
    // gives true and "plugin_manager" gives false; in workspace mode both give false.
    out.bound.direct_installed_tool = full && own_tool;
  } else {
    // Covers plugin_decide and plugin_prepare, under the same rule as plugin_call but without
    // extra bindings.
    allowed = full || (workspace && own_tool);
  }
  if (!allowed) return core::fail(std::string("当前会话权限不允许这项插件操作"));
  if (operation == "plugin_decide") {
    // Rebuilds the approval from the decision's members so that it can be compared with the one
    // stored at review time. A review with allowOnce true was stored as "allowed-once", so a
    // decision with outcome "rejected" does not match its token.
    auto decision = build_plugin_approval(out.key, request, ApprovalForm::decision);
    if (!decision) return core::fail(std::string("插件确认缺少有效的操作身份"));
    const auto* token = core::json_find(request, "approvalToken");
    if (!is_text(token)) return core::fail(std::string("插件确认缺少凭据"));
    // Comes after the permission check, so a refused request does not use up the token. Success
    // removes the pending entry, and a second decision with the same token fails.
    if (auto used = out.context.state.approvals.consume(*decision, token->get<std::string>(),
                                                          out.context.services.clock->now_monotonic());
        !used) {
      return core::fail(std::move(used.error()));
    }
    // The token is a matter between the caller and this side, so the host does not receive it.
    request.erase("approvalToken");
  }
  return {};
}

core::Result<void> guard_mcp_terminal(Outgoing& out, std::string_view operation, core::Json& request) {
  auto mode = out.mode();
  VELMORA_TRY(mode);
  const bool full = *mode == HarnessPermission::full;
  if (operation == "mcp_call" || operation == "mcp_tools") {
    const auto* asked = core::json_find(request, "referenceOnly");
    // Outside full mode this is forced to true whatever the request says. In full mode a caller
    // may still ask for it: true gives true, while a missing or non-boolean member gives false.
    out.bound.reference_only = !full || (asked && asked->is_boolean() && asked->get<bool>());
  }
  const bool terminal = operation.starts_with("terminal_");
  // Closing is exempt so that a terminal opened in full mode can still be closed after the mode
  // has been lowered.
  if (!full && terminal && operation != "terminal_close") return core::fail(std::string("此操作需要会话的完全权限"));
  if (operation == "terminal_open") {
    auto folder = out.required_project();
    VELMORA_TRY(folder);
    out.bound.root = folder->string();
  }
  // Applies to terminal_open too, so the caller has to supply the id along with the request to
  // open.
  if (terminal && !is_terminal_id(core::json_find(request, "terminalId"))) return core::fail(std::string("无效的终端会话"));
  out.bound.conversation_id = out.key;
  if (operation == "mcp_call" || operation == "mcp_cancel") {
    // A missing callId reads as empty and is refused like one over 300 bytes. mcp_cancel needs it
    // as well, to say which call to stop.
    const std::string call = text_of(core::json_find(request, "callId"));
    if (call.empty() || call.size() > 300) return core::fail(std::string("MCP 工具缺少执行标识"));
  }
  return {};
}

// Handles the guards that have no function of their own. Each case either returns an error or
// breaks out to the conversation binding at the end.
core::Result<void> guard_other(Outgoing& out, Guard guard, std::string_view operation, core::Json& request) {
  // The kind of chat is read from the prefix of the conversation id.
  const bool side_chat = out.key.starts_with(kCanvasChatPrefix) || out.key.starts_with(kRhinoChatPrefix);
  const std::string main_only = "此能力仅在桌面主聊天中可用";
  switch (guard) {
    case Guard::worktree: {
      // Requires the main-chat prefix instead of excluding the side chats, so any other kind of
      // conversation is refused as well.
      if (!out.key.starts_with(kMainChatPrefix)) return core::fail(main_only);
      // Only these two need write permission and an idle conversation; forge_list and
      // worktree_status work in read-only mode too.
      if (operation == "worktree_create" || operation == "worktree_collect") {
        auto mode = out.mode();
        VELMORA_TRY(mode);
        if (*mode == HarnessPermission::read_only) return core::fail(std::string("当前会话权限不允许修改工作区"));
        if (auto idle = out.no_active_turn(); !idle) return idle;
      }
      auto folder = out.required_project();
      VELMORA_TRY(folder);
      out.bound.root = folder->string();
      break;
    }
    case Guard::service: {
      if (side_chat) return core::fail(main_only);
      // Leaves before the mode and project checks, so a service can be stopped after permissions
      // were lowered or the project was cleared. No root is bound for it.
      if (operation == "service_stop") break;
      auto mode = out.mode();
      VELMORA_TRY(mode);
      // Project events need any mode but read-only, while listing, polling and starting services
      // need full mode.
      const bool allowed = operation == "plugin_project_event" ? *mode != HarnessPermission::read_only
                                                               : *mode == HarnessPermission::full;
      if (!allowed) return core::fail(std::string("当前会话权限不允许此项目操作"));
      auto folder = out.required_project();
      VELMORA_TRY(folder);
      // The caller states which folder it believes it is starting in. The comparison is on exact
      // text, so "/a/b/" does not match "/a/b", and a project switched in the meantime is caught
      // here.
      if (operation == "service_start" && text_of(core::json_find(request, "expectedRoot")) != folder->string()) {
        return core::fail(std::string("项目已切换，请核对启动目录后重试"));
      }
      if (operation == "plugin_project_event") {
        const auto* receipts = core::json_find(request, "receipts");
        const std::string request_id = text_of(core::json_find(request, "requestId"));
        // Missing receipts are measured as an empty Json value. The request id may have 128 bytes
        // including its 12-byte prefix, which leaves 116 for the rest.
        if (core::json_byte_count(receipts ? *receipts : core::Json()) > 64'000 ||
            !is_text(core::json_find(request, "requestId")) || request_id.size() > 128 || !request_id.starts_with("zandel-turn-")) {
          return core::fail(std::string("无效的会话项目回执"));
        }
        if (text_of(core::json_find(request, "workspace")) != folder->string() || !is_text(core::json_find(request, "workspace"))) {
          return core::fail(std::string("项目已切换，本次回执未交给插件"));
        }
        // Events carry the folder as workspace, the other service operations as root.
        out.bound.workspace = folder->string();
      } else {
        out.bound.root = folder->string();
      }
      break;
    }
    case Guard::model_terminal: {
      auto mode = out.mode();
      VELMORA_TRY(mode);
      // Listing is refused in read-only mode too; only stopping stays available, so that a running
      // terminal can still be ended.
      if (*mode == HarnessPermission::read_only && operation != "model_terminal_stop") {
        return core::fail(std::string("只读执行范围不运行交互终端"));
      }
      // Starting also needs an id, so the caller names the terminal; listing is the one operation
      // without a single target.
      if (operation != "model_terminal_list" && !is_terminal_id(core::json_find(request, "terminalId"))) {
        return core::fail(std::string("无效的模型终端标识"));
      }
      if (operation != "model_terminal_stop") {
        auto root = resolve_workspace_root(out.context.places, out.key, *mode);
        VELMORA_TRY(root);
        out.bound.root = root->string();
        // Read-only mode cannot reach this line, so two words cover what is left. They match those
        // of sandbox_word.
        out.bound.sandbox_mode = *mode == HarnessPermission::full ? "danger-full-access" : "workspace-write";
      }
      break;
    }
    case Guard::image_recipe:
      if (side_chat) return core::fail(std::string("图片玩法需要在主聊天中打开"));
      break;
    default:
      break;
  }
  out.bound.conversation_id = out.key;
  return {};
}

// Turns the host's answer into the caller's result. A string in the error member becomes a failure
// before any result is used.
core::Result<core::Json> shape_answer(Outgoing& out, std::string_view operation, const core::Json& answer) {
  ScriptAnswer read = read_script_answer(answer);
  if (read.error.is_string()) return core::fail(read.error.get<std::string>());
  core::Json result = std::move(read.result);
  if (operation == "plugin_ui_open") {
    const auto& open = out.context.services.open_plugin_surface;
    if (!open) return core::fail(std::string("主窗口已经关闭"));
    // The surface description goes to the window hook, and the caller learns only that it was
    // opened.
    VELMORA_TRY(open(result));
    return core::Json{{"opened", true}};
  }
  if (operation == "approval_review" && out.review) {
    // A token is issued only if the host's answer repeats the conversation, message, call and
    // outcome under review. That check also proves result is an object, which the member
    // assignment below relies on.
    if (!approval_matches_response(*out.review, result)) return core::fail(std::string("插件确认没有匹配的原生回执"));
    // A rejection gets a token as well, since plugin_decide demands one for either outcome.
    auto token = out.context.state.approvals.issue(*out.review, out.context.services.clock->now_monotonic(),
                                                   *out.context.services.random);
    VELMORA_TRY(token);
    result["approvalToken"] = *token;
  }
  if ((operation == "project_skill_catalog" || operation == "product_office_catalog") && result.is_object() &&
      out.revision) {
    // The caller sends this value back with its next execute or select, where it is compared with
    // the folder bound by then.
    result["projectRevision"] = *out.revision;
  }
  return result;
}

}  // namespace

std::optional<std::string_view> feature_route_scope(std::string_view operation) {
  const auto row = std::ranges::find_if(kFeatureRoutes, [&](const RouteRow& r) { return r.operation == operation; });
  if (row == kFeatureRoutes.end()) return std::nullopt;
  // The view refers to a string literal in the table, so it stays valid for the life of the
  // program.
  return row->scope;
}

core::Result<core::Json> dispatch_harness_operation(const DispatchContext& context,
                                                    const std::optional<std::string>& conversation_id,
                                                    core::Json request) {
  // Only the main window may dispatch, and the size limit is applied to the request as received,
  // before bindings are added.
  if (context.places.window_label != "main" || !request.is_object() ||
      core::json_byte_count(request) > kMaxHarnessRequestBytes) {
    return core::fail(std::string(kInvalidHarnessRequestText));
  }
  // Copied out because the request is moved away when forwarded, while shape_answer still needs
  // the name. A missing or non-string operation matches no row and is refused as unsupported.
  const std::string operation = text_of(core::json_find(request, "operation"));
  Outgoing out{context, {}, std::nullopt, std::nullopt, {}};
  // Moves the request out, so it may run once per dispatch, and out.bound must be complete by then
  // because the bindings are applied here.
  const auto forward = [&](HostKind kind) -> core::Result<core::Json> {
    apply_capability_bindings(request, out.bound);
    auto answer = forward_to_host(context.state, context.runtime_dir, context.places.app_data_dir, kind, operation,
                                  std::move(request), context.services.read_page);
    VELMORA_TRY(answer);
    return shape_answer(out, operation, *answer);
  };

  const auto scope = feature_route_scope(operation);
  if (operation == "github_public_files") {
    if (!context.services.github_files) return core::fail(std::string("不支持的 Harness 操作"));
    return context.services.github_files(request);
  }
  if (operation == "design_memory_graph") {
    // This graph belongs to no conversation or folder. Passing either is an error, and a fixed id
    // is bound in their place.
    if (request.contains("root") || conversation_id) return core::fail(std::string("设计记忆关系图不接收会话或目录绑定"));
    out.bound.conversation_id = "davore-design-memory";
    return forward(HostKind::features);
  }
  // An empty optional compares unequal to the text, so operations outside the route table pass
  // this test by.
  if (scope == "automation") {
    if (request.contains("root") || conversation_id) return core::fail(std::string("自动化操作不能覆盖会话或工作区绑定"));
    if (!context.services.wallet_account_key) return core::fail(std::string(kWalletAccountUnknownText));
    // Automations are bound to an account instead of a conversation, so nothing is forwarded when
    // the account key cannot be obtained.
    auto account = context.services.wallet_account_key();
    VELMORA_TRY(account);
    out.bound.account = std::move(*account);
    out.bound.conversation_id = "davore-automation";
    return forward(HostKind::features);
  }
  if (operation == "plugin_draft_workspace") {
    if (!conversation_id) return core::fail(std::string(kNeedsConversationText));
    auto folder = resolve_plugin_draft_directory(context.places, *conversation_id);
    VELMORA_TRY(folder);
    // Answered with the path itself; no host takes part.
    return core::Json(folder->string());
  }
  if (scope) {
    auto key = checked_conversation(context, conversation_id);
    VELMORA_TRY(key);
    out.key = std::move(*key);
    VELMORA_TRY(bind_feature_route(out, operation, *scope, request));
    if (operation == "turn_change_apply" || operation == "turn_change_revert_all") {
      // The files are changed here, beneath the project folder, not by the
      // host, which could only check a folder by path and then use it.
      const auto& change = context.state.hooks.change_turn_files;
      if (!change || !context.services.random) return core::fail(std::string(kTurnsUnconfirmedText));
      // Both dereferences rely on bind_feature_route having set root and review_dir for the
      // turn_change_ operations.
      return change(operation, *out.bound.root, *out.bound.review_dir, request, context.places.kept,
                    *context.services.random);
    }
    return forward(HostKind::features);
  }
  const auto row = std::ranges::find_if(kCapabilities, [&](const CapabilityRow& r) { return r.operation == operation; });
  if (row == kCapabilities.end()) return core::fail(std::string("不支持的 Harness 操作"));
  if (row->guard != Guard::none) {
    auto key = checked_conversation(context, conversation_id);
    VELMORA_TRY(key);
    out.key = std::move(*key);
    if (row->guard == Guard::attachment_install) {
      // The installer prepares its own outgoing request. The callback puts it in place of the
      // original, because forward sends the captured request variable.
      return install_plugin_from_attachment(context, out.key, request, [&](core::Json outgoing) {
        request = std::move(outgoing);
        return forward(HostKind::capabilities);
      });
    }
    core::Result<void> guarded = row->guard == Guard::plugin_call    ? guard_plugin_call(out, operation, request)
                                 : row->guard == Guard::mcp_terminal ? guard_mcp_terminal(out, operation, request)
                                                                     : guard_other(out, row->guard, operation, request);
    VELMORA_TRY(guarded);
    // guard_plugin_call does not bind the conversation itself, so this line does it for every
    // guarded operation.
    out.bound.conversation_id = out.key;
  }
  // A Guard::none operation arrives with empty bindings, even if the caller passed a conversation
  // id.
  return forward(HostKind::capabilities);
}

}  // namespace velmora::harness
