/*
 * Shows desktop notifications by running notify-send under stdbuf and turns its output and exit
 * code into a result. The notifier callers get looks both programs up at the first show and then
 * passes each call to one DesktopNotifier. A notification without a canvas address is followed to
 * the end of notify-send within show; one with an address is handed to a watcher thread after its
 * first output line. Finished watchers are joined at the next clickable notification, the others
 * in the destructor.
 */
#include "platform/notifier.hpp"

#include <atomic>
#include <iostream>

#include "core/result.hpp"
#include "core/text.hpp"
#include "platform/child_process.hpp"
#include "platform/executable_lookup.hpp"
#include "platform/process_spawn.hpp"

namespace velmora::platform {

// Held by unique_ptr, so its address stays the same when the vector grows; the thread writes to
// finished through a raw pointer.
struct DesktopNotifier::Watch {
  std::shared_ptr<ChildProcess> child;
  std::atomic<bool> finished = false;
  std::thread thread;
};

core::Result<void> RecordingNotifier::show(const SystemNotification& notification) {
  std::lock_guard lock(mutex_);
  shown_.push_back(notification);
  return {};
}

std::vector<SystemNotification> RecordingNotifier::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

std::string notify_send_failure_text(std::string_view errors) {
  const std::string text(core::trim_unicode(errors));
  // Tested first, so a text that also starts with "Could not connect" but names the service gets
  // the service message. Empty input gives an empty text.
  if (text.find("org.freedesktop.Notifications") != std::string::npos) {
    return std::string(kNoNotificationServiceText) + " (" + text + ")";
  }
  if (text.starts_with("Could not connect")) return std::string(kNoSessionBusText) + " (" + text + ")";
  return text;
}

std::vector<std::string> notify_send_arguments(const SystemNotification& notification) {
  std::vector<std::string> args{"--app-name=" + notification.display_name, "--icon=" + notification.icon.string()};
  if (!notification.canvas_address.empty()) {
    // The id comes first, once the notification is up; an action name
    // follows when the user picks one.
    args.push_back("--print-id");
    // Both actions share one label but report different names: with action_text "Open" they are
    // default=Open and open-canvas=Open.
    args.push_back("--action=" + std::string(kNotificationDefaultAction) + "=" + notification.action_text);
    args.push_back("--action=" + std::string(kNotificationOpenAction) + "=" + notification.action_text);
  }
  // Ends the options, so a title such as "-5 degrees" is taken as text.
  args.push_back("--");
  args.push_back(notification.title);
  args.push_back(notification.body);
  return args;
}

DesktopNotifier::DesktopNotifier(ProcessTree& tree, std::filesystem::path notify_send,
                                 std::filesystem::path line_buffer)
    : tree_(tree), notify_send_(std::move(notify_send)), line_buffer_(std::move(line_buffer)) {}

DesktopNotifier::~DesktopNotifier() {
  std::lock_guard lock(mutex_);
  for (auto& watch : watches_) {
    // Terminating comes before joining: the thread otherwise stays in its read until the
    // notification closes.
    watch->child->terminate();
    watch->thread.join();
  }
}

void DesktopNotifier::forget_finished_watches() {
  std::erase_if(watches_, [](const std::unique_ptr<Watch>& watch) {
    if (!watch->finished) return false;
    // The flag is the thread's last write, so this join is brief even under the lock. Erasing an
    // unjoined thread would call std::terminate.
    watch->thread.join();
    return true;
  });
}

core::Result<void> DesktopNotifier::show(const SystemNotification& notification) {
  std::vector<std::string> arguments = notify_send_arguments(notification);
  // The command becomes: stdbuf -oL notify-send --app-name=... and so on.
  arguments.insert(arguments.begin(), {"-oL", notify_send_.string()});
  auto started = ChildProcess::start(tree_, ChildKind::desktop_helper, line_buffer_, arguments);
  VELMORA_TRY(started);
  std::shared_ptr<ChildProcess> child = std::move(*started);

  const bool clickable = !notification.canvas_address.empty();
  // The line read here is the id, and its value is not used. No line means that notify-send's
  // output ended first, and the exit code below decides.
  if (clickable && child->read_output_line()) {
    // Shown; the rest of its life is the watcher's.
    std::lock_guard lock(mutex_);
    forget_finished_watches();
    auto watch = std::make_unique<Watch>();
    watch->child = child;
    // The notification is captured by value, since the caller's reference may be gone when a click
    // comes.
    watch->thread = std::thread([tree = &tree_, child, notification, finished = &watch->finished] {
      while (auto action = child->read_output_line()) {
        if (*action != kNotificationDefaultAction && *action != kNotificationOpenAction) continue;
        if (notification.activate) {
          notification.activate(notification.canvas_address);
          continue;
        }
        auto launched =
            spawn_detached(*tree, notification.executable, {notification.activation_flag, notification.canvas_address});
        if (!launched) std::cerr << "notification activation failed: " << launched.error() << "\n";
      }
      child->wait();
      *finished = true;
    });
    watches_.push_back(std::move(watch));
    return {};
  }

  while (child->read_output_line()) {
  }
  const std::string errors = child->read_error_output();
  if (child->wait() != 0) return core::fail(notify_send_failure_text(errors));
  return {};
}

namespace {

// Looks notify-send and stdbuf up on PATH when the first notification comes,
// not at start: a start that shows none (every `velmora invoke`) pays no
// search of PATH. A search that finds them is kept; one that does not is
// made again at the next notification, so a program installed meanwhile is
// used. Thread-safe.
class NotifierFoundOnFirstUse final : public Notifier {
 public:
  NotifierFoundOnFirstUse(ProcessTree& tree, std::string search) : tree_(tree), search_(std::move(search)) {}

  core::Result<void> show(const SystemNotification& notification) override { return found()->show(notification); }

 private:
  // The lock covers the lookup only; show runs on the returned pointer after it is released, so a
  // slow notification does not hold up others.
  std::shared_ptr<Notifier> found() {
    std::lock_guard lock(mutex_);
    if (found_) return found_;
    auto program = find_executable_in_path("notify-send", search_);
    auto line_buffer = find_executable_in_path("stdbuf", search_);
    if (!program || !line_buffer) return std::make_shared<UnavailableNotifier>(std::string(kNotifySendMissingText));
    found_ = std::make_shared<DesktopNotifier>(tree_, *program, *line_buffer);
    return found_;
  }

  ProcessTree& tree_;
  const std::string search_;
  std::mutex mutex_;
  std::shared_ptr<Notifier> found_;  // guarded by mutex_
};

}  // namespace

std::shared_ptr<Notifier> make_system_notifier(ProcessTree& tree, const EnvLookup& env) {
  // PATH is read once, here; later searches look for new programs in these same folders.
  return std::make_shared<NotifierFoundOnFirstUse>(tree, env("PATH").value_or(""));
}

core::Result<void> UnavailableNotifier::show(const SystemNotification& notification) {
  // Logged as well: a notification the front end fires and forgets would otherwise vanish.
  std::cerr << "notification \"" << notification.title << "\" not shown: " << reason_ << "\n";
  return core::fail(reason_);
}

}  // namespace velmora::platform
