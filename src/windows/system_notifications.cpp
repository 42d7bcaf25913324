/*
 * Shows notifications and turns a click on a canvas one back into a canvas id for the front end.
 * The id travels inside an address; the click callback posts it to the runtime in the shape of
 * launch arguments, so clicks and later launches share one parser. The parsed id waits in a locked
 * slot of the app shell's state until "main" takes it.
 */
#include "windows/system_notifications.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "core/result.hpp"
#include "core/text.hpp"
#include "platform/os_error.hpp"
#include "platform/system_services.hpp"
#include "storage/atomic_write.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/runtime.hpp"
#include "windows/app_shell_state.hpp"
#include "windows/davore_reopen.hpp"
#include "windows/notification_icon/notification_icon.hpp"
#include "platform/process_tree.hpp"

namespace velmora::windows {
namespace {

constexpr std::string_view kDisplayName = "Zandel";
constexpr std::string_view kOpenCanvasButton = "打开画布";

// A file that cannot be opened reads as empty, so ensure_icon treats it as different and writes
// it. Binary mode matters: newline translation would alter the PNG's bytes and the comparison
// would never match.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Puts the built-in icon into `folder` unless the file there is that icon already.
core::Result<std::filesystem::path> ensure_icon(const std::filesystem::path& folder,
                                                const platform::KeptFromChildren& kept, core::Random& random) {
  const auto icon = folder / kNotificationIconFileName;
  // The whole content is compared, so a damaged or different file is replaced, while a matching
  // one costs a read and no write.
  if (read_file(icon) == notification_icon_png) return icon;
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(notification_icon_png.data()),
                               notification_icon_png.size());
  VELMORA_TRY(storage::replace_file_durably(icon, bytes, "icon path has no folder", random, kept));
  return icon;
}

}  // namespace

std::string notification_protocol(std::string_view identifier) {
  return std::string(identifier) + ".canvas-notification";
}

std::string canvas_address_prefix(std::string_view identifier) {
  // Both the building and the checking of an address use this prefix; a change made here keeps the
  // two in step.
  return notification_protocol(identifier) + "://open/";
}

bool is_valid_canvas_id(std::string_view id) {
  if (id.size() > kCanvasIdMaxBytes) return false;
  // These characters need no escaping in an address, so everything after the prefix can be taken
  // as the id unchanged.
  for (const char c : id) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

core::Result<void> show_system_notification(const shell::AppHandle& app, std::string_view title,
                                            std::string_view body, const std::optional<std::string>& canvas_id) {
  const std::string& identifier = app.identifier();
  auto folder = shell::local_data_folder(app);
  VELMORA_TRY(folder);
  std::error_code error;
  // The folder must exist before the icon is written into it. One that is already there is no
  // error.
  std::filesystem::create_directories(*folder, error);
  if (error) return core::fail(platform::os_error_text(error));
  auto icon = ensure_icon(*folder, app.process_tree().kept(), app.random());
  VELMORA_TRY(icon);
  auto executable = app_shell(app).integration.executable_path();
  VELMORA_TRY(executable);

  std::string address;
  // Without a canvas the address stays empty. An id such as "a/b" leaves the bare prefix, which
  // still counts as an activation, with an empty id.
  if (canvas_id) address = canvas_address_prefix(identifier) + (is_valid_canvas_id(*canvas_id) ? *canvas_id : "");
  // Text is trimmed before it is cut, so leading white space does not use up the 96 and 420
  // limits. The activate callback owns copies of what it needs, because a click can come after
  // this function has returned; its three arguments follow the order
  // handle_notification_activation checks.
  return app.services().notifier()->show(platform::SystemNotification{
      .app_id = identifier + ".notifications",
      .display_name = std::string(kDisplayName),
      .protocol = notification_protocol(identifier),
      .activation_flag = std::string(kNotificationActivationFlag),
      .executable = *executable,
      .icon = *icon,
      .title = std::string(core::take_scalars(core::trim_unicode(title), kNotificationTitleMaxChars)),
      .body = std::string(core::take_scalars(core::trim_unicode(body), kNotificationBodyMaxChars)),
      .canvas_address = std::move(address),
      .action_text = std::string(kOpenCanvasButton),
      // The click comes back to this program, as a later launch's would,
      // whatever data folder it runs on (a launch would find the instance
      // of the default one).
      .activate =
          [app, program = executable->string()](const std::string& canvas_address) {
            (void)app.runtime().post([app, args = std::vector<std::string>{program, std::string(kNotificationActivationFlag),
                                                                           canvas_address}] {
              (void)reopen_after_later_launch(app, args);
            });
          },
  });
}

bool handle_notification_activation(const shell::AppHandle& app, const std::vector<std::string>& args) {
  // Exactly program, flag and address; the program path itself is not compared, and one extra
  // argument makes it an ordinary launch.
  if (args.size() != 3 || args[1] != kNotificationActivationFlag) return false;
  const std::string prefix = canvas_address_prefix(app.identifier());
  if (!args[2].starts_with(prefix)) return false;
  std::string id = args[2].substr(prefix.size());
  if (!is_valid_canvas_id(id)) return false;
  {
    // The id is stored before the event goes out, so a front end that reacts at once finds it. The
    // inner block ends the lock first, so the emit does not run while the slot is held.
    auto slot = app_shell(app).pending_canvas_activation.lock();
    if (!slot) return false;
    **slot = std::move(id);
  }
  (void)app.emit_to("main", kNotificationOpenCanvasEvent, nullptr);
  return true;
}

core::Result<void> reopen_after_later_launch(const shell::AppHandle& app, const std::vector<std::string>& args) {
  // The result only selects the reason passed on; the davore is reopened either way.
  const bool canvas = handle_notification_activation(app, args);
  return reopen_davore(app, canvas ? "canvas_notification" : "second_instance_launch");
}

std::optional<std::string> take_canvas_notification_activation(const shell::AppHandle& app,
                                                               const shell::Window& caller) {
  if (caller.label() != "main") return std::nullopt;
  auto slot = app_shell(app).pending_canvas_activation.lock();
  if (!slot) return std::nullopt;
  // Reading and clearing happen under one lock, so an id is handed out once. A kept empty id still
  // comes back as a value, distinct from nothing kept.
  return std::exchange(**slot, std::nullopt);
}

}  // namespace velmora::windows
