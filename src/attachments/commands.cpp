/*
 * Connects the attachment, model and preview commands to the functions that do the work. Handlers
 * receive the app, window or request from the registry and their remaining arguments by name, then
 * pass plain values on. Upload handlers check the window themselves and share the one store
 * returned by attachment_uploads(), where an upload goes from begin through its chunks to finish
 * or cancel. Page, text and metadata reads are checked by from_main_window first and then run on
 * the blocking pool. The handlers that read or copy files here hand down the process tree's kept()
 * value, which the readers need for their refusal check.
 */
#include "attachments/commands.hpp"

#include <string>

#include "attachments/attachment_pages.hpp"
#include "attachments/model_files.hpp"
#include "attachments/preview_commands.hpp"
#include "attachments/text_attachment.hpp"
#include "attachments/uploads.hpp"
#include "commands/bind.hpp"
#include "commands/path_arg.hpp"
#include "core/text.hpp"
#include "platform/opener.hpp"
#include "platform/process_tree.hpp"
#include "platform/program_names.hpp"
#include "platform/system_services.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/window.hpp"
#include "storage/file_names.hpp"
#include "storage/result_directories.hpp"
#include "storage/save_as_target.hpp"

namespace velmora::attachments {

namespace {

using commands::bind;
using commands::bind_blocking;
using commands::CommandId;
using commands::InlineCheck;
using commands::PathArg;

inline constexpr std::string_view kReadWindowText = "当前窗口不能读取对话附件";

// The label must match exactly, including case; a window with another label gets the caller's
// refusal text.
bool is_main(const shell::Window& window) { return window.label() == "main"; }

// Header names are compared without regard to ASCII case, so "X-Chat-Upload" matches
// "x-chat-upload". The first match wins when a name is repeated, and a missing header gives null.
// The pointer refers into the given headers, so it must not outlive them.
const std::string* find_header(const shell::Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (core::equals_ignore_ascii_case(key, name)) return &value;
  }
  return nullptr;
}

core::Result<std::string> upload_begin(const shell::AppHandle& app, const shell::Window& window,
                                       const std::string& name, std::uint64_t size) {
  // The window is checked before the data folder is resolved or the upload store is touched, so a
  // refused call leaves no trace there.
  if (!is_main(window)) return core::fail(std::string(kUploadWindowText));
  return attachment_uploads().begin(shell::resolve_app_data_dir(app) / kUploadsFolderName, name, size, app.random());
}

// The chunk's bytes are the raw request body, so there are no named arguments: the upload and the
// position travel in two headers. This is why the handler takes the whole arm and is bound without
// argument names.
core::Result<std::uint64_t> upload_chunk(const commands::Arm& arm, const shell::Window& window) {
  if (!is_main(window)) return core::fail(std::string(kUploadWindowText));
  // The payload can hold another kind of body, for which get_if gives null; that case is answered
  // with an error instead of being read as bytes.
  const auto* body = std::get_if<shell::RawBody>(&arm.payload());
  if (!body) return core::fail(std::string(kNoChunkBodyText));
  // Both headers are passed on as pointers, null when absent, so chunk() is the one to decide
  // about a missing header.
  return attachment_uploads().chunk(find_header(arm.headers(), "x-chat-upload"),
                                    find_header(arm.headers(), "x-chat-offset"), *body);
}

core::Result<std::string> upload_finish(const shell::Window& window, const std::string& id) {
  if (!is_main(window)) return core::fail(std::string(kUploadWindowText));
  auto path = attachment_uploads().finish(id);
  VELMORA_TRY(path);
  // The store returns a filesystem path; the client gets it as display text, the form in which it
  // can come back as a "path" argument.
  return storage::display_path_string(*path);
}

core::Result<void> upload_cancel(const shell::Window& window, const std::string& id) {
  if (!is_main(window)) return core::fail(std::string(kUploadWindowText));
  return attachment_uploads().cancel(id);
}

// Attachments are read only for the main window; checked before the read
// goes to the blocking pool.
core::Result<void> from_main_window(const commands::Arm& arm) {
  // Looking up the window can itself fail, and that error ends the command before the label is
  // compared.
  auto window = arm.window();
  VELMORA_TRY(window);
  if (!is_main(*window)) return core::fail(std::string(kReadWindowText));
  return {};
}

core::Result<core::Json> read_page_command(const shell::AppHandle& app, std::string conversation_id,
                                           std::string attachment_id, std::uint64_t offset,
                                           std::optional<std::string> archive_entry,
                                           std::optional<std::string> encoding) {
  // The values fill PageRequest by position, so this order must follow the order of its fields.
  // The two ids are both strings, and swapping them would still compile.
  const PageRequest request{std::move(conversation_id), std::move(attachment_id), offset, std::move(archive_entry),
                            std::move(encoding)};
  auto page = read_attachment_page(shell::resolve_app_data_dir(app), request, app.process_tree().kept());
  VELMORA_TRY(page);
  return attachment_page_json(*page);
}

core::Result<core::Json> read_text_command(const shell::AppHandle& app, const PathArg& path) {
  return read_text_attachment(path.str(), app.process_tree().kept());
}

core::Result<core::Json> metadata_command(const shell::AppHandle& app, const PathArg& path) {
  return file_attachment_metadata(path.str(), app.process_tree().kept());
}

core::Result<std::string> read_model_text_command(const shell::AppHandle& app, const PathArg& path) {
  return read_model_text(path.str(), app.process_tree().kept());
}

// The destination rule is passed in as a function, which keeps save_model_copy free of the app and
// its result folders. The lambda captures locals by reference; that holds because save_model_copy
// calls it before returning and does not store it.
core::Result<void> save_model_copy_command(const shell::AppHandle& app, const PathArg& path,
                                           const PathArg& destination) {
  const auto app_data_dir = shell::resolve_app_data_dir(app);
  return save_model_copy(
      path.str(), destination.str(),
      [&](const std::filesystem::path& target) -> core::Result<std::filesystem::path> {
        // The result folders are listed at the moment of the check, after the source has been
        // accepted, so a bad source path costs no listing and the list is current for each save.
        auto roots = storage::list_chat_result_dirs(app_data_dir, app.process_tree().kept(), app.random());
        VELMORA_TRY(roots);
        return storage::validate_save_as_target(*roots, target);
      },
      app.process_tree().kept(), app.random());
}

core::Result<void> open_model_with_command(const shell::AppHandle& app, const PathArg& path,
                                           const std::string& application) {
  auto& services = app.services();
  return open_model_with(app.process_tree(), path.str(), application, *services.opener(),
                         platform::kCodeEditorInstallPaths);
}


// The document previews take the path through the path reader.
core::Result<core::Json> preview_document_command(const shell::AppHandle& app, const shell::Window& window,
                                                  commands::Managed<agent::AgentRuntimeState> agent,
                                                  const std::string& conversation_id, const std::string& source,
                                                  const PathArg& path) {
  return preview_document(app, window, agent, conversation_id, source, path.str());
}

core::Result<core::Json> rhino_model_preview_command(const shell::AppHandle& app, const shell::Window& window,
                                                     commands::Managed<agent::AgentRuntimeState> agent,
                                                     const std::string& conversation_id, const PathArg& path) {
  return rhino_model_preview(app, window, agent, conversation_id, path.str());
}

}  // namespace

// The names after each handler are the argument keys, in the order of its parameters once app,
// window, arm and agent are left out: upload_begin(app, window, name, size) is bound with "name",
// "size". Changing a parameter means changing its key here too.
core::Result<void> bind_attachments_commands(commands::CommandRegistry& registry) {
  // The braced list is built before the loop starts, so every bind has already run when the first
  // result is looked at. A failure therefore does not stop later commands from being registered;
  // it only decides what is returned.
  for (auto bound : {
           bind<CommandId::chat_attachment_upload_begin>(registry, upload_begin, "name", "size"),
           bind<CommandId::chat_attachment_upload_chunk>(registry, upload_chunk),
           bind<CommandId::chat_attachment_upload_finish>(registry, upload_finish, "id"),
           bind<CommandId::chat_attachment_upload_cancel>(registry, upload_cancel, "id"),
           bind_blocking<CommandId::chat_read_attachment_page>(registry, InlineCheck{from_main_window}, read_page_command,
                                                               "conversationId", "attachmentId", "offset",
                                                               "archiveEntry", "encoding"),
           bind_blocking<CommandId::chat_read_text_attachment>(registry, InlineCheck{from_main_window},
                                                               read_text_command, "path"),
           bind_blocking<CommandId::chat_file_attachment_metadata>(registry, InlineCheck{from_main_window},
                                                                   metadata_command, "path"),
           bind<CommandId::chat_read_model_text>(registry, read_model_text_command, "path"),
           bind_blocking<CommandId::chat_save_model_copy>(registry, save_model_copy_command, "path", "destination"),
           bind<CommandId::chat_open_model_with>(registry, open_model_with_command, "path", "application"),
           bind<CommandId::chat_preview_document>(registry, preview_document_command, "conversationId", "source", "path"),
           bind<CommandId::chat_prepare_attachment_pdf>(registry, prepare_attachment_pdf, "conversationId",
                                                        "attachmentId"),
           bind<CommandId::chat_rhino_model_preview>(registry, rhino_model_preview_command, "conversationId", "path"),
       }) {
    // The first failed registration in list order is the one reported.
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::attachments
