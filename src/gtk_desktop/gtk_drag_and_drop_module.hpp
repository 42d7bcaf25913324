#pragma once
// Drag and drop inside the GTK desktop module (gtk_drag_and_drop.cpp): the
// windows' web views as drop targets for desktop drags, and files dragged
// out of a window. Seen only by the module's sources. The GTK thread owns
// the drops: it takes them over before any other thread can reach them, and
// each entry checks it is that thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

#include "core/owner_thread.hpp"
#include "gtk_desktop/native_windows.hpp"

namespace velmora::gtk_desktop {

class GtkDragAndDrop {
 public:
  GtkDragAndDrop() = default;
  GtkDragAndDrop(const GtkDragAndDrop&) = delete;
  GtkDragAndDrop& operator=(const GtkDragAndDrop&) = delete;

  void bind_to_this_thread() { owner_.bind_to_this_thread(); }

  void set_handler(NativeDropHandler handler) {
    owner_.check("GtkDragAndDrop", "set_handler");
    handler_ = std::move(handler);
  }

  // Makes window `label`'s web view hand desktop drags to the handler when
  // the handler takes them; a page's own drags, and drags over a window
  // that takes none, stay WebKit's. Lasts as long as the view.
  void watch(const std::string& label, WebKitWebView* view);

  // Drags the files `uris` out, `source` being the window they come from;
  // returns when the drag has ended (see NativeWindows::drag_files). Runs a
  // loop of its own meanwhile.
  std::string drag_files(GtkWidget* source, const std::vector<std::string>& uris, std::optional<NativeDragHome> home);

  // Cancels a drag under way (the program is ending).
  void cancel_drags();

  const NativeDropHandler& handler() const {
    owner_.check("GtkDragAndDrop", "handler");
    return handler_;
  }

 private:
  NativeDropHandler handler_;
  GdkDragContext* drag_out_ = nullptr;  // the drag out under way, if any
  bool starting_out_ = false;           // a drag out waits for the pointer to start
  core::OwnerThread owner_{core::OwnerThread::Unbound{}};
};

}  // namespace velmora::gtk_desktop
