/*
 * Handles two browser extension commands, one opening the extension page of an installed browser
 * and one accepting the image last dragged from a web page, and binds them to the registry. An
 * accepted drag is taken from the shared board, saved if it carries its image inline, marked as
 * committed and then announced to the main window. The board's lock is held only for the short
 * steps before and after the save, so writing the image does not block others who need the board.
 */
#include "app/dispatcher_commands.hpp"

#include <array>
#include <utility>

#include "commands/bind.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "shell/app_options.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/window.hpp"
#include "sources/browser_extension_state.hpp"
#include "sources/installed_browsers.hpp"
#include "storage/media_cache.hpp"

namespace velmora::app {
namespace {

using commands::bind;
using commands::CommandId;
using commands::Managed;

core::Result<void> open_extension_page(sources::Browser browser) {
  const auto installed = sources::detect_installed_browsers(browser);
  if (!installed.executable || !installed.installed) {
    return core::fail("未检测到 " + std::string(sources::browser_name(browser)));
  }
  return sources::open_browser_extension_page(*installed.executable, sources::extension_page_url(browser));
}

core::Result<bool> accept_current_web_drag(const shell::AppHandle& app,
                                           Managed<sources::BrowserExtensionManagerState> state) {
  const auto manager = state->manager;
  const std::int64_t now_ms = app.clock().now_unix_millis();

  // Taken out of the board, the drag can be committed by this call alone.
  std::optional<sources::WebImageDrag> drag;
  {
    auto board = manager->drags.lock();
    VELMORA_TRY(board);
    // Stale drags go first, so the exchange below cannot pick up one that is already too old.
    sources::prune_stale_image_drags(**board, now_ms);
    drag = std::exchange((*board)->current, std::nullopt);
    if (!drag) return false;
    // A repeated drag already committed is dropped here: the board no longer holds it, and the
    // answer is false rather than an error.
    if ((*board)->committed.contains(drag->drag_id)) return false;
  }

  if (drag->data_url) {
    // A drag with id 7 and the header data:image/webp;base64 is saved as browser-image-7.webp.
    const std::string file_name =
        "browser-image-" + drag->drag_id + "." + std::string(data_url_image_extension(*drag->data_url));
    auto stored =
        storage::write_data_url_to_uploads(shell::resolve_app_data_dir(app), file_name, *drag->data_url, app.clock());
    if (!stored) return core::fail("保存浏览器图片失败：" + stored.error());
    drag->local_path = std::move(*stored);
    // The event then carries the path of the saved file instead of the whole image.
    drag->data_url.reset();
  }
  // Committed only once its image is saved: a failed save leaves the drag
  // free to be announced and dropped again.
  {
    auto board = manager->drags.lock();
    VELMORA_TRY(board);
    (*board)->committed[drag->drag_id] = sources::unix_seconds(now_ms);
  }

  auto emitted = app.emit_to("main", "browser-extension-image-drop-committed", sources::web_image_drag_json(*drag));
  VELMORA_TRY(emitted);
  return true;
}

}  // namespace

std::string_view data_url_image_extension(std::string_view data_url) {
  // Only the part before the comma is searched, so the image data cannot match a type by chance.
  // Without a comma the header is empty and the answer is png, as for image/png itself and for
  // types not in the table.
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

core::Result<void> bind_dispatcher_commands(commands::CommandRegistry& registry) {
  // Both binds run while the list is built, before the loop looks at any result; the first error
  // in list order is the one returned.
  for (const core::Result<void>& bound : {
           bind<CommandId::browser_extension_open_extension_page>(registry, open_extension_page, "browser"),
           bind<CommandId::browser_extension_accept_current_web_drag>(registry, accept_current_web_drag),
       }) {
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::app
