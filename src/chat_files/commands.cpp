#include "chat_files/commands.hpp"

#include "chat_files/copy_generated_file.hpp"
#include "conversations/conversation_id.hpp"
#include "chat_files/create_file.hpp"
#include "commands/bind.hpp"
#include "library/library_env.hpp"
#include "shell/app_handle.hpp"
#include "shell/file_scope.hpp"
#include "shell/window.hpp"

namespace velmora::chat_files {
namespace {

using commands::bind;
using commands::CommandId;
using commands::Managed;

CreateFileEnv create_file_env(const shell::AppHandle& app) {
  auto library = library::library_env(app);
  return CreateFileEnv{std::move(library.app_data_dir), std::move(library.clock), &app.random(), {}};
}

core::Result<ChatCreatedFiles> chat_create_file(const shell::AppHandle& app, ChatCreateFileRequest request) {
  auto outcome = commands::run_on_blocking_pool(
      app, [env = create_file_env(app), request = std::move(request)] { return create_chat_file(env, request); });
  if (!outcome) return core::fail("文件生成任务失败：" + outcome.error());
  return std::move(*outcome);
}

core::Result<std::string> chat_copy_generated_file(const shell::AppHandle& app, const shell::Window& window,
                                                   Managed<shell::FileSystemScope> scope, std::string conversation_id,
                                                   std::string source_path, std::string destination_path) {
  auto valid = conversations::validate_conversation_id(window.label(), conversation_id);
  VELMORA_TRY(valid);
  if (!scope->allows(destination_path)) return core::fail("请通过另存为对话框选择保存位置。");
  const CopyEnv env{library::library_env(app).app_data_dir, &app.random()};
  return commands::run_blocking_step(app, [env, conversation_id = std::move(conversation_id),
                                           source_path = std::move(source_path),
                                           destination_path = std::move(destination_path)] {
    return copy_generated_file(env, conversation_id, source_path, destination_path);
  });
}

}  // namespace

core::Result<void> bind_chat_file_commands(commands::CommandRegistry& registry) {
  auto created = bind<CommandId::chat_create_file>(registry, chat_create_file, "request");
  VELMORA_TRY(created);
  return bind<CommandId::chat_copy_generated_file>(registry, chat_copy_generated_file, "conversationId", "sourcePath",
                                                   "destinationPath");
}

}  // namespace velmora::chat_files
