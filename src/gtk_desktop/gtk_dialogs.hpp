#pragma once
// The application's native dialogs while the GTK desktop runs: file
// choosers (GtkFileChooserNative, which uses the desktop portal where there
// is one) and the two-button message (a GTK message dialog), so nothing
// depends on helper programs.
#include <memory>

#include "gtk_desktop/gtk_desktop.hpp"
#include "platform/dialogs.hpp"

namespace velmora::gtk_desktop {

// Dialogs on `desktop`'s display. When the display is gone a dialog is
// unavailable (never "cancelled"); once `close_all` ran, open dialogs end
// and pickers answer `platform::kDialogsClosed`.
std::shared_ptr<platform::Dialogs> make_gtk_dialogs(std::shared_ptr<GtkDesktop> desktop);

}  // namespace velmora::gtk_desktop
