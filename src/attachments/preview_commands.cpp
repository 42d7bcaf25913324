/*
 * Turns a conversation id plus a file reference into JSON that a window can show. Two of the
 * commands end in the same place: bytes are read, converted when they are an Office format, stored
 * through cache_pdf and returned as a path. Both draw on document_conversion_gate, while the Rhino
 * command queues on its own mutex and hands the work to rhino_preview_job with a scope of allowed
 * folders. Failures travel back as user-facing texts, and a permit or lock is a local variable, so
 * every early return gives it back.
 */
#include "attachments/preview_commands.hpp"

#include "attachments/generated_preview.hpp"
#include "attachments/office_to_pdf.hpp"
#include "attachments/preview_cache.hpp"
#include "attachments/preview_gates.hpp"
#include "attachments/preview_kind.hpp"
#include "attachments/preview_paths.hpp"
#include "attachments/rhino_preview.hpp"
#include "chat/attachment_lookup.hpp"
#include "conversations/conversation_id.hpp"
#include "conversations/harness_runtime.hpp"
#include "conversations/project_bindings.hpp"
#include "core/text.hpp"
#include "platform/process_tree.hpp"
#include "platform/system_services.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/app_options.hpp"
#include "storage/file_names.hpp"
#include "storage/result_directories.hpp"

namespace velmora::attachments {

namespace {

template <class T = core::Json>
core::Result<T> fail_with(std::string_view text) {
  return core::fail(std::string(text));
}

// The PDF stored in the preview cache of the local data folder.
core::Result<std::string> cache_pdf(const shell::AppHandle& app, std::vector<std::uint8_t> pdf,
                                    const std::string& conversation_id) {
  // A missing local data folder is reported with the same text as an unreadable PDF, so the caller
  // cannot tell the two apart.
  auto local = shell::local_data_folder(app);
  if (!local) return fail_with<std::string>(kInvalidPdfText);
  const auto folder = *local / kPreviewCacheFolder;
  // The lambda borrows folder, pdf and conversation_id from this frame, which works because the
  // step hands back its result before the function goes on. The conversation id is the key of the
  // stored name, so equal PDFs in two conversations get separate files.
  auto stored = commands::run_blocking_step(
      app, [&] { return store_preview_pdf(folder, pdf, conversation_id, app.process_tree().kept(), app.random()); });
  VELMORA_TRY(stored);
  return storage::display_path_string(*stored);
}

// Maps a source and path to an absolute path without reading the file; resolve_preview_path does
// the opening and its checks later. The source must already be validated, because anything other
// than "project" is treated as generated.
core::Result<std::filesystem::path> preview_file_path(const shell::AppHandle& app, const shell::Window& window,
                                                      agent::AgentRuntimeState& agent,
                                                      const std::string& conversation_id, const std::string& source,
                                                      const std::string& path) {
  const auto app_data_dir = shell::resolve_app_data_dir(app);
  if (source == "project") {
    // The text is cleaned before the project lookup, so a bad path fails first. Names ending in a
    // dot are refused, so "a/../b" never gets as far as the join.
    auto relative = sanitize_preview_segment(path);
    VELMORA_TRY(relative);
    auto project = conversations::find_conversation_project(window.label(), app_data_dir, app.process_tree().kept(),
                                                            agent.harness_binding_lock, conversation_id);
    VELMORA_TRY(project);
    // The lookup can succeed and still hold nothing: that means no project is bound, which gets
    // its own text instead of the lookup's error.
    if (!*project) return fail_with<std::filesystem::path>(kNoProjectBoundText);
    auto folder = normalize_preview_path((*project)->native());
    VELMORA_TRY(folder);
    // The relative part cannot start with "/", as an empty first name is refused. That matters
    // because joining an absolute path with this operator would discard the folder.
    return *folder / *relative;
  }
  auto roots = storage::list_chat_result_dirs(app_data_dir, app.process_tree().kept(), app.random());
  VELMORA_TRY(roots);
  auto strict = shell::app_data_dir_strict(app);
  if (!strict) return fail_with<std::filesystem::path>(kPreviewPathText);
  const auto office = *strict / "harness" / "local-features" / "office";
  // Here the path goes in as received; the search gets the listed result folders, the conversation
  // id and the office folder to match it against.
  auto found = find_generated_preview_root(*roots, path, conversation_id, office);
  if (!found) return fail_with<std::filesystem::path>(kPreviewPathText);
  return *found;
}

}  // namespace

// The local static is built once, on first use, even with concurrent callers. Both PDF commands
// must go through this function, or they would count permits separately.
DocumentConversionGate& document_conversion_gate() {
  static DocumentConversionGate gate;
  return gate;
}

std::mutex& rhino_preview_gate() {
  static std::mutex gate;
  return gate;
}

// Runs in a fixed order: arguments, permit, path, kind, bytes, and only then conversion and
// caching. Markdown and text return their content inline and never touch the cache; the other
// kinds return the path of a cached PDF.
core::Result<core::Json> preview_document(const shell::AppHandle& app, const shell::Window& window,
                                          commands::Managed<agent::AgentRuntimeState> agent,
                                          const std::string& conversation_id, const std::string& source,
                                          const std::string& path) {
  if (source != "generated" && source != "project") {
    return core::fail("invalid args `source` for command `chat_preview_document`: unknown variant `" + source +
                      "`, expected `generated` or `project`");
  }
  VELMORA_TRY(conversations::validate_conversation_id(window.label(), conversation_id));
  // Held until the function returns, so it covers reading, conversion and storing, for text
  // previews too. With two calls under way, a third gets the busy text at once instead of waiting.
  auto permit = document_conversion_gate().try_enter();
  if (!permit) return fail_with(kGateBusyText);
  auto file = preview_file_path(app, window, *agent, conversation_id, source, path);
  VELMORA_TRY(file);
  auto type = preview_kind_for_path(*file);
  VELMORA_TRY(type);
  auto bytes = commands::run_on_blocking_pool(app, [&] {
    // The cap follows the kind, so an oversized file is refused by its size before its content is
    // read: 24 MiB for a PDF, 16 MiB for an Office file, 512 KiB for text.
    return resolve_preview_path(file->native(), preview_read_cap(type->kind), app.process_tree().kept());
  });
  // Two results are nested here. The outer one fails when the pool could not deliver the job and
  // gets a general text; the inner one is the read itself, and its own error is passed on by the
  // next line.
  if (!bytes) return fail_with(kPreviewPathText);
  VELMORA_TRY(*bytes);
  if (type->kind == PreviewKind::Markdown || type->kind == PreviewKind::Text) {
    auto text = text_preview_from_bytes(std::move(**bytes));
    VELMORA_TRY(text);
    return core::Json{{"kind", type->kind == PreviewKind::Markdown ? "markdown" : "text"}, {"content", std::move(*text)}};
  }
  // Only PDF and Office files get this far. For Office the buffer still holds the source document
  // until the converted bytes replace it below.
  std::vector<std::uint8_t> pdf = std::move(**bytes);
  if (type->kind == PreviewKind::Office) {
    const auto runtime = conversations::locate_harness_runtime(app.options().resource_dir);
    if (!runtime) return fail_with(kNoOfficeConverterText);
    auto converted =
        convert_office_to_pdf(app.process_tree(), pdf, *runtime, type->office_format, app.services().environment());
    VELMORA_TRY(converted);
    pdf = std::move(*converted);
  }
  auto cached = cache_pdf(app, std::move(pdf), conversation_id);
  VELMORA_TRY(cached);
  return core::Json{{"kind", "pdf"}, {"path", std::move(*cached)}};
}

// Unlike preview_document, this takes an attachment id instead of a path, and the extension in the
// loaded snapshot decides whether to convert.
core::Result<core::Json> prepare_attachment_pdf(const shell::AppHandle& app, const shell::Window& window,
                                                const std::string& conversation_id, const std::string& attachment_id) {
  if (window.label() != "main") return fail_with("当前窗口不能读取对话附件");
  const auto app_data_dir = shell::resolve_app_data_dir(app);
  // Loading comes before the permit, so a missing attachment reports its own error even when the
  // gate is full, and a slow load does not occupy a permit.
  auto snapshot = commands::run_blocking_step(app, [&] {
    return chat::load_attachment_for_pdf(app_data_dir, conversation_id, attachment_id, app.process_tree().kept());
  });
  VELMORA_TRY(snapshot);
  auto permit = document_conversion_gate().try_enter();
  if (!permit) return fail_with(kGateBusyText);
  std::vector<std::uint8_t> pdf = std::move(snapshot->bytes);
  // The comparison is exact and case-sensitive. "doc" and "ppt" are converted, "pdf" passes
  // through unchanged, and anything else, "docx" included, is refused below.
  if (snapshot->extension == "doc" || snapshot->extension == "ppt") {
    const auto runtime = conversations::locate_harness_runtime(app.options().resource_dir);
    if (!runtime) return fail_with(kMissingOfficeConverterText);
    auto converted =
        convert_office_to_pdf(app.process_tree(), pdf, *runtime, snapshot->extension, app.services().environment());
    VELMORA_TRY(converted);
    pdf = std::move(*converted);
  } else if (snapshot->extension != "pdf") {
    return fail_with(kPdfChannelFormatText);
  }
  auto cached = cache_pdf(app, std::move(pdf), conversation_id);
  VELMORA_TRY(cached);
  return core::Json{{"fileName", std::move(snapshot->file_name)}, {"path", std::move(*cached)}};
}

// Collects the folders a model may come from, then runs one job under the gate. The scope holds
// normalised paths, the form path_starts_with needs to compare them by component.
core::Result<core::Json> rhino_model_preview(const shell::AppHandle& app, const shell::Window& window,
                                             commands::Managed<agent::AgentRuntimeState> agent,
                                             const std::string& conversation_id, const std::string& path) {
  VELMORA_TRY(conversations::validate_conversation_id(window.label(), conversation_id));
  const auto app_data_dir = shell::resolve_app_data_dir(app);
  const auto working = conversations::harness_working_directory(app_data_dir, conversation_id);
  auto project = conversations::find_conversation_project(window.label(), app_data_dir, app.process_tree().kept(),
                                                          agent->harness_binding_lock, conversation_id);
  VELMORA_TRY(project);
  auto strict = shell::app_data_dir_strict(app);
  VELMORA_TRY(strict);
  RhinoModelScope scope;
  auto generated = normalize_preview_path((*strict / "generated" / "chat").native());
  VELMORA_TRY(generated);
  scope.generated_chat_dir = std::move(*generated);
  auto roots = storage::list_chat_result_dirs(app_data_dir, app.process_tree().kept(), app.random());
  VELMORA_TRY(roots);
  // One result folder that cannot be normalised fails the whole command; it is not skipped.
  for (const auto& root : *roots) {
    auto normalised = normalize_preview_path(root.native());
    VELMORA_TRY(normalised);
    scope.output_roots.push_back(std::move(*normalised));
  }
  auto working_normalised = normalize_preview_path(working.native());
  if (!working_normalised) return fail_with(kPreviewPathText);
  scope.harness_working_dir = std::move(*working_normalised);
  if (*project) {
    // A bound project whose path does not normalise is left out of the scope without an error, so
    // models in the other folders can still be previewed.
    if (auto folder = normalize_preview_path((*project)->native())) scope.project_dir = std::move(*folder);
  }
  auto local = shell::local_data_folder(app);
  VELMORA_TRY(local);
  const auto cache_dir = *local / kRhinoPreviewCacheFolder;

  // Waits for a running job instead of refusing. It is taken after the folders are collected, so a
  // call that fails earlier never queues, and it is held until the return. No document permit is
  // used, so Rhino work does not make document previews busy.
  std::lock_guard permit(rhino_preview_gate());
  const auto* source = app.try_state<RhinoPreviewSource>();
  auto renderer = source && source->renderer ? source->renderer(app) : missing_rhino_renderer();
  auto preview = commands::run_blocking_step(app, [&] {
    return rhino_preview_job(conversation_id, path, scope, app.process_tree().kept(), cache_dir, *renderer,
                             app.random());
  });
  VELMORA_TRY(preview);
  // A successful job may yield no picture; the caller then receives JSON null, which is distinct
  // from an error.
  if (!*preview) return core::Json(nullptr);
  const std::string text = (*preview)->native();
  // Linux file names may hold arbitrary bytes, but a JSON string must be UTF-8, so such a path is
  // refused before it is wrapped.
  if (!core::is_valid_utf8(text)) return fail_with("path contains invalid UTF-8 characters");
  return core::Json(text);
}

}  // namespace velmora::attachments
