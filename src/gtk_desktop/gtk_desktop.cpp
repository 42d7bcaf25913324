#include "gtk_desktop/gtk_desktop.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "gtk_desktop/engine_start_guard.hpp"
#include "gtk_desktop/gtk_page_link.hpp"
#include "gtk_desktop/gtk_window_system.hpp"
#include "gtk_desktop/module_loader.hpp"
#include "platform/graphics_devices.hpp"
#include "platform/known_folders.hpp"
#include "shell/thread_rule.hpp"
#include "storage/download_destination.hpp"

namespace velmora::gtk_desktop {

core::Result<std::shared_ptr<GtkDesktop>> GtkDesktop::open(const context::FrontendAssetTable& assets,
                                                           const std::filesystem::path& web_data_folder,
                                                           const platform::KeptFromChildren& kept) {
  // Where GL is drawn on the processor, WebKit's GPU painting compiles its
  // shaders there in every new page process, for each kind of thing it
  // draws first (text, form controls): a page of the front end painted
  // about half a second later than when WebKit paints it on the processor
  // directly, which it does when its page processes find this set. Set
  // here, before WebKit starts and before the application's threads do (the
  // environment is shared); a value the user gave stays.
  //
  // There too, a page's overlay scrollbars cost the most: each time one
  // shows (a page whose content is taller than its window, at its load and
  // at every scroll) it fades in and out over a few seconds, and WebKit
  // composites the whole page in GL for every frame of the fade, at 60 a
  // second: two processors busy for three seconds after the davore opened.
  // Scrollbars that stay drawn have no fade.
  if (platform::gl_drawn_in_software(platform::process_environment())) {
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
    ::setenv("GTK_OVERLAY_SCROLLING", "0", 0);
  }
  // Before the module starts WebKit's first helper process.
  arm_engine_start_guard();
  auto module = native_windows_module();
  VELMORA_TRY(module);
  std::shared_ptr<GtkDesktop> desktop(new GtkDesktop());
  desktop->link_ = std::make_shared<PageLink>(assets);
  std::weak_ptr<PageLink> link = desktop->link_;
  std::shared_ptr<std::function<void(const std::string&, const NativeWindowEvent&)>> events =
      std::make_shared<std::function<void(const std::string&, const NativeWindowEvent&)>>();
  desktop->events_ = events;
  NativeHost host{
      .asset = [link](const std::string& path) -> std::optional<NativeAsset> {
        auto live = link.lock();
        return live ? live->asset(path) : std::nullopt;
      },
      .page_message =
          [link](const std::string& label, const std::string& page_url, std::string message) {
            if (auto live = link.lock()) live->page_message(label, page_url, std::move(message));
          },
      .window_event =
          [events](const std::string& label, const NativeWindowEvent& event) {
            if (*events) (*events)(label, event);
          },
      .download_destination = [&kept](const std::string& suggested_name) -> std::string {
        auto path = storage::download_destination(platform::process_environment(), suggested_name, kept);
        if (path) return path->string();
        std::fprintf(stderr, "download of \"%s\" cancelled: %s\n", suggested_name.c_str(), path.error().c_str());
        return {};
      },
      .front_end_data_folder = web_data_folder.string(),
  };
  std::string error;
  NativeWindows* native = (*module)(std::move(host), &error);
  if (!native) return core::fail(error);
  desktop->native_.reset(native);
  desktop->link_->set_native(native);
  // Test runs catch the GTK thread in any wait for the loop or a pool.
  (void)native->run_on_gtk_thread([] { shell::mark_thread_never_waits("GTK"); });
  return desktop;
}

GtkDesktop::~GtkDesktop() {
  detach();
  // WebKit's helper processes left once its loop has ended (a page whose
  // script never returns, a helper another program stopped) end with the
  // program's process tree, which the program ends after the run.
  native_.reset();
}

std::function<std::unique_ptr<shell::VirtualDesktop>()> GtkDesktop::window_system() {
  return [this]() -> std::unique_ptr<shell::VirtualDesktop> {
    std::weak_ptr<PageLink> link = link_;
    auto parts = make_gtk_window_system(
        *native_,
        [link](const std::string& label) {
          if (auto live = link.lock()) live->window_created(label);
        },
        [link](const std::string& label) {
          if (auto live = link.lock()) live->window_destroyed(label);
        });
    // Set before the first window exists, so before the display has any
    // event to report.
    *events_ = std::move(parts.native_events);
    return std::move(parts.system);
  };
}

void GtkDesktop::attach(shell::BridgeHost& host) { link_->attach(host); }
void GtkDesktop::detach() {
  if (link_) link_->detach();
}

}  // namespace velmora::gtk_desktop
