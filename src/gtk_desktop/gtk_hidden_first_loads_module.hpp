#pragma once
// The first loads of hidden windows of the application's pages, taking
// turns (gtk_hidden_first_loads.cpp). Those pages share one page process
// with the window the user is about to see: the declared hidden windows all
// load as the program starts, and one after another they leave that
// process free for the shown window's page between them, where all at once
// they had it work on four pages before it painted one. Past the first
// (the first declared window is the main one, which the program shows
// next), the turns wait until the first shown window has painted its
// loaded page, or a time limit passes for a program that shows none. A
// page paints in steps after its load finished (its background first, its
// text and controls a few frames later): it counts as painted once its view
// drew nothing new for a moment. A window that shows, loads another address
// or goes leaves the turns. GTK thread only; seen by the module's sources
// alone.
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

  // `view` (of a hidden window) loads `url` now when its turn has come,
  // else later in its turn.
  void load(WebKitWebView* view, std::string url);
  // A waiting `view` loads its address at once (its window shows).
  void now(WebKitWebView* view);
  // `view`, of a window of the application's pages, shows: while the turns
  // wait, the first such view's first painted page lets them go.
  void shown(WebKitWebView* view);
  // `view` leaves the turns without loading (it goes, or loads another
  // address); the next one's turn comes if it was loading.
  void forget(WebKitWebView* view);
  // The address a waiting `view` is to load.
  std::optional<std::string> waiting_address(WebKitWebView* view) const;

 private:
  // A load that never finishes (a page that hangs) holds the others back
  // this long at most.
  static constexpr unsigned kTurnLimitMs = 3000;
  // From the first hidden load on, a shown window's first paint is waited
  // for this long at most.
  static constexpr unsigned kFirstPaintLimitMs = 3000;
  // A loaded page whose view drew nothing new this long has painted.
  static constexpr unsigned kPaintedQuietMs = 150;

  // The shown view whose first paint the turns wait for.
  struct FirstPaint {
    HiddenFirstLoads* owner = nullptr;
    WebKitWebView* view = nullptr;
    bool loaded = false;
    guint quiet = 0;  // the GLib source ending the wait after its last draw
  };

  void start(WebKitWebView* view, const std::string& url);
  void next();
  void go_on();
  void stop_watching();
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data);
  static gboolean on_turn_limit(gpointer data);
  static gboolean on_first_paint_limit(gpointer data);
  static void on_watched_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static gboolean on_drawn(GtkWidget* view, cairo_t*, gpointer data);
  static gboolean on_quiet(gpointer data);

  std::deque<std::pair<WebKitWebView*, std::string>> waiting_;
  WebKitWebView* loading_ = nullptr;
  guint turn_limit_ = 0;  // the GLib source ending loading_'s turn
  bool painted_ = false;  // a shown window painted, or its time passed
  // The GLib source ending the wait for a first paint: set from the first
  // hidden load on until a shown window painted (or the time passed).
  guint first_paint_limit_ = 0;
  FirstPaint first_paint_{this};
};

}  // namespace velmora::gtk_desktop
