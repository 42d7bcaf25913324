// Another program's side of a desktop drag, for the tests under Xvfb: a
// small GTK window that is either the source of a drag of files or a drop
// target that prints what it received; or another program's window the
// user types in.
//
//   dnd_peer source PATH...   a drag from the window (started by pressing
//                             the first button in it and moving) offers the
//                             paths as text/uri-list
//   dnd_peer data TYPE FILE...
//                             the same drag offering each TYPE with the
//                             bytes of its FILE (image data, HTML, ...), as
//                             browsers and image viewers drag
//   dnd_peer target           a drop on the window is printed on stdout, one
//                             line per type: "TYPE DATA", with CR removed and
//                             LF written as "|"
//   dnd_peer keys             no drag: a text field, whose whole text is
//                             printed as "typed TEXT" whenever it changes
//                             (keys typed while the window has the focus)
//
// Either prints "ready" once its window is on the screen, and "over" when a
// drag first comes over the target. A source prints how its drag ended:
// "finished" when the target finished the drop, "failed" otherwise.
#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kUriList = "text/uri-list";
constexpr const char* kCopiedFiles = "x-special/gnome-copied-files";

std::vector<std::string> g_uris;
// What a data source offers: each type's bytes.
std::vector<std::pair<std::string, std::string>> g_offer;
bool g_failed = false;
std::vector<GdkAtom> g_to_fetch;
bool g_over = false;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer) {
  std::string list;
  for (const std::string& uri : g_uris) list += uri + "\r\n";
  gchar* asked = gdk_atom_name(gtk_selection_data_get_target(selection));
  for (const auto& [type, bytes] : g_offer) {
    if (type == asked) list = bytes;
  }
  g_free(asked);
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(list.data()), static_cast<gint>(list.size()));
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  // The answer is on its way to the source before the test hears "over".
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  gdk_display_flush(gdk_display_get_default());
  if (!g_over) say("over");
  g_over = true;
  return TRUE;
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  g_to_fetch.clear();
  for (GList* item = gdk_drag_context_list_targets(context); item; item = item->next) {
    gchar* name = gdk_atom_name(static_cast<GdkAtom>(item->data));
    if (std::string(name) == kUriList || std::string(name) == kCopiedFiles) g_to_fetch.push_back(static_cast<GdkAtom>(item->data));
    g_free(name);
  }
  if (g_to_fetch.empty()) {
    gtk_drag_finish(context, FALSE, FALSE, time);
  } else {
    gtk_drag_get_data(widget, context, g_to_fetch.front(), time);
  }
  return TRUE;
}

void on_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                      guint time, gpointer) {
  gchar* type = gdk_atom_name(gtk_selection_data_get_target(selection));
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(selection, &length);
  std::string line = type;
  line += ' ';
  for (gint i = 0; bytes && i < length; ++i) {
    if (bytes[i] == '\r') continue;
    line += bytes[i] == '\n' ? '|' : static_cast<char>(bytes[i]);
  }
  g_free(type);
  say(line);
  if (!g_to_fetch.empty()) g_to_fetch.erase(g_to_fetch.begin());
  if (g_to_fetch.empty()) {
    gtk_drag_finish(context, TRUE, FALSE, time);
  } else {
    gtk_drag_get_data(widget, context, g_to_fetch.front(), time);
  }
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "source" && mode != "data" && mode != "target" && mode != "keys") {
    std::fprintf(stderr, "usage: dnd_peer source PATH... | dnd_peer data TYPE FILE... | dnd_peer target | dnd_peer keys\n");
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), ("dnd-peer-" + mode).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 160);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkTargetEntry uri_list{const_cast<gchar*>(kUriList), 0, 0};
  if (mode == "source") {
    for (int i = 2; i < argc; ++i) {
      gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
      if (uri) g_uris.emplace_back(uri);
      g_free(uri);
    }
    gtk_drag_source_set(window, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
  } else if (mode == "data") {
    GtkTargetList* types = gtk_target_list_new(nullptr, 0);
    for (int i = 2; i + 1 < argc; i += 2) {
      std::ifstream file(argv[i + 1], std::ios::binary);
      std::ostringstream bytes;
      bytes << file.rdbuf();
      g_offer.emplace_back(argv[i], bytes.str());
      gtk_target_list_add(types, gdk_atom_intern(argv[i], FALSE), 0, 0);
    }
    gtk_drag_source_set(window, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_set_target_list(window, types);
    gtk_target_list_unref(types);
  } else if (mode == "keys") {
    GtkWidget* field = gtk_entry_new();
    g_signal_connect(field, "changed", G_CALLBACK(+[](GtkEditable* edited, gpointer) {
                       say(std::string("typed ") + gtk_entry_get_text(GTK_ENTRY(edited)));
                     }),
                     nullptr);
    gtk_container_add(GTK_CONTAINER(window), field);
  } else {
    GtkTargetEntry types[] = {uri_list, {const_cast<gchar*>(kCopiedFiles), 0, 1}};
    gtk_drag_dest_set(window, static_cast<GtkDestDefaults>(0), types, 2, GDK_ACTION_COPY);
    g_signal_connect(window, "drag-motion", G_CALLBACK(on_motion), nullptr);
    g_signal_connect(window, "drag-drop", G_CALLBACK(on_drop), nullptr);
    g_signal_connect(window, "drag-data-received", G_CALLBACK(on_data_received), nullptr);
  }
  if (mode == "source" || mode == "data") {
    g_signal_connect(window, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
    g_signal_connect(window, "drag-failed", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) -> gboolean {
                       g_failed = true;
                       return TRUE;  // no snap-back animation
                     }),
                     nullptr);
    g_signal_connect(window, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                       say(g_failed ? "failed" : "finished");
                       g_failed = false;
                     }),
                     nullptr);
  }
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     say("ready");
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
