#pragma once
// The operating-system services one running application reaches, in one bag:
// the environment (for the known folders), the system opener, the file
// dialogs, notifications, the autostart entry, global shortcuts and the
// clipboard. The application owns one (AppHandle::services()); tests give
// their own or swap single services for fakes while it runs. Thread-safe.
#include <memory>
#include <mutex>

#include "platform/autostart_entry.hpp"
#include "platform/clipboard.hpp"
#include "platform/dialogs.hpp"
#include "platform/global_shortcut.hpp"
#include "platform/known_folders.hpp"
#include "platform/notifier.hpp"
#include "platform/opener.hpp"

namespace velmora::platform {

class SystemServices {
 public:
  // The Linux forms, over the process environment: xdg-open, dialogs that are
  // always cancelled, notify-send, the XDG autostart entry "Velmora", no
  // global shortcuts (NoShortcutService) and the desktop's clipboard (xclip
  // or wl-copy). The programs they run are started on `tree` (the
  // application's, which outlives the services).
  explicit SystemServices(ProcessTree& tree);
  // The same forms over `environment` (its home and XDG folders decide where
  // the autostart entry goes).
  SystemServices(ProcessTree& tree, EnvLookup environment);
  SystemServices(ProcessTree& tree, EnvLookup environment, std::shared_ptr<Opener> opener,
                 std::shared_ptr<Dialogs> dialogs);

  EnvLookup environment() const;
  std::shared_ptr<Opener> opener() const;
  std::shared_ptr<Dialogs> dialogs() const;
  std::shared_ptr<Notifier> notifier() const;
  std::shared_ptr<AutostartEntry> autostart() const;
  std::shared_ptr<GlobalShortcutRegistrar> shortcuts() const;
  std::shared_ptr<Clipboard> clipboard() const;

  void set_environment(EnvLookup environment);
  void set_opener(std::shared_ptr<Opener> opener);
  void set_dialogs(std::shared_ptr<Dialogs> dialogs);
  void set_notifier(std::shared_ptr<Notifier> notifier);
  void set_autostart(std::shared_ptr<AutostartEntry> autostart);
  void set_shortcuts(std::shared_ptr<GlobalShortcutRegistrar> shortcuts);
  void set_clipboard(std::shared_ptr<Clipboard> clipboard);

 private:
  template <class T>
  T get(const T& member) const {
    std::lock_guard lock(mutex_);
    return member;
  }
  template <class T>
  void put(T& member, T value) {
    std::lock_guard lock(mutex_);
    member = std::move(value);
  }

  mutable std::mutex mutex_;
  EnvLookup environment_;
  std::shared_ptr<Opener> opener_;
  std::shared_ptr<Dialogs> dialogs_;
  std::shared_ptr<Notifier> notifier_;
  std::shared_ptr<AutostartEntry> autostart_;
  std::shared_ptr<GlobalShortcutRegistrar> shortcuts_;
  std::shared_ptr<Clipboard> clipboard_;
};

// The name of the autostart entry, as the Windows Run value was named.
inline constexpr std::string_view kAutostartEntryName = "Velmora";

}  // namespace velmora::platform
