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
 * Given WARM_UP (a page of PAGES, or about:blank), the views instead share
 * one page process started at once by a view of an offscreen window on
 * that page, and the windows come DELAY_MS later: whether what a page
 * process does first for a page (fonts, form controls) is paid once per
 * process, before the window asks for it.
 *
 *   first_paint_floor HIDDEN SMALL DATA_FOLDER PAGES [DELAY_MS [WARM_UP]]
 */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static const char* pages;
static WebKitWebView* warm_up;  // the relative of every view, when given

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
      warm_up ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", warm_up, "user-content-manager", content, NULL)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL));
  g_object_unref(content);
  const GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://app/index.html");
  return window;
}

struct Windows {
  WebKitWebContext* context;
  int hidden, small;
};

static gboolean open_windows(gpointer given) {
  const struct Windows* windows = given;
  WebKitWebContext* context = windows->context;
  const int hidden = windows->hidden, small = windows->small;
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
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  if (argc < 5 || argc > 7) return 2;
  gtk_init(&argc, &argv);
  pages = argv[4];
  const int delay_ms = argc > 5 ? atoi(argv[5]) : 0;
  char* data = g_build_filename(argv[3], "data", NULL);
  char* cache = g_build_filename(argv[3], "cache", NULL);
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, NULL);
  struct Windows windows = {webkit_web_context_new_with_website_data_manager(manager), atoi(argv[1]), atoi(argv[2])};
  webkit_web_context_set_sandbox_enabled(windows.context, TRUE);
  webkit_web_context_register_uri_scheme(windows.context, "floor", serve, NULL, NULL);
  if (argc > 6) {
    GtkWidget* offscreen = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(offscreen), 800, 600);
    warm_up = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(windows.context));
    gtk_container_add(GTK_CONTAINER(offscreen), GTK_WIDGET(warm_up));
    gtk_widget_show_all(offscreen);
    char* uri = g_str_equal(argv[6], "about:blank") ? g_strdup(argv[6]) : g_strconcat("floor://app/", argv[6], NULL);
    webkit_web_view_load_uri(warm_up, uri);
    g_free(uri);
  }
  if (delay_ms > 0) {
    g_timeout_add(delay_ms, open_windows, &windows);
  } else {
    open_windows(&windows);
  }
  gtk_main();
  return 0;
}
