/*
 * Sends progress events to the app and can run a tool while a second thread counts the images it
 * writes into a folder. The thread and the calling thread share only the watch data and a stop
 * flag. The caller blocks on the tool, raises the flag, joins the thread and then sends the last
 * count itself, so that event follows all of the watcher's.
 */
#include "media/progress.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/json/json.hpp"
#include "core/text.hpp"
#include "platform/os_error.hpp"
#include "shell/app_handle.hpp"
#include "storage/file_names.hpp"

namespace velmora::media {
namespace fs = std::filesystem;

namespace {
bool has_id(const ProgressId& id) { return id && !core::trim_unicode(*id).empty(); }

// A folder that can't be listed counts as 0, and surplus files are capped: 120 images for an
// expected 100 report 100.
std::uint64_t counted(const fs::path& folder, std::uint64_t total) {
  auto count = count_frame_images(folder);
  return count ? std::min(*count, total) : 0;
}
}  // namespace

void emit_rife_engine_progress(const shell::AppHandle& app, const ProgressId& id, std::string_view stage,
                               std::string_view label, std::uint64_t loaded, std::uint64_t total) {
  if (!has_id(id)) return;
  core::Json payload = core::Json::object();
  payload["progressId"] = *id;
  payload["stage"] = stage;
  payload["label"] = label;
  payload["loaded"] = loaded;
  payload["total"] = total;
  // With total 0, meaning the amount is unknown, the ratio is 0.0 and no division takes place.
  payload["progress"] = total > 0 ? std::min(1.0, static_cast<double>(loaded) / static_cast<double>(total)) : 0.0;
  (void)app.emit(kProgressEvent, std::move(payload));
}

core::Result<std::uint64_t> count_frame_images(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return core::fail("读取视频帧目录失败: " + platform::os_error_text(ec));
  std::uint64_t count = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error part way through ends the listing, and the files counted so far are returned as a
    // success.
    if (ec) break;
    std::error_code kind_ec;
    const auto status = fs::status(it->path(), kind_ec);
    if (kind_ec || fs::is_directory(status)) continue;
    const std::string extension = storage::lower_extension(it->path());
    if (extension == "png" || extension == "jpg" || extension == "jpeg" || extension == "webp") ++count;
  }
  return count;
}

core::Result<std::string> spawn_enhancement_worker(const shell::AppHandle& app, const ToolCommand& command,
                                                   std::string_view label, const FrameWatch& watch) {
  if (!watch.id || watch.expected_total == 0) return run_hidden_process(app.process_tree(), command, label);
  const std::uint64_t total = watch.expected_total;
  emit_rife_engine_progress(app, watch.id, watch.stage, watch.label, 0, total);
  std::atomic<bool> done{false};
  std::thread watcher;
  try {
    watcher = std::thread([&app, &watch, &done, total] {
      // Starts empty, so the first count is reported even when it is 0; afterwards only a changed
      // count sends an event.
      std::optional<std::uint64_t> last;
      while (!done.load()) {
        const std::uint64_t loaded = counted(watch.folder, total);
        if (loaded != last) emit_rife_engine_progress(app, watch.id, watch.stage, watch.label, loaded, total);
        last = loaded;
        std::this_thread::sleep_for(kFrameWatchInterval);
      }
    });
  } catch (...) {
    // No watcher: the tool still runs, only its progress goes unreported.
  }
  auto result = run_hidden_process(app.process_tree(), command, label);
  done.store(true);
  // The thread holds references to this function's locals and arguments, so it must end before the
  // return. It may first finish its sleep, which delays the result by up to about one interval.
  if (watcher.joinable()) watcher.join();
  emit_rife_engine_progress(app, watch.id, watch.stage, watch.label, counted(watch.folder, total), total);
  return result;
}

}  // namespace velmora::media
