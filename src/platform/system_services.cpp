/*
 * Builds the set of services an application uses and hands them out under a lock. The two shorter
 * constructors delegate to the longest one, adding the process environment, then the system opener
 * and NoDialogs. Afterwards each getter returns a copy taken under the mutex and each setter
 * replaces one member under it, so a service fetched earlier stays alive after being swapped out.
 */
#include "platform/system_services.hpp"

#include "platform/desktop_clipboard.hpp"

namespace velmora::platform {
namespace {

// Without a home folder there is nowhere to put the entry; writing it then
// fails when its (empty) folder cannot be made.
std::shared_ptr<AutostartEntry> autostart_entry_for(const EnvLookup& environment) {
  auto folder = autostart_folder(environment);
  return std::make_shared<XdgAutostartEntry>(folder.value_or(std::filesystem::path()),
                                             std::string(kAutostartEntryName));
}

}  // namespace

SystemServices::SystemServices(ProcessTree& tree) : SystemServices(tree, process_environment()) {}

SystemServices::SystemServices(ProcessTree& tree, EnvLookup environment)
    : SystemServices(tree, std::move(environment), system_opener(tree), std::make_shared<NoDialogs>()) {}

// The notifier, autostart entry and clipboard are built from environment_, not from the moved-from
// parameter. This relies on environment_ being declared before them in the class, since members
// are initialised in declaration order.
SystemServices::SystemServices(ProcessTree& tree, EnvLookup environment, std::shared_ptr<Opener> opener,
                               std::shared_ptr<Dialogs> dialogs)
    : environment_(std::move(environment)),
      opener_(std::move(opener)),
      dialogs_(std::move(dialogs)),
      notifier_(make_system_notifier(tree, environment_)),
      autostart_(autostart_entry_for(environment_)),
      shortcuts_(std::make_shared<NoShortcutService>()),
      clipboard_(std::make_shared<DesktopClipboard>(tree, environment_)) {}

EnvLookup SystemServices::environment() const { return get(environment_); }
std::shared_ptr<Opener> SystemServices::opener() const { return get(opener_); }
std::shared_ptr<Dialogs> SystemServices::dialogs() const { return get(dialogs_); }
std::shared_ptr<Notifier> SystemServices::notifier() const { return get(notifier_); }
std::shared_ptr<AutostartEntry> SystemServices::autostart() const { return get(autostart_); }
std::shared_ptr<GlobalShortcutRegistrar> SystemServices::shortcuts() const { return get(shortcuts_); }
std::shared_ptr<Clipboard> SystemServices::clipboard() const { return get(clipboard_); }

// Replaces only the stored lookup. The autostart entry is not rebuilt: its folder was worked out
// in the constructor, so a new one has to be given through set_autostart.
void SystemServices::set_environment(EnvLookup environment) { put(environment_, std::move(environment)); }
// As in the other setters for services, the old object loses this reference while the mutex is
// held. If that was the last one, its destructor runs under the lock and must not call back into
// this object.
void SystemServices::set_opener(std::shared_ptr<Opener> opener) { put(opener_, std::move(opener)); }
void SystemServices::set_dialogs(std::shared_ptr<Dialogs> dialogs) { put(dialogs_, std::move(dialogs)); }
void SystemServices::set_notifier(std::shared_ptr<Notifier> notifier) { put(notifier_, std::move(notifier)); }
void SystemServices::set_autostart(std::shared_ptr<AutostartEntry> autostart) { put(autostart_, std::move(autostart)); }
void SystemServices::set_shortcuts(std::shared_ptr<GlobalShortcutRegistrar> shortcuts) {
  put(shortcuts_, std::move(shortcuts));
}
void SystemServices::set_clipboard(std::shared_ptr<Clipboard> clipboard) { put(clipboard_, std::move(clipboard)); }

}  // namespace velmora::platform
