#pragma once
// The desktop's clipboard while the program's windows are on a display: the
// GTK module owns the selection and offers every format a writer set, all
// at once (a file list as text/uri-list and x-special/gnome-copied-files, a
// picture as PNG and BMP, text in every text type). Each set() takes the
// clipboard with what the writer has set so far, so a format the display
// refuses fails there. The copy is served while the program runs.
#include <memory>

#include "gtk_desktop/gtk_desktop.hpp"
#include "platform/clipboard.hpp"

namespace velmora::gtk_desktop {

std::shared_ptr<platform::Clipboard> make_display_clipboard(std::shared_ptr<GtkDesktop> gtk);

}  // namespace velmora::gtk_desktop
