/*
 * Connects the chat commands of the front end to the functions that do the work. Each handler
 * builds the library environment from the app handle, calls into the chat store, the legacy
 * migration or the archive export, and hands the result or error back. The commands that touch
 * stored chats are bound to the shared chat store, which keeps their order. The export is bound as
 * a blocking call instead, because it waits for a dialog.
 */
#include "chat/commands.hpp"

#include <utility>

#include "chat/chat_store.hpp"
#include "chat/legacy_migration.hpp"
#include "chat/workspace_export.hpp"
#include "commands/bind.hpp"
#include "conversations/turn_review_dir.hpp"
#include "core/result.hpp"
#include "library/library_env.hpp"
#include "platform/dialogs.hpp"
#include "platform/process_tree.hpp"
#include "platform/system_services.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/app_handle.hpp"
#include "shell/runtime.hpp"

namespace velmora::chat {

namespace {

using commands::bind_on_store;
using commands::CommandId;
using library::library_env;

// An upsert command: stores the record it is given and answers it back.
template <class Record>
auto store_and_echo(core::Result<void> (*store)(const library::LibraryEnv&, const Record&)) {
  // The handler owns its record, so the store function reads it by reference and it is then
  // returned as the answer. The answer is the record as given, not the stored row: a conversation
  // sent with an older `updated_at` comes back with that older value even though the row keeps the
  // newer one.
  return [store](const shell::AppHandle& app, Record record) -> core::Result<Record> {
    VELMORA_TRY(store(library_env(app), record));
    return record;
  };
}

// Stands apart from store_and_echo because upsert_message takes a third argument. Leaving out
// "replaceAssistant" means false, an ordinary store without the regeneration checks.
core::Result<ChatMessageRecord> upsert_message_command(const shell::AppHandle& app, ChatMessageRecord message,
                                                       std::optional<bool> replace_assistant) {
  VELMORA_TRY(upsert_message(library_env(app), message, replace_assistant.value_or(false)));
  return message;
}

core::Result<bool> delete_conversation_command(const shell::AppHandle& app, const std::string& id) {
  // The directory is worked out before anything is deleted, so an error here leaves the
  // conversation's rows in place.
  auto review_dir = conversations::turn_review_dir(app, id);
  VELMORA_TRY(review_dir);
  return delete_conversation(library_env(app), id, *review_dir);
}

// The desktop's save dialog; the calling task waits for it, the event loop runs on.
auto save_dialog(const shell::AppHandle& app, commands::MayWait may_wait) {
  // The handle is captured by value, so the returned function does not depend on the caller's
  // reference when the export calls it later.
  return [app, may_wait](const platform::SaveFileRequest& request) -> core::Result<platform::DialogAnswer> {
    return app.services().dialogs()->save_file(may_wait, request);
  };
}

// Runs on the blocking pool: the dialog waits for the user and the archive
// is written with blocking file calls.
core::Result<std::optional<ChatExportResult>> export_workspace(const shell::AppHandle& app,
                                                               const shell::Window& window,
                                                               commands::MayWait may_wait,
                                                               const std::string& conversation_id) {
  // The window is checked before the environment is built, so a call from another window is
  // refused without showing a dialog.
  if (window.label() != kExportWindowLabel) return core::fail(std::string(kExportWrongWindowText));
  return export_conversation_archive(
      WorkspaceExportEnv{library_env(app), save_dialog(app, may_wait), app.random(), app.process_tree().kept()},
      conversation_id);
}

}  // namespace

// The strings after each handler are the argument keys, given in the order of the handler's own
// parameters; the app handle, the window and the wait token have none. The whole list is built
// before the loop starts, so every binding is attempted even if an early one fails, and the first
// failure in list order is returned.
core::Result<void> bind_chat_commands(commands::CommandRegistry& registry) {
  for (const core::Result<void>& bound : {
           bind_on_store<CommandId::chat_upsert_conversation>(registry, kChatStore,
                                                              store_and_echo(upsert_conversation), "conversation"),
           bind_on_store<CommandId::chat_upsert_message>(registry, kChatStore, upsert_message_command, "message",
                                                         "replaceAssistant"),
           bind_on_store<CommandId::chat_list_messages>(
               registry, kChatStore,
               [](const shell::AppHandle& app, const ChatMessageListOptions& options) {
                 return list_messages(library_env(app), options);
               },
               "options"),
           bind_on_store<CommandId::chat_upsert_attachment>(registry, kChatStore, store_and_echo(upsert_attachment),
                                                            "attachment"),
           bind_on_store<CommandId::chat_list_conversations>(
               registry, kChatStore,
               [](const shell::AppHandle& app, const ChatConversationListOptions& options) {
                 return list_conversations(library_env(app), options);
               },
               "options"),
           bind_on_store<CommandId::chat_conversation_count>(
               registry, kChatStore, [](const shell::AppHandle& app) { return conversation_count(library_env(app)); }),
           bind_on_store<CommandId::chat_delete_conversation>(registry, kChatStore, delete_conversation_command, "id"),
           bind_on_store<CommandId::chat_upsert_tool_call>(registry, kChatStore, store_and_echo(upsert_tool_call),
                                                           "call"),
           bind_on_store<CommandId::chat_upsert_summary>(
               registry, kChatStore,
               [](const shell::AppHandle& app, const ChatSummaryArgument& summary) {
                 // record() starts with no search sources; upsert_summary returns the summary with
                 // them filled in, so its result is the answer rather than the argument.
                 return upsert_summary(library_env(app), summary.record());
               },
               "summary"),
           bind_on_store<CommandId::chat_get_summary>(
               registry, kChatStore,
               [](const shell::AppHandle& app, const std::string& conversation_id) {
                 return get_summary(library_env(app), conversation_id);
               },
               "conversationId"),
           bind_on_store<CommandId::chat_migrate_legacy>(
               registry, kChatStore,
               [](const shell::AppHandle& app, const LegacyChatMigrationPayload& payload) {
                 return migrate_legacy_chats(library_env(app), payload);
               },
               "payload"),
           commands::bind_blocking<CommandId::chat_export_workspace>(registry, export_workspace, "conversationId"),
       }) {
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::chat
