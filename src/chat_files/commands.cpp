/*
 * Registers the chat file commands and builds the environment each one runs in from the
 * application handle. Both go through the blocking binder: creation adds a prefix for pool
 * failures, while the copy has an inline check that can refuse a request first. The copy's handler
 * passes its arguments straight on, so that check has to stay part of its binding.
 */
#include "chat_files/commands.hpp"

#include "chat_files/copy_generated_file.hpp"
#include "chat_files/create_file.hpp"
#include "commands/bind.hpp"
#include "conversations/conversation_id.hpp"
#include "library/library_env.hpp"
#include "platform/process_tree.hpp"
#include "shell/app_handle.hpp"
#include "shell/file_scope.hpp"
#include "shell/window.hpp"

namespace velmora::chat_files {
namespace {

using commands::bind_blocking;
using commands::CommandId;
using commands::InlineCheck;
using commands::OnPoolFailure;

CreateFileEnv create_file_env(const shell::AppHandle& app) {
  auto library = library::library_env(app);
  // The moves take from a local value. The random source is passed as a pointer, so the
  // application must outlive the call.
  return CreateFileEnv{
      std::move(library.app_data_dir), app.process_tree().kept(), std::move(library.clock), &app.random(), {}};
}

core::Result<ChatCreatedFiles> chat_create_file(const shell::AppHandle& app, const ChatCreateFileRequest& request) {
  return create_chat_file(create_file_env(app), request);
}

// The copy's refusals are cheap and need the window and the save-as scope:
// checked on the calling thread before the copy goes to the blocking pool.
core::Result<void> copy_allowed(const commands::Arm& arm) {
  auto window = arm.window();
  VELMORA_TRY(window);
  auto scope = arm.state<shell::FileSystemScope>();
  VELMORA_TRY(scope);
  auto conversation_id = arm.arg<std::string>("conversationId");
  VELMORA_TRY(conversation_id);
  // The label comes from the window itself, not from the request's arguments, so the id is checked
  // against the window that really sent it.
  auto valid = conversations::validate_conversation_id(window->label(), *conversation_id);
  VELMORA_TRY(valid);
  auto destination_path = arm.arg<std::string>("destinationPath");
  VELMORA_TRY(destination_path);
  if (!scope->get().allows(*destination_path)) return core::fail("请通过另存为对话框选择保存位置。");
  return {};
}

core::Result<std::string> chat_copy_generated_file(const shell::AppHandle& app, const std::string& conversation_id,
                                                   const commands::PathArg& source_path,
                                                   const commands::PathArg& destination_path) {
  const CopyEnv env{library::library_env(app).app_data_dir, app.process_tree().kept(), &app.random()};
  return copy_generated_file(env, conversation_id, source_path.str(), destination_path.str());
}

}  // namespace

core::Result<void> bind_chat_file_commands(commands::CommandRegistry& registry) {
  // A generation the pool fails or drops says so in the user's words.
  auto created = bind_blocking<CommandId::chat_create_file>(
      registry, OnPoolFailure::prefix("文件生成任务失败："), chat_create_file, "request");
  VELMORA_TRY(created);
  // The copy check reads two of these arguments by the same names, so a rename has to be made in
  // both places.
  return bind_blocking<CommandId::chat_copy_generated_file>(registry, InlineCheck{copy_allowed},
                                                            chat_copy_generated_file, "conversationId", "sourcePath",
                                                            "destinationPath");
}

}  // namespace velmora::chat_files
