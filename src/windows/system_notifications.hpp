#pragma once
// System notifications asked for by the front end, optionally tied to a
// canvas, and the launches that a click on such a notification causes.
//
// A canvas notification, when clicked, starts the executable with
// ["--notification-open-canvas", "<identifier>.canvas-notification://open/<id>"].
// Whether that launch reaches the running instance (second launch) or starts
// the application (setup), handle_notification_activation keeps the canvas id
// for the front end, which collects it with take_canvas_notification_activation
// after the event "notification-open-canvas".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/window.hpp"

namespace velmora::windows {

inline constexpr std::string_view kNotificationActivationFlag = "--notification-open-canvas";
inline constexpr std::string_view kNotificationOpenCanvasEvent = "notification-open-canvas";
inline constexpr std::string_view kNotificationIconFileName = "harness-notification-icon.png";
inline constexpr std::size_t kCanvasIdMaxBytes = 128;
inline constexpr std::size_t kNotificationTitleMaxChars = 96;
inline constexpr std::size_t kNotificationBodyMaxChars = 420;

// "<identifier>.canvas-notification" and that followed by "://open/".
std::string notification_protocol(std::string_view identifier);
std::string canvas_address_prefix(std::string_view identifier);
// At most 128 bytes of ASCII letters, digits, "-" and "_"; empty is valid.
bool is_valid_canvas_id(std::string_view id);

// Shows the notification; the notification service's error text when it
// cannot. It writes the icon file and waits for the service: callers run it
// on the blocking pool. An invalid canvas id is replaced by "".
core::Result<void> show_system_notification(const shell::AppHandle& app, std::string_view title,
                                            std::string_view body, const std::optional<std::string>& canvas_id);

// True when `args` (program path first) are exactly a canvas activation of
// this application: the id is then kept (replacing one not yet taken) and
// "notification-open-canvas" goes to "main". False and nothing changed otherwise.
bool handle_notification_activation(const shell::AppHandle& app, const std::vector<std::string>& args);

// A later launch of the program (its arguments handed over to this one), or
// a click on a canvas notification this program showed, given as one: takes
// a canvas notification activation from them, then reopens the davore;
// whether the davore came back.
core::Result<void> reopen_after_later_launch(const shell::AppHandle& app, const std::vector<std::string>& args);

// The kept canvas id, once, for the davore; null for any other window, which
// leaves it in place.
std::optional<std::string> take_canvas_notification_activation(const shell::AppHandle& app,
                                                               const shell::Window& caller);

}  // namespace velmora::windows
