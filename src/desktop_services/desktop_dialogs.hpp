#pragma once
// The native dialogs of a Linux desktop. Folder pickers and save dialogs go
// to the desktop portal's file chooser (org.freedesktop.portal.FileChooser);
// where no portal answers, and for the two-button message the portal does
// not offer, zenity or kdialog from $PATH shows them on the display
// (DISPLAY or WAYLAND_DISPLAY); where none of these can, the dialog is
// unavailable (`platform::kNoDialogAvailable`, `ConfirmChoice::unavailable`),
// never a cancel or the user's refusal.
// Callable from any thread: the caller waits for the user's answer, within
// the limits of the bus (or, for zenity, its own --timeout).
#include <memory>

#include "desktop_services/desktop_bus.hpp"
#include "platform/dialogs.hpp"

namespace velmora::platform {
class ProcessTree;
}

namespace velmora::desktop_services {

// `bus` may be null (no session bus): then only the helper programs are tried.
// `environment` gives the PATH in which they are looked up; they are started
// on `tree` (which outlives the dialogs).
std::shared_ptr<platform::Dialogs> make_desktop_dialogs(platform::ProcessTree& tree, std::shared_ptr<DesktopBus> bus,
                                                        platform::EnvLookup environment, DesktopLimits limits = {});

}  // namespace velmora::desktop_services
