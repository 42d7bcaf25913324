#pragma once
// The GTK desktop's drag and drop, joined to the drop subsystem while the
// windows are on a display: desktop drags over a window go to that window's
// drop target (on the event loop), and `start_file_drag` drags through the
// display (drop::DesktopDragSource).
#include <memory>

#include "gtk_desktop/gtk_desktop.hpp"
#include "shell/app_handle.hpp"

namespace velmora::gtk_desktop {

// Joined until the returned link is dropped, which must happen before the
// application ends.
class GtkDragAndDropLink {
 public:
  explicit GtkDragAndDropLink(std::shared_ptr<GtkDesktop> gtk) : gtk_(std::move(gtk)) {}
  GtkDragAndDropLink(const GtkDragAndDropLink&) = delete;
  GtkDragAndDropLink& operator=(const GtkDragAndDropLink&) = delete;
  ~GtkDragAndDropLink();

 private:
  std::shared_ptr<GtkDesktop> gtk_;
};

std::unique_ptr<GtkDragAndDropLink> connect_gtk_drag_and_drop(const shell::AppHandle& app,
                                                               std::shared_ptr<GtkDesktop> gtk);

}  // namespace velmora::gtk_desktop
