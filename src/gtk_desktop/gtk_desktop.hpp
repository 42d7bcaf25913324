#pragma once
// The GTK desktop: the application's windows as real windows on the display,
// each a GtkWindow with a WebKitWebView showing its page. GTK itself lives
// in the module that native_windows.hpp describes; this side keeps the
// desktop's model in step with it and links the pages to the application
// (calls through the access check, events, channels).
//
//   auto gtk = GtkDesktop::open(assets, folder, tree.kept());  // loads the module, starts GTK
//   options.window_system = gtk->window_system();  // the windows the App makes
//   gtk->attach(host);                             // pages may call from now on
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "context/frontend_asset_table.hpp"
#include "core/result.hpp"
#include "gtk_desktop/native_windows.hpp"
#include "platform/kept_from_children.hpp"
#include "shell/bridge/bridge_host.hpp"
#include "shell/virtual_desktop.hpp"

namespace velmora::gtk_desktop {

class PageLink;

class GtkDesktop {
 public:
  // Fails when the module cannot be loaded or GTK cannot open the display.
  // The front end's pages keep their browser data in `web_data_folder`.
  // `assets` and `kept` (the program's tree's: a page's downloads are never
  // saved among what it holds) must outlive the desktop.
  static core::Result<std::shared_ptr<GtkDesktop>> open(const context::FrontendAssetTable& assets,
                                                        const std::filesystem::path& web_data_folder,
                                                        const platform::KeptFromChildren& kept);
  ~GtkDesktop();

  // Makes the window system for one App (call once).
  std::function<std::unique_ptr<shell::VirtualDesktop>()> window_system();

  // Pages' calls, events and channels go through `host` from now on; calls
  // that came before wait for it. `host` must stay until detach().
  void attach(shell::BridgeHost& host);
  void detach();

  // The windows themselves, for work that must run on the GTK thread.
  NativeWindows& native() { return *native_; }

 private:
  GtkDesktop() = default;

  std::shared_ptr<PageLink> link_;
  // Where the window system's own events go: the window system made by
  // window_system(), once it exists.
  std::shared_ptr<std::function<void(const std::string&, const NativeWindowEvent&)>> events_;
  std::unique_ptr<NativeWindows> native_;
};

}  // namespace velmora::gtk_desktop
