#include "knowledge/commands.hpp"

#include <filesystem>
#include <mutex>

#include "chat/attachment_file.hpp"
#include "chat/attachment_lookup.hpp"
#include "commands/bind.hpp"
#include "knowledge/knowledge_import.hpp"
#include "knowledge/knowledge_maintenance.hpp"
#include "knowledge/knowledge_search.hpp"
#include "knowledge/managed_files.hpp"
#include "knowledge/memory_maintenance.hpp"
#include "knowledge/memory_recall.hpp"
#include "knowledge/memory_upsert.hpp"
#include "library/library_env.hpp"
#include "platform/process_tree.hpp"
#include "platform/system_services.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/app_handle.hpp"
#include "shell/window.hpp"

namespace velmora::knowledge {

namespace {

using commands::CommandId;
namespace fs = std::filesystem;

constexpr std::string_view kKnowledgeWindowLabel = "main";

// Knowledge commands serve only the `main` window: checked on the calling
// thread before the work goes to the blocking pool.
core::Result<void> from_main_window(const commands::Arm& arm) {
  auto window = arm.window();
  VELMORA_TRY(window);
  if (window->label() != kKnowledgeWindowLabel) return core::fail("当前窗口不能访问智能体知识库");
  return {};
}

// The step every knowledge command shares on the pool: `body(base)` on the
// base folder in the app-data directory.
template <class Body>
auto run_knowledge_body(const shell::AppHandle& app, Body body) -> std::invoke_result_t<Body&, const fs::path&> {
  auto dir = shell::app_data_dir_strict(app);
  if (!dir) return core::fail(std::string(kBaseUnavailableText));
  return body(*dir / kKnowledgeBaseFolder);
}

// Both imports: `open_source(app data dir)` opens the source document under
// the lock, answering its path and the open file, which is then imported.
template <class OpenSource>
core::Result<KnowledgeFile> run_import(const shell::AppHandle& app, OpenSource open_source) {
  return run_knowledge_body(app, [&](const fs::path& base) -> core::Result<KnowledgeFile> {
    const std::lock_guard hold(knowledge_base_lock());
    // The base folder lies directly in the app-data directory.
    core::Result<chat::ResolvedAttachment> source = open_source(base.parent_path());
    VELMORA_TRY(source);
    return import_knowledge_file(base, source->path, std::move(source->file), app.random());
  });
}

core::Result<KnowledgeFile> import_command(const shell::AppHandle& app, const commands::PathArg& path_arg) {
  const std::string& path = path_arg.str();
  return run_import(app, [&](const fs::path&) -> core::Result<chat::ResolvedAttachment> {
    auto source = chat::read_attachment_file_meta(path, app.process_tree().kept());
    VELMORA_TRY(source);
    return chat::ResolvedAttachment{path, std::move(*source)};
  });
}

core::Result<KnowledgeFile> import_attachment_command(const shell::AppHandle& app,
                                                      const std::string& conversation_id,
                                                      const std::string& attachment_id) {
  return run_import(app, [&](const fs::path& app_data_dir) {
    return chat::resolve_conversation_attachment(app_data_dir, conversation_id, attachment_id,
                                                 app.process_tree().kept());
  });
}

core::Result<void> open_command(const shell::AppHandle& app, commands::MayWait may_wait, const std::string& file_id) {
  return run_knowledge_body(app, [&](const fs::path& base) -> core::Result<void> {
    const std::lock_guard hold(knowledge_base_lock());
    return open_knowledge_file(base, file_id, *app.services().opener(), may_wait);
  });
}

core::Result<void> remove_command(const shell::AppHandle& app, const std::vector<std::string>& file_ids) {
  return run_knowledge_body(app, [&](const fs::path& base) -> core::Result<void> {
    const std::lock_guard hold(knowledge_base_lock());
    return remove_knowledge_files(base, file_ids);
  });
}

core::Result<KnowledgeSearchResult> search_command(const shell::AppHandle& app,
                                                   const std::vector<std::string>& file_ids, const std::string& query,
                                                   std::optional<std::uint64_t> limit) {
  return run_knowledge_body(app, [&](const fs::path& base) {
    return search_knowledge_files(base, file_ids, query, limit);
  });
}

// A knowledge command: refused inline for another window, then on the
// blocking pool; a job the pool fails or drops answers the knowledge base's
// own text.
template <CommandId Id, class F, class... Keys>
core::Result<void> bind_knowledge(commands::CommandRegistry& registry, F function, Keys... keys) {
  return commands::bind_blocking<Id>(registry, commands::InlineCheck{from_main_window},
                                     commands::OnPoolFailure::replace("本机知识库操作未能完成"), function, keys...);
}

// The design memory's store: a clear or a source's deletion touches every
// memory of its kind and a recall or a list reads the whole store, so all of
// its commands run on its strand, off the event loop, in the order they
// came: a recall sees the upsert before it.
constexpr commands::Store kDesignMemoryStore{"design_memory"};

// A design memory command: the operation on the app's data folder, clock and events.
template <CommandId Id, auto Operation, class... Args, class... Keys>
core::Result<void> bind_memory(commands::CommandRegistry& registry, Keys... keys) {
  return commands::bind_on_store<Id>(
      registry, kDesignMemoryStore,
      [](const shell::AppHandle& app, const Args&... args) { return Operation(library::library_env(app), args...); },
      keys...);
}

// A read over the whole store (see MemoryReadHook).
template <CommandId Id, auto Operation, class... Args, class... Keys>
core::Result<void> bind_memory_read(commands::CommandRegistry& registry, Keys... keys) {
  return commands::bind_on_store<Id>(
      registry, kDesignMemoryStore,
      [](const shell::AppHandle& app, const Args&... args) {
        if (const auto* hook = app.try_state<MemoryReadHook>(); hook && hook->before_read) hook->before_read();
        return Operation(library::library_env(app), args...);
      },
      keys...);
}

}  // namespace

core::Result<void> bind_knowledge_commands(commands::CommandRegistry& registry) {
  using commands::bind;
  using S = std::string;
  using OptS = std::optional<std::string>;
  using OptN = std::optional<std::uint64_t>;
  for (auto bound : {
           bind_knowledge<CommandId::chat_agent_knowledge_import>(registry, import_command, "path"),
           bind_knowledge<CommandId::chat_agent_knowledge_import_attachment>(registry, import_attachment_command,
                                                                             "conversationId", "attachmentId"),
           bind_knowledge<CommandId::chat_agent_knowledge_open>(registry, open_command, "fileId"),
           bind_knowledge<CommandId::chat_agent_knowledge_remove>(registry, remove_command, "fileIds"),
           bind_knowledge<CommandId::chat_agent_knowledge_search>(registry, search_command, "fileIds", "query",
                                                                  "limit"),
           bind_memory<CommandId::design_memory_acquire_lease, acquire_memory_lease, S, S>(registry, "kind",
                                                                                            "sourceId"),
           bind_memory<CommandId::design_memory_upsert, upsert_memories, MemoryLease, std::vector<MemoryDraft>>(
               registry, "lease", "records"),
           bind_memory<CommandId::design_memory_correct, correct_memory, S, std::int64_t, S>(
               registry, "id", "expectedRevision", "content"),
           bind_memory<CommandId::design_memory_delete, delete_memory, S, std::int64_t>(registry, "id",
                                                                                        "expectedRevision"),
           bind_memory<CommandId::design_memory_delete_source, delete_memory_source, S, S>(registry, "kind",
                                                                                          "sourceId"),
           bind_memory<CommandId::design_memory_clear, clear_memory_kind, S>(registry, "kind"),
           bind_memory<CommandId::design_memory_set_enabled, set_memory_enabled, S, bool>(registry, "kind",
                                                                                         "enabled"),
           bind_memory<CommandId::design_memory_get_settings, get_memory_settings>(registry),
           bind_memory_read<CommandId::design_memory_recall, recall_memories, MemoryQuery>(registry, "query"),
           bind_memory_read<CommandId::design_memory_list, list_memories, OptS, OptN, OptN,
                            std::optional<MemoryListFilter>>(registry, "kind", "offset", "limit", "filter"),
       }) {
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::knowledge
