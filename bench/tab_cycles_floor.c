/* The floor of a tab cycle's memory: the plainest GTK 3 + WebKitGTK program
 * doing what a workbench tab's cycle does, over and over. One web context
 * (its page processes in WebKit's sandbox, as the program's are) is made
 * once and kept; each cycle makes a 400 x 300 window with a web view of that
 * context, loads URI, and once the load has finished ends the view's page
 * process and destroys the window; the next cycle starts PAUSE_MS later.
 * With "new-context" last, each cycle makes a context of its own instead and
 * lets it go with the window, as the program's tabs' context goes with its
 * last tab (its network process with it). It links nothing but GTK and
 * WebKit.
 *
 * Its resident size (VmRSS and RssAnon of /proc/self/status, KiB) is printed
 * on standard output as "cycle N rss R anon A" before the first cycle (N 0)
 * and after every EVERY cycles, each time PAUSE_MS after a window went, the
 * moment the bench reads the program's; "done" ends the output.
 *
 *   tab_cycles_floor URI CYCLES EVERY PAUSE_MS [new-context]
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* uri;
static int cycles, every, pause_ms, done_cycles;
static WebKitWebContext* context;
static gboolean context_per_cycle;
static GtkWidget* window;

static long status_kib(const char* field) {
  FILE* status = fopen("/proc/self/status", "r");
  char line[256];
  long value = -1;
  const size_t length = strlen(field);
  while (status && fgets(line, sizeof line, status)) {
    if (!strncmp(line, field, length) && line[length] == ':') value = atol(line + length + 1);
  }
  if (status) fclose(status);
  return value;
}

static void print_resident(void) {
  printf("cycle %d rss %ld anon %ld\n", done_cycles, status_kib("VmRSS"), status_kib("RssAnon"));
  fflush(stdout);
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer unused);

static gboolean start_cycle(gpointer unused) {
  (void)unused;
  if (done_cycles % every == 0) print_resident();
  if (done_cycles >= cycles) {
    puts("done");
    fflush(stdout);
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (context_per_cycle) {
    context = webkit_web_context_new();
    webkit_web_context_set_sandbox_enabled(context, TRUE);
  }
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  return G_SOURCE_REMOVE;
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer unused) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, on_load_changed, unused);
  webkit_web_view_terminate_web_process(view);
  gtk_widget_destroy(window);
  window = NULL;
  if (context_per_cycle) g_clear_object(&context);
  ++done_cycles;
  g_timeout_add((guint)pause_ms, start_cycle, NULL);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  context_per_cycle = argc == 6 && !strcmp(argv[5], "new-context");
  if (argc != 5 && !context_per_cycle) {
    fprintf(stderr, "usage: %s URI CYCLES EVERY PAUSE_MS [new-context]\n", argv[0]);
    return 2;
  }
  uri = argv[1];
  cycles = atoi(argv[2]);
  every = atoi(argv[3]);
  pause_ms = atoi(argv[4]);
  if (cycles < 0 || every < 1 || pause_ms < 0) {
    fprintf(stderr, "CYCLES and PAUSE_MS must be 0 or more, EVERY 1 or more\n");
    return 2;
  }
  if (!context_per_cycle) {
    context = webkit_web_context_new();
    webkit_web_context_set_sandbox_enabled(context, TRUE);
  }
  g_timeout_add((guint)pause_ms, start_cycle, NULL);
  gtk_main();
  g_clear_object(&context);
  return 0;
}
