/*
 * Carries drags between the GTK thread and the application's event loop, in both directions. Steps
 * of a drag over a window are converted on the GTK thread and posted to the loop without waiting;
 * a drag out starts from the source the application manages, and its result is posted back to the
 * loop.
 */
#include "gtk_desktop/gtk_drag_and_drop_link.hpp"

#include "drop/drag_out.hpp"
#include "drop/native_drop.hpp"
#include "shell/runtime.hpp"

namespace velmora::gtk_desktop {
namespace {

drop::DesktopDragStep desktop_step(NativeDragStep step) {
  using Kind = drop::DesktopDragStep::Kind;
  drop::DesktopDragStep out;
  switch (step.kind) {
    case NativeDragStepKind::Enter: out.kind = Kind::Enter; break;
    case NativeDragStepKind::Over: out.kind = Kind::Over; break;
    case NativeDragStepKind::Leave: out.kind = Kind::Leave; break;
    case NativeDragStepKind::Drop: out.kind = Kind::Drop; break;
  }
  // A Leave is made without a position, so both points keep their defaults.
  if (step.kind != NativeDragStepKind::Leave) {
    out.client = drop::DropPoint{step.x, step.y};
    out.screen = drop::DropPoint{step.screen_x, step.screen_y};
  }
  // Enter carries type names with empty data, Drop the fetched bytes; Over and Leave offer
  // nothing.
  out.offer = std::move(step.offer);
  return out;
}

}  // namespace

// With an empty handler no new drag is taken, so later ones stay WebKit's.
GtkDragAndDropLink::~GtkDragAndDropLink() { gtk_->native().set_drop_handler({}); }

std::unique_ptr<GtkDragAndDropLink> connect_gtk_drag_and_drop(const shell::AppHandle& app,
                                                               std::shared_ptr<GtkDesktop> gtk) {
  // takes_drops is answered directly on the GTK thread, because the drag-motion handler must know
  // at once whether to claim the drag.
  gtk->native().set_drop_handler(NativeDropHandler{
      .takes_drops = [app](const std::string& label) { return drop::has_native_drop_target(app, label); },
      // From the GTK thread, which must not wait for the event loop.
      .step =
          [app](const std::string& label, NativeDragStep step) {
            (void)app.runtime().post([app, label, converted = desktop_step(std::move(step))]() mutable {
              drop::deliver_desktop_drag(app, label, std::move(converted));
            });
          },
  });
  // Weak, since the application keeps the source: a shared pointer here would keep the desktop
  // alive after the link is gone.
  std::weak_ptr<GtkDesktop> display = gtk;
  (void)app.manage(std::make_unique<drop::DesktopDragSource>(drop::DesktopDragSource{
      .start = [display, app](const std::string& window, const std::vector<std::filesystem::path>& paths,
                              std::optional<drop::DragHomeRect> home, drop::DragEnded ended) {
        auto live = display.lock();
        if (!live) {
          ended(core::fail(std::string(drop::kDraggingUnavailableText)));
          return;
        }
        std::vector<std::string> uris;
        for (const auto& path : paths) uris.push_back(drop::file_uri(path));
        std::optional<NativeDragHome> native_home;
        if (home) native_home = NativeDragHome{home->left, home->top, home->right, home->bottom};
        // The end comes on the GTK thread, which hands it to the loop and
        // goes on (it never waits for an answer's way out).
        live->native().drag_files(window, uris, native_home, [app, ended = std::move(ended)](std::string error) {
          // Stays a success when the text is empty, as it also is for a drag the user cancelled or
          // let go over no target.
          core::Result<void> outcome;
          if (!error.empty()) outcome = core::fail(std::move(error));
          (void)app.runtime().post([ended, outcome = std::move(outcome)] { ended(outcome); });
        });
      }}));
  return std::make_unique<GtkDragAndDropLink>(std::move(gtk));
}

}  // namespace velmora::gtk_desktop
