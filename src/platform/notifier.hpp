#pragma once
// System notifications ("toasts"). A notification may carry a canvas
// address: clicking it, or its "打开画布" button, starts the application's
// executable with the activation flag and that address, which the running
// instance (or the one just started) takes as a request to open the canvas.
//
// The Linux form talks to the desktop's notification service through
// notify-send; without it every notification fails, saying so.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "platform/known_folders.hpp"

namespace velmora::platform {

class ProcessTree;

struct SystemNotification {
  std::string app_id;        // the identity the notification is shown under
  std::string display_name;  // the application's name as the notification shows it
  std::string protocol;      // the address scheme of canvas activations
  std::string activation_flag;
  std::filesystem::path executable;
  std::filesystem::path icon;
  std::string title;
  std::string body;
  std::string canvas_address;  // empty: the notification only informs
  std::string action_text;     // the button of a canvas notification
  // What a click on a canvas notification does in the program that showed
  // it, given the canvas address (on a watcher thread: it must not wait).
  // Without it the click starts `executable` with [activation_flag,
  // canvas_address], which reaches a running instance only through its
  // single-instance hand-over.
  std::function<void(const std::string& canvas_address)> activate;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Succeeds once the notification is shown; the service's error text otherwise.
  virtual core::Result<void> show(const SystemNotification& notification) = 0;
};

// Shows nothing; keeps every notification it was given. A test fake. Thread-safe.
class RecordingNotifier final : public Notifier {
 public:
  core::Result<void> show(const SystemNotification& notification) override;
  std::vector<SystemNotification> shown() const;

 private:
  mutable std::mutex mutex_;
  std::vector<SystemNotification> shown_;
};

// Runs notify-send with an argument vector. A canvas notification is shown
// with a default action (a click on its body) and a button; notify-send then
// stays to report which one the user chose, and a watcher thread hands the
// click to `activate` (or starts the executable) when either is chosen.
// show() answers once the notification is up (notify-send prints its id),
// not when it closes: notify-send runs under `line_buffer` (stdbuf), as it
// otherwise keeps that line in its buffer until it ends. The watchers end
// with their notifications; dropping the notifier ends the ones still open.
class DesktopNotifier final : public Notifier {
 public:
  // notify-send and what a click starts are forked on `tree`'s thread
  // (which outlives the notifier).
  DesktopNotifier(ProcessTree& tree, std::filesystem::path notify_send, std::filesystem::path line_buffer);
  ~DesktopNotifier() override;
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Fails with notify-send's standard error, trimmed, when it exits with a
  // code other than 0; with the system's text when it cannot be started.
  core::Result<void> show(const SystemNotification& notification) override;

 private:
  struct Watch;
  void forget_finished_watches();

  ProcessTree& tree_;
  std::filesystem::path notify_send_;
  std::filesystem::path line_buffer_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Watch>> watches_;
};

// The action names notify-send reports for a canvas notification.
inline constexpr std::string_view kNotificationDefaultAction = "default";
inline constexpr std::string_view kNotificationOpenAction = "open-canvas";

// notify-send's arguments for `notification`.
std::vector<std::string> notify_send_arguments(const SystemNotification& notification);

// Fails every notification with one text: there is no way to show it.
class UnavailableNotifier final : public Notifier {
 public:
  explicit UnavailableNotifier(std::string reason) : reason_(std::move(reason)) {}
  core::Result<void> show(const SystemNotification& notification) override;

 private:
  std::string reason_;
};

inline constexpr std::string_view kNotifySendMissingText =
    "notifications cannot be shown: notify-send (package libnotify-bin) was not found on PATH";
inline constexpr std::string_view kNoNotificationServiceText =
    "notifications cannot be shown: no notification service (org.freedesktop.Notifications) runs on the session bus";
inline constexpr std::string_view kNoSessionBusText =
    "notifications cannot be shown: there is no session bus to reach a notification service on";

// What a failed notify-send answers, from its standard error: the missing
// service or session bus named (GLib's own text follows in brackets), else
// the text itself, trimmed.
std::string notify_send_failure_text(std::string_view errors);

// Shows through a DesktopNotifier when notify-send and stdbuf are on the PATH
// of `env` (looked up at the first notification, again at each one until
// both are found), else fails with kNotifySendMissingText.
std::shared_ptr<Notifier> make_system_notifier(ProcessTree& tree, const EnvLookup& env);

}  // namespace velmora::platform
