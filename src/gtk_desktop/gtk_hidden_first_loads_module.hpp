#pragma once
// The first loads of hidden windows of the application's pages, taking
// turns (gtk_hidden_first_loads.cpp). Those pages share one page process
// with the window the user is about to see: the declared hidden windows all
// load as the program starts, and one after another they leave that
// process free for the shown window's page between them, where all at once
// they had it work on four pages before it painted one. A window that shows,
// loads another address or goes leaves the turns. GTK thread only; seen by
// the module's sources alone.
#include <webkit2/webkit2.h>

#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace velmora::gtk_desktop {

class HiddenFirstLoads {
 public:
  HiddenFirstLoads() = default;
  HiddenFirstLoads(const HiddenFirstLoads&) = delete;
  HiddenFirstLoads& operator=(const HiddenFirstLoads&) = delete;
  ~HiddenFirstLoads();

  // `view` (of a hidden window) loads `url` now when no other hidden first
  // load is under way, else in its turn.
  void load(WebKitWebView* view, std::string url);
  // A waiting `view` loads its address at once (its window shows).
  void now(WebKitWebView* view);
  // `view` leaves the turns without loading (it goes, or loads another
  // address); the next one's turn comes if it was loading.
  void forget(WebKitWebView* view);
  // The address a waiting `view` is to load.
  std::optional<std::string> waiting_address(WebKitWebView* view) const;

 private:
  // A load that never finishes (a page that hangs) holds the others back
  // this long at most.
  static constexpr unsigned kTurnLimitMs = 3000;

  void start(WebKitWebView* view, const std::string& url);
  void next();
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data);
  static gboolean on_turn_limit(gpointer data);

  std::deque<std::pair<WebKitWebView*, std::string>> waiting_;
  WebKitWebView* loading_ = nullptr;
  guint turn_limit_ = 0;  // the GLib source ending loading_'s turn
};

}  // namespace velmora::gtk_desktop
