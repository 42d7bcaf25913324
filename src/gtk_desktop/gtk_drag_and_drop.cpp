// Desktop drag and drop of the GTK windows.
//
// Drops: a WebKit web view is a drop target of its own, and would hand a
// drag to its page. A drag from outside the view's page (another program's,
// or files we drag out ourselves) over a window that takes drops is taken
// here instead: our handlers run before WebKit's and end the signal, so
// WebKit never sees that drag. A page's own drag (its source is a web view)
// and drags over windows that take none stay WebKit's.
//
// GTK sends "drag-leave" just before "drag-drop", so a leave is reported
// only once the event that caused it is done and no drop followed.
//
// A drop's data is fetched by converting the drag's selection on a widget
// of our own, not through the view's drop site: GTK hands the view only the
// types in WebKit's target list, so a type outside it (most image data)
// would never arrive and the drop never finish. Every drop we take ends in
// gtk_drag_finish, with or without data: the source waits for it.
#include "gtk_desktop/gtk_drag_and_drop_module.hpp"

#include <cmath>
#include <utility>

namespace velmora::gtk_desktop {
namespace {

constexpr const char* kUriList = "text/uri-list";
constexpr const char* kCopiedFiles = "x-special/gnome-copied-files";
constexpr const char* kPlainText = "text/plain";
// How often a drag out looks whether the pointer came back home.
constexpr guint kHomeCheckMillis = 40;
// How long a drag out waits for another client's hold of the pointer to
// end, and how often it asks again meanwhile.
constexpr gint64 kDragStartWaitMicros = 2'000'000;
constexpr guint kDragStartRetryMillis = 20;

std::int32_t physical(double value, int scale) { return static_cast<std::int32_t>(std::lround(value * scale)); }

NativeDragStep step_of(NativeDragStepKind kind) {
  NativeDragStep step;
  step.kind = kind;
  return step;
}

std::string atom_name(GdkAtom atom) {
  gchar* name = gdk_atom_name(atom);
  std::string text = name ? name : "";
  g_free(name);
  return text;
}

// The types of a drag we fetch on a drop, in order, with the names the
// program knows them by: the file list, HTML, a link, one text type (as
// text/plain), one image type.
std::vector<std::pair<GdkAtom, std::string>> wanted_types(GdkDragContext* context) {
  std::vector<std::pair<GdkAtom, std::string>> wanted;
  std::vector<std::pair<GdkAtom, std::string>> offered;
  for (GList* item = gdk_drag_context_list_targets(context); item; item = item->next) {
    auto atom = static_cast<GdkAtom>(item->data);
    offered.emplace_back(atom, atom_name(atom));
  }
  const auto take = [&](auto matches, const char* as) {
    for (const auto& [atom, name] : offered) {
      if (matches(name)) {
        wanted.emplace_back(atom, as ? std::string(as) : name);
        return;
      }
    }
  };
  for (const char* exact : {kUriList, "text/html", "_NETSCAPE_URL"}) {
    take([&](const std::string& name) { return name == exact; }, nullptr);
  }
  for (const char* text : {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING"}) {
    const std::size_t before = wanted.size();
    take([&](const std::string& name) { return name == text; }, kPlainText);
    if (wanted.size() != before) break;
  }
  take([](const std::string& name) { return name.starts_with("image/"); }, nullptr);
  return wanted;
}

// One web view's drops.
struct ViewDrops {
  GtkDragAndDrop* owner = nullptr;
  std::string label;
  WebKitWebView* view = nullptr;
  GtkWidget* fetcher = nullptr;          // receives the drop's selection
  GdkDragContext* taken = nullptr;       // the drag we have, with a reference
  GdkDragContext* left_alone = nullptr;  // the drag WebKit has, with a reference
  guint leave_source = 0;
  bool dropping = false;
  std::vector<std::pair<GdkAtom, std::string>> to_fetch;
  NativeDragStep drop;
  guint32 drop_time = 0;

  ~ViewDrops() {
    if (leave_source) g_source_remove(leave_source);
    if (fetcher) gtk_widget_destroy(fetcher);
    hold(taken, nullptr);
    hold(left_alone, nullptr);
  }

  static void hold(GdkDragContext*& slot, GdkDragContext* context) {
    if (context) g_object_ref(context);
    if (slot) g_object_unref(slot);
    slot = context;
  }

  void step(NativeDragStep one) {
    const NativeDropHandler& handler = owner->handler();
    if (handler.step) handler.step(label, std::move(one));
  }

  // Fills the step's points from a point of the view.
  void place(NativeDragStep& one, int x, int y) {
    GtkWidget* widget = GTK_WIDGET(view);
    const int scale = gtk_widget_get_scale_factor(widget);
    one.x = physical(x, scale);
    one.y = physical(y, scale);
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    int top_x = x;
    int top_y = y;
    int origin_x = 0;
    int origin_y = 0;
    (void)gtk_widget_translate_coordinates(widget, top, x, y, &top_x, &top_y);
    if (GdkWindow* window = gtk_widget_get_window(top)) gdk_window_get_origin(window, &origin_x, &origin_y);
    one.screen_x = physical(origin_x + top_x, scale);
    one.screen_y = physical(origin_y + top_y, scale);
  }

  bool takes(GdkDragContext* context) const {
    GtkWidget* source = gtk_drag_get_source_widget(context);
    if (source && WEBKIT_IS_WEB_VIEW(source)) return false;  // a page's own drag
    const NativeDropHandler& handler = owner->handler();
    return handler.takes_drops && handler.step && handler.takes_drops(label);
  }

  void end_drag() {
    if (leave_source) g_source_remove(leave_source);
    leave_source = 0;
    dropping = false;
    to_fetch.clear();
    drop = {};
    hold(taken, nullptr);
  }

  void fetch_next() {
    if (to_fetch.empty()) {
      const bool any = !drop.offer.empty();
      GdkDragContext* context = taken;
      g_object_ref(context);
      step(std::move(drop));
      gtk_drag_finish(context, any, FALSE, drop_time);
      g_object_unref(context);
      end_drag();
      return;
    }
    // GTK answers every conversion, with no data when the source fails or
    // is too slow, so the next type always comes.
    if (!gtk_selection_convert(fetcher, gdk_drag_get_selection(taken), to_fetch.front().first, drop_time)) {
      to_fetch.erase(to_fetch.begin());
      fetch_next();
    }
  }

  void received(GtkSelectionData* selection) {
    if (!dropping || to_fetch.empty()) return;
    const std::string name = std::move(to_fetch.front().second);
    to_fetch.erase(to_fetch.begin());
    if (name == kPlainText) {
      if (guchar* text = gtk_selection_data_get_text(selection)) {
        drop.offer.emplace_back(name, reinterpret_cast<const char*>(text));
        g_free(text);
      }
    } else {
      gint length = 0;
      const guchar* bytes = gtk_selection_data_get_data_with_length(selection, &length);
      if (bytes && length >= 0) {
        drop.offer.emplace_back(name, std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
      }
    }
    fetch_next();
  }
};

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* drops = static_cast<ViewDrops*>(data);
  if (context == drops->left_alone) return FALSE;
  if (context != drops->taken) {
    if (drops->dropping) {  // still fetching an earlier drop
      gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
      return TRUE;
    }
    if (!drops->takes(context)) {
      ViewDrops::hold(drops->left_alone, context);
      return FALSE;
    }
    if (drops->taken) {
      drops->step(step_of(NativeDragStepKind::Leave));
      drops->end_drag();
    }
    ViewDrops::hold(drops->taken, context);
    NativeDragStep enter = step_of(NativeDragStepKind::Enter);
    for (auto& type : wanted_types(context)) enter.offer.emplace_back(std::move(type.second), std::string());
    drops->place(enter, x, y);
    drops->step(std::move(enter));
  } else if (drops->leave_source) {
    // Back over the view before the leave was reported: it never left.
    g_source_remove(drops->leave_source);
    drops->leave_source = 0;
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  NativeDragStep over = step_of(NativeDragStepKind::Over);
  drops->place(over, x, y);
  drops->step(std::move(over));
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* drops = static_cast<ViewDrops*>(data);
  if (context != drops->taken || drops->dropping) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (drops->leave_source) return;
  drops->leave_source = g_idle_add(
      [](gpointer pending) -> gboolean {
        auto* later = static_cast<ViewDrops*>(pending);
        later->leave_source = 0;
        if (later->taken && !later->dropping) {
          later->step(step_of(NativeDragStepKind::Leave));
          later->end_drag();
        }
        return G_SOURCE_REMOVE;
      },
      drops);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* drops = static_cast<ViewDrops*>(data);
  if (context == drops->left_alone) return FALSE;
  if (context != drops->taken || drops->dropping) {
    // A drag we refused while another drop was fetched: refused here too.
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }
  if (drops->leave_source) g_source_remove(drops->leave_source);
  drops->leave_source = 0;
  drops->dropping = true;
  drops->drop = step_of(NativeDragStepKind::Drop);
  drops->place(drops->drop, x, y);
  drops->drop_time = time;
  drops->to_fetch = wanted_types(context);
  drops->fetch_next();
  return TRUE;
}

void on_selection_received(GtkWidget*, GtkSelectionData* selection, guint, gpointer data) {
  static_cast<ViewDrops*>(data)->received(selection);
}

// A drag of files out of a window.
struct DragOut {
  std::vector<std::string> uris;
  std::optional<NativeDragHome> home;
  GdkDragContext* context = nullptr;
  GMainLoop* loop = nullptr;
  bool left_home = false;
  bool sent_home = false;  // cancelled for coming back home
  bool ended = false;
  std::optional<GtkDragResult> failed;

  std::string payload(const std::string& type) const {
    std::string text = type == kCopiedFiles ? "copy" : "";
    for (const std::string& uri : uris) {
      if (type == kCopiedFiles) {
        text += "\n" + uri;
      } else {
        text += uri + "\r\n";
      }
    }
    return text;
  }

  void finish() {
    ended = true;
    if (loop && g_main_loop_is_running(loop)) g_main_loop_quit(loop);
  }
};

void on_drag_data_get(GtkWidget*, GdkDragContext* context, GtkSelectionData* selection, guint, guint, gpointer data) {
  auto* drag = static_cast<DragOut*>(data);
  if (context != drag->context) return;
  const std::string bytes = drag->payload(atom_name(gtk_selection_data_get_target(selection)));
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
}

gboolean on_drag_failed(GtkWidget*, GdkDragContext* context, GtkDragResult result, gpointer data) {
  auto* drag = static_cast<DragOut*>(data);
  if (context != drag->context) return FALSE;
  drag->failed = result;
  return TRUE;  // no snap-back animation: the drag ends at once
}

void on_drag_end(GtkWidget*, GdkDragContext* context, gpointer data) {
  auto* drag = static_cast<DragOut*>(data);
  if (context == drag->context) drag->finish();
}

void on_source_destroyed(GtkWidget*, gpointer data) { static_cast<DragOut*>(data)->finish(); }

gboolean check_home(gpointer data) {
  auto* drag = static_cast<DragOut*>(data);
  GdkDevice* pointer = gdk_drag_context_get_device(drag->context);
  if (!drag->home || !pointer) return G_SOURCE_CONTINUE;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(gdk_device_get_display(pointer), x, y);
  const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  const std::int32_t px = physical(x, scale);
  const std::int32_t py = physical(y, scale);
  const NativeDragHome& home = *drag->home;
  const bool outside = px < home.left || px > home.right || py < home.top || py > home.bottom;
  if (outside) {
    drag->left_home = true;
  } else if (drag->left_home && !drag->sent_home) {
    drag->sent_home = true;
    gtk_drag_cancel(drag->context);
  }
  return G_SOURCE_CONTINUE;
}

bool left_button_held(GtkWidget* source) {
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(source)));
  GdkModifierType state = static_cast<GdkModifierType>(0);
  if (pointer) gdk_window_get_device_position(gtk_widget_get_window(source), pointer, nullptr, nullptr, &state);
  return (state & GDK_BUTTON1_MASK) != 0;
}

// A window manager holds the pointer for a moment while it handles a press
// (openbox does, as it focuses the window clicked): until it lets go, the
// grab a drag needs is refused and GTK starts nothing. So the start is
// asked again for a short while, events going on meanwhile, as long as the
// button stays down.
GdkDragContext* begin_when_pointer_free(GtkWidget* source, GtkTargetList* types) {
  // No button event started this drag: it starts where the pointer is, and
  // the drop comes with the first button's release.
  const auto begin = [&] {
    return gtk_drag_begin_with_coordinates(source, types, GDK_ACTION_COPY, GDK_BUTTON_PRIMARY, nullptr, -1, -1);
  };
  GdkDragContext* context = begin();
  const gint64 until = g_get_monotonic_time() + kDragStartWaitMicros;
  while (!context && left_button_held(source) && g_get_monotonic_time() < until) {
    GMainLoop* pause = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(kDragStartRetryMillis, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, pause);
    g_main_loop_run(pause);
    g_main_loop_unref(pause);
    context = begin();
  }
  return context;
}

std::string failure_text(GtkDragResult result) {
  switch (result) {
    case GTK_DRAG_RESULT_SUCCESS:
    case GTK_DRAG_RESULT_NO_TARGET:
    case GTK_DRAG_RESULT_USER_CANCELLED:
      return {};
    case GTK_DRAG_RESULT_TIMEOUT_EXPIRED:
      return "the drag failed: the drop target did not answer";
    case GTK_DRAG_RESULT_GRAB_BROKEN:
      return "the drag failed: the pointer could not be held";
    case GTK_DRAG_RESULT_ERROR:
      break;
  }
  return "the drag failed";
}

}  // namespace

void GtkDragAndDrop::watch(const std::string& label, WebKitWebView* view) {
  owner_.check("GtkDragAndDrop", "watch");
  auto* drops = new ViewDrops{};
  drops->owner = this;
  drops->label = label;
  drops->view = view;
  g_object_set_data_full(G_OBJECT(view), "velmora-drops", drops, [](gpointer data) { delete static_cast<ViewDrops*>(data); });
  // Connected before WebKit's class handlers run (the signals run last).
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), drops);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), drops);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), drops);
  drops->fetcher = gtk_invisible_new();
  g_signal_connect(drops->fetcher, "selection-received", G_CALLBACK(on_selection_received), drops);
}

std::string GtkDragAndDrop::drag_files(GtkWidget* source, const std::vector<std::string>& uris,
                                       std::optional<NativeDragHome> home) {
  owner_.check("GtkDragAndDrop", "drag_files");
  if (drag_out_ || starting_out_) return "a drag is already under way";
  if (!gtk_widget_get_realized(source)) return "the window to drag from is not on the screen";
  // A drag drops when the left button is let go; with none held it ends at
  // once. Started anyway, GTK would hold the pointer until some later click.
  if (!left_button_held(source)) return {};
  DragOut drag;
  drag.uris = uris;
  drag.home = home;
  g_object_ref(source);
  g_signal_connect(source, "drag-data-get", G_CALLBACK(on_drag_data_get), &drag);
  g_signal_connect(source, "drag-failed", G_CALLBACK(on_drag_failed), &drag);
  g_signal_connect(source, "drag-end", G_CALLBACK(on_drag_end), &drag);
  g_signal_connect(source, "destroy", G_CALLBACK(on_source_destroyed), &drag);
  GtkTargetList* types = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add(types, gdk_atom_intern_static_string(kUriList), 0, 0);
  gtk_target_list_add(types, gdk_atom_intern_static_string(kCopiedFiles), 0, 1);
  starting_out_ = true;
  drag.context = begin_when_pointer_free(source, types);
  starting_out_ = false;
  gtk_target_list_unref(types);
  std::string error;
  if (!drag.context) {
    error = "the drag could not start";
  } else {
    g_object_ref(drag.context);
    drag_out_ = drag.context;
    drag.loop = g_main_loop_new(nullptr, FALSE);
    const guint home_check = g_timeout_add(kHomeCheckMillis, check_home, &drag);
    if (!drag.ended) g_main_loop_run(drag.loop);
    g_source_remove(home_check);
    g_main_loop_unref(drag.loop);
    drag_out_ = nullptr;
    g_object_unref(drag.context);
    if (drag.failed && !drag.sent_home) error = failure_text(*drag.failed);
  }
  g_signal_handlers_disconnect_by_data(source, &drag);
  g_object_unref(source);
  return error;
}

void GtkDragAndDrop::cancel_drags() {
  owner_.check("GtkDragAndDrop", "cancel_drags");
  if (drag_out_) gtk_drag_cancel(drag_out_);
}

}  // namespace velmora::gtk_desktop
