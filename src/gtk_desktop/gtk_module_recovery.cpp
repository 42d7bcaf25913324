// A window's page after its page process ended (gtk_page_recovery_module.hpp):
// loaded again within its bound, for the application's pages in a new view
// that shares the one page process again, or given up. On the GTK thread.
#include <cstdio>
#include <string>

#include "gtk_desktop/gtk_native_windows_module.hpp"

namespace velmora::gtk_desktop {

void GtkNativeWindows::recover_page(GtkPageWindow& page) {
  check_gtk_thread("recover_page");
  page.process.ended = false;
  if (!page.process.may_start_again(g_get_monotonic_time())) return give_page_up(page);
  const char* uri = webkit_web_view_get_uri(page.view);
  const std::string address = uri && *uri ? uri : page.asked_address;
  if (!page.own_pages) {
    if (!address.empty()) webkit_web_view_load_uri(page.view, address.c_str());
    return;
  }
  // The old view keeps the process WebKit gave it alone; a new one related
  // to the front end's first view shares that view's process, started
  // again with it. The channel (the content manager), the switches (the
  // settings), the zoom and the background go over to it.
  WebKitWebView* old = page.view;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(old);
  WebKitSettings* settings = webkit_web_view_get_settings(old);
  const double zoom = webkit_web_view_get_zoom_level(old);
  g_signal_handlers_disconnect_by_data(old, &page);
  disconnect_web_view_hooks(old, page.hooks);
  hidden_first_loads_.forget(old);
  page.view = contexts_.new_front_end_view(content, settings);
  webkit_web_view_set_zoom_level(page.view, zoom);
  wire_view(page, false);
  GtkWidget* box = gtk_widget_get_parent(GTK_WIDGET(old));
  gtk_container_remove(GTK_CONTAINER(box), GTK_WIDGET(old));  // the box held the old view's one reference
  gtk_container_add(GTK_CONTAINER(box), GTK_WIDGET(page.view));
  gtk_widget_show(GTK_WIDGET(page.view));
  if (!address.empty()) webkit_web_view_load_uri(page.view, address.c_str());
}

void GtkNativeWindows::give_page_up(GtkPageWindow& page) {
  page.process.given_up = true;
  std::fprintf(stderr,
               "velmora: window %s: its page could not be shown: its page process ended %zu times in %lld s\n",
               page.label.c_str(), kMostPageProcessStarts + 1,
               static_cast<long long>(kPageProcessStartsWindow / G_USEC_PER_SEC));
  // The view leaves the window (held until the window goes, so that every
  // call on it stays valid) and a line of text takes its place.
  GtkWidget* view = GTK_WIDGET(page.view);
  GtkWidget* box = gtk_widget_get_parent(view);
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(box), view);
  page.lost_text = gtk_label_new(kPageLostText);
  gtk_container_add(GTK_CONTAINER(box), page.lost_text);
  gtk_widget_show(page.lost_text);
}

void GtkNativeWindows::bring_pages_back(const std::string& opened) {
  const gint64 now = g_get_monotonic_time();
  for (auto& [label, page] : windows_) {
    if (!page->process.given_up) continue;
    if (label == opened || (page->own_pages && page->process.bound_passed(now))) bring_page_back(*page);
  }
}

void GtkNativeWindows::bring_page_back(GtkPageWindow& page) {
  std::fprintf(stderr, "velmora: window %s: its page is started again\n", page.label.c_str());
  // The view held since takes the text's place again (the box holds its
  // reference from now on), and the page loads as after an end, its
  // starts counted afresh.
  GtkWidget* box = gtk_widget_get_parent(page.lost_text);
  gtk_widget_destroy(page.lost_text);
  page.lost_text = nullptr;
  gtk_container_add(GTK_CONTAINER(box), GTK_WIDGET(page.view));
  g_object_unref(page.view);
  page.process = PageProcessEnds{};
  recover_page(page);
}

void GtkNativeWindows::destroy_widgets(GtkPageWindow& page) {
  gtk_widget_destroy(GTK_WIDGET(page.window));
  if (!page.process.given_up) return;
  gtk_widget_destroy(GTK_WIDGET(page.view));
  g_object_unref(page.view);
}

}  // namespace velmora::gtk_desktop
