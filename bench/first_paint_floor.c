/* The floor of the windows' first paint and memory: the plainest GTK 3 +
 * WebKitGTK program showing the same window (1280 x 920, centred, no
 * decorations, an RGBA visual, a transparent view) on the same page (the
 * front end's index.html and what it loads, read from PAGES through a URI
 * scheme of its own, with a "velmora" message channel nobody answers), and
 * beside it as many other web views as the program has: hidden ones
 * (loaded while hidden) and small shown ones (360 x 320). Every view is
 * made in one context the default way, so each page has the process WebKit
 * gives it. It links nothing but GTK and WebKit; the bench watches the
 * screen for the page's background.
 *
 *   first_paint_floor HIDDEN SMALL DATA_FOLDER PAGES
 */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static const char* pages;

static void serve(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  char* path = g_build_filename(pages, webkit_uri_scheme_request_get_path(request), NULL);
  GFile* file = g_file_new_for_path(path);
  GError* error = NULL;
  GFileInputStream* stream = g_file_read(file, NULL, &error);
  if (stream) {
    const char* type = g_str_has_suffix(path, ".css")  ? "text/css"
                       : g_str_has_suffix(path, ".js") ? "text/javascript"
                                                       : "text/html";
    webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), -1, type);
    g_object_unref(stream);
  } else {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
  g_object_unref(file);
  g_free(path);
}

static GtkWidget* window_with_view(WebKitWebContext* context, int width, int height) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
  if (visual) gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "velmora");
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL));
  g_object_unref(content);
  const GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://app/index.html");
  return window;
}

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  gtk_init(&argc, &argv);
  const int hidden = atoi(argv[1]);
  const int small = atoi(argv[2]);
  pages = argv[4];
  char* data = g_build_filename(argv[3], "data", NULL);
  char* cache = g_build_filename(argv[3], "cache", NULL);
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, NULL);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, "floor", serve, NULL, NULL);

  GtkWidget* main_window = window_with_view(context, 1280, 920);
  gtk_window_set_position(GTK_WINDOW(main_window), GTK_WIN_POS_CENTER);
  gtk_widget_show(main_window);
  for (int i = 0; i < hidden; ++i) (void)window_with_view(context, 800, 600);
  for (int i = 0; i < small; ++i) {
    GtkWidget* note = window_with_view(context, 360, 320);
    gtk_window_move(GTK_WINDOW(note), 20 + 40 * i, 20 + 30 * i);
    gtk_widget_show(note);
  }
  g_signal_connect(main_window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_main();
  return 0;
}
