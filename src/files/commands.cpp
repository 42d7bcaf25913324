/*
 * Connects the file commands to the functions that do the work. A handler takes from the app
 * handle what its helper needs, such as the app data directory, the clock or the random source,
 * and passes the helper's result or failure back. The three result directory commands end in one
 * shared answer, so they report the setting in the same form. bind_file_commands registers the
 * handlers in three groups, and the group functions decide which commands run inline and which on
 * the blocking pool.
 */
#include "files/commands.hpp"

#include <memory>
#include <utility>

#include "commands/bind.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "files/local_files.hpp"
#include "files/local_media.hpp"
#include "files/thumbnail_files.hpp"
#include "platform/process_tree.hpp"
#include "platform/system_services.hpp"
#include "platform/thread_priority.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/app_handle.hpp"
#include "shell/runtime.hpp"
#include "storage/fingerprint.hpp"
#include "storage/local_paths.hpp"
#include "storage/logs.hpp"
#include "storage/result_directories.hpp"
#include "storage/web_cache_dir.hpp"

namespace velmora::files {
namespace {

// What get_local_media_metadata answers about a file.
struct LocalMediaMetadata {
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t modified_at = 0;
  std::string fingerprint;
};

}  // namespace
}  // namespace velmora::files

// Stands outside velmora::files because a specialisation has to be declared in a namespace
// enclosing its template, and that one belongs to velmora::core. The strings are the keys of the
// JSON record, so renaming a member leaves the answer unchanged, while changing a string such as
// modifiedAt changes what the caller receives.
template <>
struct velmora::core::JsonRecord<velmora::files::LocalMediaMetadata> {
  using T = velmora::files::LocalMediaMetadata;
  static constexpr std::string_view name = "LocalMediaMetadata";
  static constexpr auto fields = std::tuple{core::field("path", &T::path), core::field("size", &T::size),
                                            core::field("modifiedAt", &T::modified_at),
                                            core::field("fingerprint", &T::fingerprint)};
};

namespace velmora::files {
namespace {

using commands::bind;
using commands::bind_blocking;
using commands::CommandId;
using commands::PathArg;

constexpr std::string_view kResultDirectoryPickerTitle = "选择生成结果保存目录";
constexpr std::string_view kChannelClosedText = "channel closed";

// Looks the directory up anew on every call, so after a save the answer comes from the storage
// layer and not from the value the command was given.
core::Result<storage::ResultDirectoryInfo> result_directory_answer(const std::filesystem::path& app_data_dir,
                                                                   const platform::KeptFromChildren& kept,
                                                                   core::Random& random) {
  auto choice = storage::generated_result_dir(app_data_dir, kept, random);
  VELMORA_TRY(choice);
  return storage::result_directory_info(*choice);
}

// This task waits for the desktop's folder picker; the event loop runs on.
core::Result<platform::DialogAnswer> pick_result_folder(const shell::AppHandle& app, commands::MayWait may_wait,
                                                        std::optional<std::filesystem::path> start) {
  const platform::FolderPickRequest request{std::string(kResultDirectoryPickerTitle), std::move(start)};
  auto answer = app.services().dialogs()->pick_folder(may_wait, request);
  // The picker ended without an answer: the channel closed, and why it did
  // (no dialog could be shown, the program is ending) follows.
  if (!answer) return core::fail(std::string(kChannelClosedText) + ": " + answer.error());
  // Success can still hold an empty answer, meaning that no folder was picked; the caller has to
  // test for that separately.
  return answer;
}

// The result directory commands use the strict lookup, which can fail, and then stop before
// touching the setting.
core::Result<storage::ResultDirectoryInfo> get_result_directory(const shell::AppHandle& app) {
  auto app_data_dir = shell::app_data_dir_strict(app);
  VELMORA_TRY(app_data_dir);
  return result_directory_answer(*app_data_dir, app.process_tree().kept(), app.random());
}

// Runs in a fixed order: read the current directory, show the picker there, save the pick, answer.
// Any failure on the way returns before the save, so the setting is left alone.
core::Result<storage::ResultDirectoryInfo> choose_result_directory(const shell::AppHandle& app,
                                                                  commands::MayWait may_wait) {
  auto app_data_dir = shell::app_data_dir_strict(app);
  VELMORA_TRY(app_data_dir);
  auto current = storage::generated_result_dir(*app_data_dir, app.process_tree().kept(), app.random());
  VELMORA_TRY(current);
  std::optional<std::filesystem::path> start;
  // A directory that is no longer a plain directory is not offered; the picker then opens without
  // a starting folder.
  if (storage::is_plain_directory(current->directory)) start = current->directory;

  auto answer = pick_result_folder(app, may_wait, std::move(start));
  VELMORA_TRY(answer);
  // The first dereference opens the result, the second test asks whether a folder was picked.
  // Without one, nothing is saved and the current directory is the answer, so cancelling is not an
  // error.
  if (!*answer) return result_directory_answer(*app_data_dir, app.process_tree().kept(), app.random());
  // The picked text has to convert to a path before anything is stored; if it does not, the
  // command fails with the setting unchanged.
  auto folder = storage::dialog_answer_path(**answer);
  VELMORA_TRY(folder);
  VELMORA_TRY(storage::save_result_directories(*app_data_dir, *folder, app.process_tree().kept(), app.random()));
  return result_directory_answer(*app_data_dir, app.process_tree().kept(), app.random());
}

// Saving no directory in place of a chosen one clears the choice; the answer then reports the
// directory that applies without it.
core::Result<storage::ResultDirectoryInfo> reset_result_directory(const shell::AppHandle& app) {
  auto app_data_dir = shell::app_data_dir_strict(app);
  VELMORA_TRY(app_data_dir);
  VELMORA_TRY(storage::save_result_directories(*app_data_dir, std::nullopt, app.process_tree().kept(), app.random()));
  return result_directory_answer(*app_data_dir, app.process_tree().kept(), app.random());
}

core::Result<void> open_file(const shell::AppHandle& app, commands::MayWait may_wait, const PathArg& path) {
  auto& services = app.services();
  return open_path(*services.opener(), may_wait, services.environment(), path);
}

std::string path_kind(const PathArg& path) { return path_kind_text(path); }

core::Result<bool> delete_local_file_command(const PathArg& path) { return delete_local_file(path); }

core::Result<void> show_in_folder_command(const shell::AppHandle& app, commands::MayWait may_wait,
                                          const PathArg& path) {
  return show_in_folder(*app.services().opener(), may_wait, path);
}

core::Result<void> copy_local_file_command(const shell::AppHandle& app, const PathArg& src, const PathArg& dest) {
  return copy_local_file(src, dest, app.process_tree().kept());
}

// Uses the lookup that yields a path directly, so unlike the result directory commands this one
// has no failure of its own before the helper runs.
core::Result<void> append_ai_debug_log(const shell::AppHandle& app, const std::string& name, const std::string& line) {
  return storage::append_debug_log_line(shell::resolve_app_data_dir(app), app.process_tree().kept(), name, line);
}

// Thumbnails are made at a lowered priority so they never compete with the
// interface.
core::Result<ThumbnailInfo> ensure_image_thumbnail_file_command(const shell::AppHandle& app, const PathArg& path,
                                                                std::optional<std::uint32_t> size) {
  const auto cache_dir = storage::web_image_cache_dir(shell::resolve_app_data_dir(app), app.process_tree().kept());
  // Carries the result out of the callback, which returns nothing itself. It starts empty and is
  // filled inside.
  std::optional<core::Result<ThumbnailInfo>> made;
  platform::run_at_lowered_priority([&] {
    made = ensure_image_thumbnail_file(cache_dir, path, size.value_or(kDefaultThumbnailSize), app.process_tree().kept(),
                                       app.random());
  });
  // Relies on the callback having run before run_at_lowered_priority returns; an empty optional
  // must not be dereferenced.
  return std::move(*made);
}

core::Result<std::string> read_local_image_data_url_command(const shell::AppHandle& app, const PathArg& path) {
  return read_local_image_data_url(path, app.process_tree().kept());
}

// Copies the fingerprint record into the type that has a JSON form. The strings are moved out, so
// the record must not be used afterwards.
core::Result<LocalMediaMetadata> get_local_media_metadata(const shell::AppHandle& app, const PathArg& path) {
  auto record = storage::fast_file_fingerprint(path, app.process_tree().kept());
  VELMORA_TRY(record);
  return LocalMediaMetadata{std::move(record->path), record->size, record->modified_at,
                            std::move(record->fingerprint)};
}

core::Result<std::string> cache_local_file_to_dir_command(const shell::AppHandle& app, const PathArg& path,
                                                          const std::optional<PathArg>& dir) {
  // A missing directory stays missing and does not become empty text, so the helper can tell the
  // two apart.
  const auto dir_text = dir ? std::optional<std::string>(dir->text) : std::nullopt;
  return cache_local_file_to_dir(shell::resolve_app_data_dir(app), path, dir_text, app.process_tree().kept(),
                                 app.clock(), app.random());
}

core::Result<std::vector<std::string>> collect_drop_media_paths_command(std::vector<PathArg> paths) {
  return collect_drop_media_paths(commands::path_texts(std::move(paths)));
}

// A caller that leaves out the last argument gets false: the file is not treated as a generated
// result.
core::Result<std::string> save_dropped_file_command(const shell::AppHandle& app, const std::string& file_name,
                                                    const std::string& data_url, std::optional<bool> generated_result) {
  return save_dropped_file(shell::resolve_app_data_dir(app), file_name, data_url, generated_result.value_or(false),
                           app.process_tree().kept(), app.clock(), app.random());
}

// The list is built before the loop starts, so all three commands are bound even if the first
// fails; the loop then returns the first failure in list order. The other two groups work the same
// way.
core::Result<void> bind_result_directories(commands::CommandRegistry& registry) {
  for (const core::Result<void>& bound : {
           bind<CommandId::get_result_directory>(registry, get_result_directory),
           bind<CommandId::choose_result_directory>(registry, choose_result_directory),
           bind<CommandId::reset_result_directory>(registry, reset_result_directory),
       }) {
    if (!bound) return bound;
  }
  return {};
}

// Inline only what costs the same whatever the input (a path's kind, one
// file unlinked, one log line appended); a copy, a folder walk or a drop's
// data URL grows with it and runs on the blocking pool.
core::Result<void> bind_local_files(commands::CommandRegistry& registry) {
  // The strings name the command's arguments and follow the order of the handler's own parameters,
  // after the app handle and the permission to wait. For copy_local_file, "src" fills the first
  // path and "dest" the second; swapping them would reverse the copy.
  for (const core::Result<void>& bound : {
           bind_blocking<CommandId::open_file>(registry, open_file, "path"),
           bind<CommandId::path_kind>(registry, path_kind, "path"),
           bind_blocking<CommandId::collect_drop_media_paths>(registry, collect_drop_media_paths_command, "paths"),
           bind<CommandId::delete_local_file>(registry, delete_local_file_command, "path"),
           bind_blocking<CommandId::show_in_folder>(registry, show_in_folder_command, "path"),
           bind_blocking<CommandId::copy_local_file>(registry, copy_local_file_command, "src", "dest"),
           bind<CommandId::append_ai_debug_log>(registry, append_ai_debug_log, "name", "line"),
       }) {
    if (!bound) return bound;
  }
  return {};
}

// This whole group runs on the blocking pool, since its commands read, convert or write media
// files and would hold up the calling thread.
core::Result<void> bind_local_media(commands::CommandRegistry& registry) {
  for (const core::Result<void>& bound : {
           bind_blocking<CommandId::ensure_image_thumbnail_file>(registry, ensure_image_thumbnail_file_command, "path",
                                                                 "size"),
           bind_blocking<CommandId::read_local_image_data_url>(registry, read_local_image_data_url_command, "path"),
           bind_blocking<CommandId::get_local_media_metadata>(registry, get_local_media_metadata, "path"),
           bind_blocking<CommandId::cache_local_file_to_dir>(registry, cache_local_file_to_dir_command, "path", "dir"),
           bind_blocking<CommandId::save_dropped_file>(registry, save_dropped_file_command, "fileName", "dataUrl",
                                                       "generatedResult"),
       }) {
    if (!bound) return bound;
  }
  return {};
}

}  // namespace

// Stops at the first group that fails, so later groups stay unbound while the commands bound so
// far remain in the registry. A caller should treat a failure as an incomplete registry.
core::Result<void> bind_file_commands(commands::CommandRegistry& registry) {
  for (const auto bind_group : {&bind_result_directories, &bind_local_files, &bind_local_media}) {
    if (auto bound = bind_group(registry); !bound) return bound;
  }
  return {};
}

}  // namespace velmora::files
