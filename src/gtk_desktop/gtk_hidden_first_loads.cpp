#include "gtk_desktop/gtk_hidden_first_loads_module.hpp"

#include <algorithm>

namespace velmora::gtk_desktop {

HiddenFirstLoads::~HiddenFirstLoads() {
  if (turn_limit_ != 0) g_source_remove(turn_limit_);
  if (loading_) g_signal_handlers_disconnect_by_data(loading_, this);
}

void HiddenFirstLoads::load(WebKitWebView* view, std::string url) {
  if (loading_) {
    waiting_.emplace_back(view, std::move(url));
  } else {
    start(view, url);
  }
}

void HiddenFirstLoads::start(WebKitWebView* view, const std::string& url) {
  loading_ = view;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_ended), this);
  turn_limit_ = g_timeout_add(kTurnLimitMs, on_turn_limit, this);
  webkit_web_view_load_uri(view, url.c_str());
}

void HiddenFirstLoads::next() {
  if (turn_limit_ != 0) g_source_remove(std::exchange(turn_limit_, 0));
  if (loading_) g_signal_handlers_disconnect_by_data(std::exchange(loading_, nullptr), this);
  if (waiting_.empty()) return;
  auto [view, url] = std::move(waiting_.front());
  waiting_.pop_front();
  start(view, url);
}

void HiddenFirstLoads::now(WebKitWebView* view) {
  const auto found = std::ranges::find(waiting_, view, &std::pair<WebKitWebView*, std::string>::first);
  if (found == waiting_.end()) return;
  const std::string url = std::move(found->second);
  waiting_.erase(found);
  webkit_web_view_load_uri(view, url.c_str());
}

void HiddenFirstLoads::forget(WebKitWebView* view) {
  std::erase_if(waiting_, [&](const auto& one) { return one.first == view; });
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
  self->turn_limit_ = 0;
  self->next();
  return G_SOURCE_REMOVE;
}

}  // namespace velmora::gtk_desktop
