/*
 * Runs queued page loads one after another on the GLib main loop. load() starts a view or appends
 * it to waiting_; start() hooks up the signals and the timer that can end a turn through next(),
 * which drops those hooks and starts the front entry. Until painted_ is set, next() starts
 * nothing, so the queue rests after the first load. shown() watches one visible view, and its
 * quiet timer or the first-paint limit calls go_on(), which sets painted_ for good and resumes the
 * queue.
 */
#include "gtk_desktop/gtk_hidden_first_loads_module.hpp"

#include <algorithm>

namespace velmora::gtk_desktop {

// Signals and timers hold a bare pointer to this object or to first_paint_, so none may outlive
// it.
HiddenFirstLoads::~HiddenFirstLoads() {
  if (turn_limit_ != 0) g_source_remove(turn_limit_);
  if (first_paint_limit_ != 0) g_source_remove(first_paint_limit_);
  if (loading_) g_signal_handlers_disconnect_by_data(loading_, this);
  stop_watching();
}

void HiddenFirstLoads::load(WebKitWebView* view, std::string url) {
  // Past the first hidden load the turns wait for a first paint, as long
  // as its time limit runs.
  if (loading_ || first_paint_limit_ != 0) {
    waiting_.emplace_back(view, std::move(url));
  } else {
    start(view, url);
  }
}

void HiddenFirstLoads::start(WebKitWebView* view, const std::string& url) {
  if (!painted_ && first_paint_limit_ == 0) first_paint_limit_ = g_timeout_add(kFirstPaintLimitMs, on_first_paint_limit, this);
  loading_ = view;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_ended), this);
  turn_limit_ = g_timeout_add(kTurnLimitMs, on_turn_limit, this);
  webkit_web_view_load_uri(view, url.c_str());
}

void HiddenFirstLoads::next() {
  if (turn_limit_ != 0) g_source_remove(std::exchange(turn_limit_, 0));
  // The handlers go with the turn, so a load that ran past its limit and finishes later cannot end
  // the turn of the view after it.
  if (loading_) g_signal_handlers_disconnect_by_data(std::exchange(loading_, nullptr), this);
  if (waiting_.empty() || !painted_) return;
  auto [view, url] = std::move(waiting_.front());
  waiting_.pop_front();
  start(view, url);
}

// The turns wait no longer for a first paint.
void HiddenFirstLoads::go_on() {
  if (painted_) return;
  painted_ = true;
  if (first_paint_limit_ != 0) g_source_remove(std::exchange(first_paint_limit_, 0));
  stop_watching();
  if (!loading_) next();
}

void HiddenFirstLoads::now(WebKitWebView* view) {
  const auto found = std::ranges::find(waiting_, view, &std::pair<WebKitWebView*, std::string>::first);
  if (found == waiting_.end()) return;
  // The address is moved out first, since erasing destroys the entry. This load takes no turn:
  // loading_ and the turn limit stay as they are.
  const std::string url = std::move(found->second);
  waiting_.erase(found);
  webkit_web_view_load_uri(view, url.c_str());
}

void HiddenFirstLoads::shown(WebKitWebView* view) {
  if (painted_ || first_paint_.view) return;
  first_paint_.view = view;
  // A page loaded while its window was hidden is the one it paints now.
  first_paint_.loaded = !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr;
  // Both handlers carry &first_paint_, not this: one view can be loading_ and watched at once, and
  // the disconnect by data in next() must leave the watch in place.
  g_signal_connect(view, "load-changed", G_CALLBACK(on_watched_load_changed), &first_paint_);
  g_signal_connect_after(view, "draw", G_CALLBACK(on_drawn), &first_paint_);
}

void HiddenFirstLoads::stop_watching() {
  if (!first_paint_.view) return;
  g_signal_handlers_disconnect_by_data(std::exchange(first_paint_.view, nullptr), &first_paint_);
  if (first_paint_.quiet != 0) g_source_remove(std::exchange(first_paint_.quiet, 0));
  first_paint_.loaded = false;
}

void HiddenFirstLoads::forget(WebKitWebView* view) {
  // Erased before next() runs, so that the view leaving cannot be started again from the queue.
  std::erase_if(waiting_, [&](const auto& one) { return one.first == view; });
  // The next shown window's paint is then waited for, within the same limit.
  if (view == first_paint_.view) stop_watching();
  if (view == loading_) next();
}

std::optional<std::string> HiddenFirstLoads::waiting_address(WebKitWebView* view) const {
  const auto found = std::ranges::find(waiting_, view, &std::pair<WebKitWebView*, std::string>::first);
  if (found == waiting_.end()) return std::nullopt;
  return found->second;
}

void HiddenFirstLoads::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<HiddenFirstLoads*>(data)->next();
}

void HiddenFirstLoads::on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  static_cast<HiddenFirstLoads*>(data)->next();
}

gboolean HiddenFirstLoads::on_turn_limit(gpointer data) {
  auto* self = static_cast<HiddenFirstLoads*>(data);
  // This source ends by its return value, so its id is cleared before next() could remove it too.
  self->turn_limit_ = 0;
  self->next();
  return G_SOURCE_REMOVE;
}

gboolean HiddenFirstLoads::on_first_paint_limit(gpointer data) {
  auto* self = static_cast<HiddenFirstLoads*>(data);
  self->first_paint_limit_ = 0;
  self->go_on();
  return G_SOURCE_REMOVE;
}

void HiddenFirstLoads::on_watched_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* watched = static_cast<FirstPaint*>(data);
  // A new load's page is the one to wait for.
  watched->loaded = event == WEBKIT_LOAD_FINISHED;
  if (!watched->loaded && watched->quiet != 0) g_source_remove(std::exchange(watched->quiet, 0));
}

gboolean HiddenFirstLoads::on_drawn(GtkWidget*, cairo_t*, gpointer data) {
  auto* watched = static_cast<FirstPaint*>(data);
  if (!watched->loaded) return FALSE;
  if (watched->quiet != 0) g_source_remove(watched->quiet);
  // Each draw restarts the wait: draws at 0, 40 and 100 ms after the load bring on_quiet at about
  // 250 ms.
  watched->quiet = g_timeout_add(kPaintedQuietMs, on_quiet, watched);
  return FALSE;
}

gboolean HiddenFirstLoads::on_quiet(gpointer data) {
  auto* watched = static_cast<FirstPaint*>(data);
  watched->quiet = 0;
  watched->owner->go_on();
  return G_SOURCE_REMOVE;
}

}  // namespace velmora::gtk_desktop
