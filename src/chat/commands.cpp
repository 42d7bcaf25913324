#include "chat/commands.hpp"

#include <exception>
#include <utility>

#include "chat/chat_store.hpp"
#include "chat/legacy_migration.hpp"
#include "chat/turn_review_dir.hpp"
#include "chat/workspace_export.hpp"
#include "library/library_env.hpp"
#include "platform/system_services.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/runtime.hpp"

namespace velmora::chat {

namespace {

using commands::Arm;
using core::Json;

// Runs `store` with the argument `key` read as T and answers `echo(argument)`.
template <class T, class Store>
core::Result<Json> write_and_echo(Arm& arm, std::string_view key, Store store) {
  auto argument = arm.arg<T>(key);
  if (!argument) return core::fail(std::move(argument.error()));
  if (auto stored = store(library::library_env(arm.app()), *argument); !stored)
    return core::fail(std::move(stored.error()));
  return core::encode_json(*argument);
}

template <class T>
core::Result<Json> answer(core::Result<T> result) {
  if (!result) return core::fail(std::move(result.error()));
  return core::encode_json(*result);
}

// The save dialog of the shell, shown from the event-loop thread as dialogs must be.
auto save_dialog(const shell::AppHandle& app) {
  return [app](const platform::SaveFileRequest& request) -> core::Result<platform::DialogAnswer> {
    auto dialogs = app.services().dialogs();
    auto shown = app.runtime().run_on_loop_and_wait([&] { return dialogs->save_file(request); });
    if (!shown) return core::fail(std::move(shown.error()));
    return std::move(*shown);
  };
}

core::Result<Json> export_workspace(Arm& arm) {
  auto window = arm.window();
  if (!window) return core::fail(std::move(window.error()));
  auto conversation_id = arm.arg<std::string>("conversationId");
  if (!conversation_id) return core::fail(std::move(conversation_id.error()));
  if (window->label() != kExportWindowLabel) return core::fail(std::string(kExportWrongWindowText));
  WorkspaceExportEnv env{library::library_env(arm.app()), save_dialog(arm.app())};
  // The dialog waits for the user and the archive is written with blocking
  // file calls: the blocking pool runs the export while this task waits.
  auto job = arm.app().runtime().spawn_blocking(
      [env = std::move(env), id = std::move(*conversation_id)] { return export_conversation_archive(env, id); });
  core::Result<std::optional<ChatExportResult>> exported;
  try {
    exported = job.get();
  } catch (const std::exception& error) {
    return core::fail(std::string("blocking task failed: ") + error.what());
  }
  if (!exported) return core::fail(std::move(exported.error()));
  return *exported ? core::encode_json(**exported) : Json(nullptr);
}

}  // namespace

core::Result<void> bind_chat_commands(commands::CommandRegistry& registry) {
  std::pair<std::string_view, commands::Handler> handlers[] = {
      {"chat_upsert_conversation",
       [](Arm& arm) { return write_and_echo<ChatConversationRecord>(arm, "conversation", upsert_conversation); }},
      {"chat_upsert_message",
       [](Arm& arm) -> core::Result<Json> {
         auto message = arm.arg<ChatMessageRecord>("message");
         if (!message) return core::fail(std::move(message.error()));
         auto replace = arm.optional_arg<bool>("replaceAssistant");
         if (!replace) return core::fail(std::move(replace.error()));
         if (auto stored = upsert_message(library::library_env(arm.app()), *message, replace->value_or(false));
             !stored)
           return core::fail(std::move(stored.error()));
         return core::encode_json(*message);
       }},
      {"chat_list_messages",
       [](Arm& arm) -> core::Result<Json> {
         auto options = arm.arg<ChatMessageListOptions>("options");
         if (!options) return core::fail(std::move(options.error()));
         return answer(list_messages(library::library_env(arm.app()), *options));
       }},
      {"chat_upsert_attachment",
       [](Arm& arm) { return write_and_echo<ChatAttachmentRecord>(arm, "attachment", upsert_attachment); }},
      {"chat_list_conversations",
       [](Arm& arm) -> core::Result<Json> {
         auto options = arm.arg<ChatConversationListOptions>("options");
         if (!options) return core::fail(std::move(options.error()));
         return answer(list_conversations(library::library_env(arm.app()), *options));
       }},
      {"chat_conversation_count",
       [](Arm& arm) { return answer(conversation_count(library::library_env(arm.app()))); }},
      {"chat_delete_conversation",
       [](Arm& arm) -> core::Result<Json> {
         auto id = arm.arg<std::string>("id");
         if (!id) return core::fail(std::move(id.error()));
         auto review_dir = turn_review_dir(arm.app(), *id);
         if (!review_dir) return core::fail(std::move(review_dir.error()));
         return answer(delete_conversation(library::library_env(arm.app()), *id, *review_dir));
       }},
      {"chat_upsert_tool_call",
       [](Arm& arm) { return write_and_echo<ChatToolCallRecord>(arm, "call", upsert_tool_call); }},
      {"chat_upsert_summary",
       [](Arm& arm) -> core::Result<Json> {
         auto summary = arm.arg<ChatSummaryArgument>("summary");
         if (!summary) return core::fail(std::move(summary.error()));
         return answer(upsert_summary(library::library_env(arm.app()), summary->record()));
       }},
      {"chat_get_summary",
       [](Arm& arm) -> core::Result<Json> {
         auto id = arm.arg<std::string>("conversationId");
         if (!id) return core::fail(std::move(id.error()));
         return answer(get_summary(library::library_env(arm.app()), *id));
       }},
      {"chat_migrate_legacy",
       [](Arm& arm) -> core::Result<Json> {
         auto payload = arm.arg<LegacyChatMigrationPayload>("payload");
         if (!payload) return core::fail(std::move(payload.error()));
         return answer(migrate_legacy_chats(library::library_env(arm.app()), *payload));
       }},
      {"chat_export_workspace", export_workspace},
  };
  for (auto& [name, handler] : handlers) {
    if (auto bound = registry.bind(name, std::move(handler)); !bound) return bound;
  }
  return {};
}

}  // namespace velmora::chat
