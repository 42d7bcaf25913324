#include "chat_files/commands.hpp"

#include "chat_files/create_file.hpp"
#include "commands/bind.hpp"
#include "library/library_env.hpp"
#include "shell/app_handle.hpp"

namespace velmora::chat_files {
namespace {

using commands::bind;
using commands::CommandId;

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

}  // namespace

core::Result<void> bind_chat_file_commands(commands::CommandRegistry& registry) {
  return bind<CommandId::chat_create_file>(registry, chat_create_file, "request");
}

}  // namespace velmora::chat_files
