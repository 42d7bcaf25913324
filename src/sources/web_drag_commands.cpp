#include "sources/web_drag_commands.hpp"

#include <array>
#include <utility>

#include "commands/bind.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/window.hpp"
#include "sources/browser_extension_state.hpp"
#include "storage/media_cache.hpp"
#include "platform/process_tree.hpp"

namespace velmora::sources {
namespace {

using commands::CommandId;
using commands::Managed;

core::Result<bool> accept_current_web_drag(const shell::AppHandle& app,
                                           Managed<BrowserExtensionManagerState> state) {
  const auto manager = state->manager;
  const std::int64_t now_ms = app.clock().now_unix_millis();

  // Taken out of the board, the drag can be committed by this call alone.
  std::optional<WebImageDrag> drag;
  {
    auto board = manager->drags.lock();
    VELMORA_TRY(board);
    prune_stale_image_drags(**board, now_ms);
    drag = std::exchange((*board)->current, std::nullopt);
    if (!drag) return false;
    if ((*board)->committed.contains(drag->drag_id)) return false;
  }

  if (drag->data_url) {
    const std::string file_name =
        "browser-image-" + drag->drag_id + "." + std::string(data_url_image_extension(*drag->data_url));
    auto stored = storage::write_data_url_to_uploads(shell::resolve_app_data_dir(app), app.process_tree().kept(),
                                                     file_name, *drag->data_url, app.clock(), app.random());
    if (!stored) return core::fail("保存浏览器图片失败：" + stored.error());
    drag->local_path = std::move(*stored);
    drag->data_url.reset();
  }
  // Committed only once its image is saved: a failed save leaves the drag
  // free to be announced and dropped again.
  {
    auto board = manager->drags.lock();
    VELMORA_TRY(board);
    (*board)->committed[drag->drag_id] = unix_seconds(now_ms);
  }

  auto emitted = app.emit_to("main", "browser-extension-image-drop-committed", web_image_drag_json(*drag));
  VELMORA_TRY(emitted);
  return true;
}

}  // namespace

std::string_view data_url_image_extension(std::string_view data_url) {
  const auto comma = data_url.find(',');
  const std::string header = core::ascii_lower(comma == std::string_view::npos ? std::string_view() : data_url.substr(0, comma));
  constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTypes = {{
      {"image/jpeg", "jpg"},
      {"image/webp", "webp"},
      {"image/gif", "gif"},
      {"image/bmp", "bmp"},
      {"image/svg+xml", "svg"},
      {"image/avif", "avif"},
  }};
  for (const auto& [type, extension] : kTypes) {
    if (header.find(type) != std::string::npos) return extension;
  }
  return "png";
}

core::Result<void> bind_web_drag_commands(commands::CommandRegistry& registry) {
  // A task on the blocking pool: the dragged picture, up to 16 MiB of data
  // URL, is decoded and written to the uploads folder.
  return commands::bind_blocking<CommandId::browser_extension_accept_current_web_drag>(registry,
                                                                                      accept_current_web_drag);
}

}  // namespace velmora::sources
