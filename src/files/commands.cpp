#include "files/commands.hpp"

#include <future>
#include <memory>
#include <utility>

#include "core/json/record.hpp"
#include "files/local_files.hpp"
#include "files/local_media.hpp"
#include "files/thumbnail_files.hpp"
#include "platform/system_services.hpp"
#include "platform/thread_priority.hpp"
#include "shell/app_handle.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/runtime.hpp"
#include "storage/fingerprint.hpp"
#include "storage/local_paths.hpp"
#include "storage/logs.hpp"
#include "storage/result_directories.hpp"
#include "storage/web_cache_dir.hpp"

namespace velmora::files {
namespace {

using commands::Arm;

constexpr std::string_view kResultDirectoryPickerTitle = "选择生成结果保存目录";
constexpr std::string_view kChannelClosedText = "channel closed";
constexpr std::string_view kNotAFileUrlText = "the selected location is not a local file URL";

const core::Json kNull = nullptr;

// A task command's blocking body, moved to the runtime's blocking pool.
template <class F>
auto on_blocking_pool(const commands::Arm& arm, F&& work) {
  return arm.app().runtime().spawn_blocking(std::forward<F>(work)).get();
}

core::Result<core::Json> result_directory_answer(const std::filesystem::path& app_data_dir) {
  auto choice = storage::generated_result_dir(app_data_dir);
  if (!choice) return core::fail(std::move(choice.error()));
  return core::encode_json(storage::result_directory_info(*choice));
}

// The folder picker runs on the event loop; this task waits for its answer.
core::Result<platform::DialogAnswer> pick_result_folder(const commands::Arm& arm, std::optional<std::filesystem::path> start) {
  auto dialogs = arm.app().services().dialogs();
  auto answer = std::make_shared<std::promise<core::Result<platform::DialogAnswer>>>();
  auto answered = answer->get_future();
  platform::FolderPickRequest request{std::string(kResultDirectoryPickerTitle), std::move(start)};
  const bool posted = arm.app().runtime().post(
      [answer, dialogs, request = std::move(request)]() mutable { answer->set_value(dialogs->pick_folder(request)); });
  answer.reset();  // only the posted task keeps the promise: dropping it closes the channel
  if (!posted) return core::fail(std::string(kChannelClosedText));
  try {
    return answered.get();
  } catch (const std::future_error&) {
    return core::fail(std::string(kChannelClosedText));
  }
}

core::Result<std::filesystem::path> picked_path(const std::string& answer) {
  if (answer.find("://") == std::string::npos) return std::filesystem::path(answer);
  if (!answer.starts_with("file://")) return core::fail(std::string(kNotAFileUrlText));
  return *storage::file_or_asset_url_to_path(answer);
}

core::Result<core::Json> choose_result_directory(const commands::Arm& arm) {
  auto app_data_dir = shell::app_data_dir_strict(arm.app());
  if (!app_data_dir) return core::fail(std::move(app_data_dir.error()));
  auto current = storage::generated_result_dir(*app_data_dir);
  if (!current) return core::fail(std::move(current.error()));
  std::optional<std::filesystem::path> start;
  if (storage::is_plain_directory(current->directory)) start = current->directory;

  auto answer = pick_result_folder(arm, std::move(start));
  if (!answer) return core::fail(std::move(answer.error()));
  if (!*answer) return result_directory_answer(*app_data_dir);
  auto folder = picked_path(**answer);
  if (!folder) return core::fail(std::move(folder.error()));
  if (auto saved = storage::save_result_directories(*app_data_dir, *folder); !saved) {
    return core::fail(std::move(saved.error()));
  }
  return result_directory_answer(*app_data_dir);
}

core::Result<core::Json> reset_result_directory(const commands::Arm& arm) {
  auto app_data_dir = shell::app_data_dir_strict(arm.app());
  if (!app_data_dir) return core::fail(std::move(app_data_dir.error()));
  if (auto saved = storage::save_result_directories(*app_data_dir, std::nullopt); !saved) {
    return core::fail(std::move(saved.error()));
  }
  return result_directory_answer(*app_data_dir);
}

core::Result<void> bind_result_directories(commands::CommandRegistry& registry) {
  if (auto bound = registry.bind("get_result_directory",
                                 [](commands::Arm& arm) -> core::Result<core::Json> {
                                   auto app_data_dir = shell::app_data_dir_strict(arm.app());
                                   if (!app_data_dir) return core::fail(std::move(app_data_dir.error()));
                                   return result_directory_answer(*app_data_dir);
                                 });
      !bound) {
    return bound;
  }
  if (auto bound = registry.bind("choose_result_directory", choose_result_directory); !bound) return bound;
  return registry.bind("reset_result_directory", reset_result_directory);
}

// Wraps a body that answers nothing (null) or an error.
template <class F>
commands::Handler answering_null(F body) {
  return [body = std::move(body)](commands::Arm& arm) -> core::Result<core::Json> {
    auto done = body(arm);
    if (!done) return core::fail(std::move(done.error()));
    return kNull;
  };
}

core::Result<void> bind_local_files(commands::CommandRegistry& registry) {
  const std::pair<std::string_view, commands::Handler> handlers[] = {
      {"open_file", answering_null([](commands::Arm& arm) -> core::Result<void> {
         auto path = arm.arg<std::string>("path");
         if (!path) return core::fail(std::move(path.error()));
         auto& services = arm.app().services();
         return open_path(*services.opener(), services.environment(), *path);
       })},
      {"path_kind",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         auto path = arm.arg<std::string>("path");
         if (!path) return core::fail(std::move(path.error()));
         return path_kind_text(*path);
       }},
      {"collect_drop_media_paths",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         auto paths = arm.arg<std::vector<std::string>>("paths");
         if (!paths) return core::fail(std::move(paths.error()));
         auto found = collect_drop_media_paths(*paths);
         if (!found) return core::fail(std::move(found.error()));
         return core::Json(std::move(*found));
       }},
      {"delete_local_file",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         auto path = arm.arg<std::string>("path");
         if (!path) return core::fail(std::move(path.error()));
         auto deleted = delete_local_file(*path);
         if (!deleted) return core::fail(std::move(deleted.error()));
         return *deleted;
       }},
      {"show_in_folder", answering_null([](commands::Arm& arm) -> core::Result<void> {
         auto path = arm.arg<std::string>("path");
         if (!path) return core::fail(std::move(path.error()));
         return show_in_folder(*arm.app().services().opener(), *path);
       })},
      {"copy_local_file", answering_null([](commands::Arm& arm) -> core::Result<void> {
         auto src = arm.arg<std::string>("src");
         if (!src) return core::fail(std::move(src.error()));
         auto dest = arm.arg<std::string>("dest");
         if (!dest) return core::fail(std::move(dest.error()));
         return copy_local_file(*src, *dest);
       })},
      {"append_ai_debug_log", answering_null([](commands::Arm& arm) -> core::Result<void> {
         auto name = arm.arg<std::string>("name");
         if (!name) return core::fail(std::move(name.error()));
         auto line = arm.arg<std::string>("line");
         if (!line) return core::fail(std::move(line.error()));
         return storage::append_debug_log_line(shell::resolve_app_data_dir(arm.app()), *name, *line);
       })},
  };
  for (auto& [name, handler] : handlers) {
    if (auto bound = registry.bind(name, std::move(handler)); !bound) return bound;
  }
  return {};
}

core::Result<void> bind_local_media(commands::CommandRegistry& registry) {
  const std::pair<std::string_view, commands::Handler> handlers[] = {
      {"ensure_image_thumbnail_file",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         auto path = arm.arg<std::string>("path");
         if (!path) return core::fail(std::move(path.error()));
         auto size = arm.optional_arg<std::uint32_t>("size");
         if (!size) return core::fail(std::move(size.error()));
         const auto cache_dir = storage::web_image_cache_dir(shell::resolve_app_data_dir(arm.app()));
         return on_blocking_pool(arm, [&]() -> core::Result<core::Json> {
           std::optional<core::Result<ThumbnailInfo>> made;
           platform::run_at_lowered_priority([&] {
             made = ensure_image_thumbnail_file(cache_dir, *path, size->value_or(kDefaultThumbnailSize));
           });
           if (!*made) return core::fail(std::move(made->error()));
           return core::encode_json(**made);
         });
       }},
      {"read_local_image_data_url",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         auto path = arm.arg<std::string>("path");
         if (!path) return core::fail(std::move(path.error()));
         auto url = on_blocking_pool(arm, [&] { return read_local_image_data_url(*path); });
         if (!url) return core::fail(std::move(url.error()));
         return std::move(*url);
       }},
      {"get_local_media_metadata",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         auto path = arm.arg<std::string>("path");
         if (!path) return core::fail(std::move(path.error()));
         auto record = on_blocking_pool(arm, [&] { return storage::fast_file_fingerprint(*path); });
         if (!record) return core::fail(std::move(record.error()));
         core::Json answer = core::Json::object();
         answer["path"] = record->path;
         answer["size"] = record->size;
         answer["modifiedAt"] = record->modified_at;
         answer["fingerprint"] = record->fingerprint;
         return answer;
       }},
      {"cache_local_file_to_dir",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         auto path = arm.arg<std::string>("path");
         if (!path) return core::fail(std::move(path.error()));
         auto dir = arm.optional_arg<std::string>("dir");
         if (!dir) return core::fail(std::move(dir.error()));
         const auto app_data_dir = shell::resolve_app_data_dir(arm.app());
         auto cached = on_blocking_pool(
             arm, [&] { return cache_local_file_to_dir(app_data_dir, *path, *dir, arm.app().clock()); });
         if (!cached) return core::fail(std::move(cached.error()));
         return std::move(*cached);
       }},
      {"save_dropped_file",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         auto file_name = arm.arg<std::string>("fileName");
         if (!file_name) return core::fail(std::move(file_name.error()));
         auto data_url = arm.arg<std::string>("dataUrl");
         if (!data_url) return core::fail(std::move(data_url.error()));
         auto generated = arm.optional_arg<bool>("generatedResult");
         if (!generated) return core::fail(std::move(generated.error()));
         auto stored = save_dropped_file(shell::resolve_app_data_dir(arm.app()), *file_name, *data_url,
                                         generated->value_or(false), arm.app().clock());
         if (!stored) return core::fail(std::move(stored.error()));
         return std::move(*stored);
       }},
  };
  for (auto& [name, handler] : handlers) {
    if (auto bound = registry.bind(name, std::move(handler)); !bound) return bound;
  }
  return {};
}

}  // namespace

core::Result<void> bind_file_commands(commands::CommandRegistry& registry) {
  for (const auto bind : {&bind_result_directories, &bind_local_files, &bind_local_media}) {
    if (auto bound = bind(registry); !bound) return bound;
  }
  return {};
}

}  // namespace velmora::files
