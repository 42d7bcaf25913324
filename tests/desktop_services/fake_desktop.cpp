// A stand-in for the desktop's services on a private session bus, written
// from the freedesktop interfaces: the portal's FileChooser, GlobalShortcuts
// and Screenshot with their Request objects (and an empty Settings wherever
// the portal is offered), and a StatusNotifierWatcher
// that can click an entry of a registered item's menu. Test-only.
//
//   fake_desktop --address ADDR [--log FILE]
//                [--file-chooser pick:PATH|cancel|silent|mute] [--shortcuts bind|refuse]
//                [--screenshot ANSWER[,ANSWER...]]
//                [--watcher] [--click LABEL [--click-when FILE]] [--activate]
//
// --screenshot answers each Screenshot with the next ANSWER (the last one
// again once all are used): weston:SOCKET a picture that weston on the
// socket SOCKET (its absolute path) takes of its screen, in a new file as a
// portal writes one; refuse the portal's "other" (2); cancel the user's
// refusal when asked (1); silent no answer at all (a dialog left open).
// --file-chooser mute owns the portal's name and answers no call to the
// portal at all, its properties (GetAll) included: a hung portal.
// --click chooses the menu entry LABEL of the item as it registers, or,
// with --click-when, once FILE exists.
// Services not named are not offered. Every call is logged as one line to
// FILE; "ready" goes to standard output once the names are owned.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Filled by main before the main loop starts and not written afterwards, so the handlers, and the
// message filter that GDBus runs on its own thread, read it without a lock.
struct Options {
  std::string address;
  std::string log;
  std::string file_chooser;  // empty: not offered
  std::string shortcuts;     // empty: not offered
  std::string screenshot;    // empty: not offered
  bool watcher = false;
  // Compared with a menu label as a whole, so a mnemonic underscore in the label has to be given
  // too. Empty means no click.
  std::string click;
  std::string click_when;
  bool activate = false;
};

Options options;
// The one connection that the handlers share, opened by main before anything is registered on it.
GDBusConnection* bus = nullptr;
int next_session = 1;
// The position in the --screenshot list. It counts each Screenshot that took an answer, the silent
// and the failed ones included.
int screenshots_answered = 0;

// Opens and closes the file for each line, so a line is in the file when the call returns. A test
// may read the log while this process runs, and nothing is lost when the process is killed.
void log_line(const std::string& line) {
  if (options.log.empty()) return;
  std::ofstream(options.log, std::ios::app) << line << '\n';
}

// main picks the interfaces by their position here: 0 FileChooser, 1 GlobalShortcuts, 2 Settings,
// 3 Screenshot. Moving or inserting one means changing those indices. GDBus rejects a call whose
// arguments do not match the signatures given here, so the handlers unpack their parameters
// without checking types.
const char* kPortalXml = R"xml(<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SaveFile"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="BindShortcuts"><arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
  </interface>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll"><arg type="as" direction="in"/><arg type="a{sa{sv}}" direction="out"/></method>
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
  <interface name="org.freedesktop.portal.Screenshot">
    <method name="Screenshot"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
  </interface>
</node>)xml";

const char* kSessionXml = R"xml(<node><interface name="org.freedesktop.portal.Session">
  <method name="Close"/></interface></node>)xml";

const char* kWatcherXml = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
</interface></node>)xml";

// Turns a unique bus name into the form portal object paths use: ":1.42" becomes "1_42". The
// caller must pass a unique name, since the first character is dropped unseen.
std::string sender_token(const char* sender) {
  std::string name = sender + 1;  // without ':'
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

// Makes any option printable for the log and for object paths. A missing key gives "-", a byte
// string (the type of current_folder) or a string gives its plain text, and other types give
// GVariant's notation, so a true boolean reads "true".
std::string option_text(GVariant* dict, const char* key) {
  // The lookup returns a reference of its own, released below once the text has been copied.
  GVariant* value = g_variant_lookup_value(dict, key, nullptr);
  if (value == nullptr) return "-";
  std::string text;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTESTRING)) {
    text = g_variant_get_bytestring(value);
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
    text = g_variant_get_string(value, nullptr);
  } else {
    gchar* printed = g_variant_print(value, FALSE);
    text = printed;
    g_free(printed);
  }
  g_variant_unref(value);
  return text;
}

// A client can work out this path before it calls and subscribe to the Response in advance. Sender
// ":1.42" with handle_token "t1" gives a path ending in "/request/1_42/t1".
std::string request_path(const char* sender, GVariant* dict) {
  return "/org/freedesktop/portal/desktop/request/" + sender_token(sender) + "/" + option_text(dict, "handle_token");
}

// Ends a request: code 0 is success, 1 the user's cancel, 2 any other failure. The signal goes to
// the caller alone and not to the whole bus. A floating results value is taken over by the tuple,
// so callers do not release it.
void respond(const char* sender, const std::string& path, guint32 code, GVariant* results) {
  g_dbus_connection_emit_signal(bus, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                g_variant_new("(u@a{sv})", code, results), nullptr);
}

// The null stands for an absent builder and makes an empty dictionary. The value is floating, to
// be consumed by the g_variant_new it is passed to.
GVariant* empty_results() { return g_variant_new("a{sv}", nullptr); }

// Serves OpenFile and SaveFile alike, since both carry the same argument types and are answered
// with a list of URIs. The handle has gone back to the caller by now, so what is left is the
// Response or, for silent, nothing.
void answer_file_chooser(const char* sender, const gchar* method, GVariant* parameters, const std::string& path) {
  const gchar* parent = nullptr;
  const gchar* title = nullptr;
  GVariant* dict = nullptr;
  g_variant_get(parameters, "(&s&s@a{sv})", &parent, &title, &dict);
  // Logged before the answer is chosen, so the request shows in the log even when it is cancelled
  // or left open.
  log_line(std::string(method) + " title=" + title + " directory=" + option_text(dict, "directory") +
           " current_folder=" + option_text(dict, "current_folder") + " current_name=" +
           option_text(dict, "current_name"));
  g_variant_unref(dict);
  if (options.file_chooser == "silent") return;
  if (options.file_chooser == "cancel") {
    respond(sender, path, 1, empty_results());
    return;
  }
  const std::string picked = options.file_chooser.substr(std::strlen("pick:"));
  gchar* uri = g_filename_to_uri(picked.c_str(), nullptr, nullptr);
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  const gchar* uris[] = {uri, nullptr};
  // Copies the string into the variant, so uri can be freed right after. The length 1 leaves out
  // the closing null.
  g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(uris, 1));
  g_free(uri);
  respond(sender, path, 0, g_variant_builder_end(&results));
}

// The answer to the next Screenshot: the list's next entry, its last one
// once the others are used.
std::string next_screenshot_answer() {
  std::string rest = options.screenshot;
  // Drops one entry per earlier call and stops when no comma is left, which makes the last entry
  // repeat. With "refuse,cancel" the first call skips nothing and gives "refuse", the second skips
  // one and gives "cancel", and the third finds no further comma and gives "cancel" again.
  for (int skip = 0; skip < screenshots_answered && rest.find(',') != std::string::npos; ++skip) {
    rest = rest.substr(rest.find(',') + 1);
  }
  ++screenshots_answered;
  // Without a comma find returns npos, and substr then takes the whole rest.
  return rest.substr(0, rest.find(','));
}

// weston's own picture of its outputs (weston-screenshooter, which needs
// weston's --debug), written into a folder of its own: the path, or "".
std::string weston_picture(const std::string& socket) {
  gchar* folder = g_dir_make_tmp("fake-portal-XXXXXX", nullptr);
  if (folder == nullptr) return {};
  // This environment replaces the inherited one and has no XDG_RUNTIME_DIR, against which a
  // relative display name would be resolved. That is why the socket must be an absolute path.
  const std::string display = "WAYLAND_DISPLAY=" + socket;
  const std::string path = std::string("PATH=") + (g_getenv("PATH") ? g_getenv("PATH") : "/usr/bin:/bin");
  // A picture weston never delivers is the portal's failure, not a hang.
  const gchar* argv[] = {"timeout", "20", "weston-screenshooter", nullptr};
  // PATH is needed twice: GLib looks up timeout in this list, because of the spawn flag below, and
  // timeout then looks up weston-screenshooter in it.
  const gchar* envp[] = {display.c_str(), path.c_str(), nullptr};
  gint status = 1;
  std::string picture;
  // The child runs with the folder as its working directory. A status of 0 means a normal exit
  // with code 0, so a run stopped after 20 seconds, for which timeout exits with 124, leaves
  // picture empty.
  if (g_spawn_sync(folder, const_cast<gchar**>(argv), const_cast<gchar**>(envp), G_SPAWN_SEARCH_PATH_FROM_ENVP,
                   nullptr, nullptr, nullptr, nullptr, &status, nullptr) &&
      status == 0) {
    if (GDir* dir = g_dir_open(folder, 0, nullptr)) {
      // The folder was created empty for this run, so the first name found is taken as the
      // picture.
      if (const gchar* name = g_dir_read_name(dir)) picture = std::string(folder) + "/" + name;
      g_dir_close(dir);
    }
  }
  g_free(folder);
  return picture;
}

// Takes one entry of the answer list per call and turns it into a Response, or into none for
// silent.
void answer_screenshot(const char* sender, GVariant* parameters, const std::string& path) {
  const gchar* parent = nullptr;
  GVariant* dict = nullptr;
  g_variant_get(parameters, "(&s@a{sv})", &parent, &dict);
  const std::string answer = next_screenshot_answer();
  // Cuts the answer at the colon: "weston:/run/w" is logged as "weston", which keeps the line the
  // same whatever the socket is.
  log_line("Screenshot interactive=" + option_text(dict, "interactive") + " answer=" + answer.substr(0, answer.find(':')));
  g_variant_unref(dict);
  // A portal whose dialog the user never answers.
  if (answer == "silent") return;
  const std::string picture =
      answer.starts_with("weston:") ? weston_picture(answer.substr(std::strlen("weston:"))) : std::string();
  // Covers refuse, cancel and a weston picture that failed. Just cancel is reported as 1; the
  // others get 2.
  if (picture.empty()) {
    respond(sender, path, answer == "cancel" ? 1 : 2, empty_results());
    return;
  }
  gchar* uri = g_filename_to_uri(picture.c_str(), nullptr, nullptr);
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(uri));
  g_free(uri);
  respond(sender, path, 0, g_variant_builder_end(&results));
}

// Handles the session objects that create_session registers. Close is the one method their
// interface declares, so the method name needs no check.
void session_call(GDBusConnection*, const gchar*, const gchar* object, const gchar*, const gchar*, GVariant*,
                  GDBusMethodInvocation* invocation, gpointer) {
  log_line(std::string("Close ") + object);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Parsed by main before the loop starts. create_session relies on it being set.
GDBusNodeInfo* session_info = nullptr;

// The session path is built like a request path but from session_handle_token: sender ":1.42" with
// token "s1" gives a path ending in "/session/1_42/s1".
void create_session(const char* sender, GVariant* parameters, const std::string& path) {
  GVariant* dict = nullptr;
  g_variant_get(parameters, "(@a{sv})", &dict);
  const std::string session = "/org/freedesktop/portal/desktop/session/" + sender_token(sender) + "/" +
                              option_text(dict, "session_handle_token");
  g_variant_unref(dict);
  static const GDBusInterfaceVTable vtable = {session_call, nullptr, nullptr, {}};
  // The object is registered before the Response tells the client its path, so a Close sent at
  // once finds it.
  g_dbus_connection_register_object(bus, session.c_str(), session_info->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
  log_line("CreateSession " + session);
  ++next_session;
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  // The handle travels as a string and not as an object path, as the real portal sends it.
  g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
  respond(sender, path, 0, g_variant_builder_end(&results));
}

// Describes each requested shortcut back to the caller as bound, then plays one press and release
// of the first. With refuse the shortcuts are still logged, but the caller gets code 1 and no
// signals.
void bind_shortcuts(const char* sender, GVariant* parameters, const std::string& path) {
  const gchar* session = nullptr;
  GVariant* shortcuts = nullptr;
  const gchar* parent = nullptr;
  GVariant* dict = nullptr;
  g_variant_get(parameters, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, &parent, &dict);
  g_variant_unref(dict);
  GVariantBuilder bound;
  g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const gchar* id = nullptr;
  GVariant* properties = nullptr;
  std::string first;
  // Each step hands out a new reference to properties, released at the end of the body, while id
  // points into shortcuts and is not freed.
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    log_line(std::string("BindShortcuts ") + id + " " + option_text(properties, "preferred_trigger"));
    // A copy is needed: id points into shortcuts, which is released before the signals are sent.
    if (first.empty()) first = id;
    GVariantBuilder described;
    g_variant_builder_init(&described, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&described, "{sv}", "description", g_variant_new_string(id));
    g_variant_builder_add(&described, "{sv}", "trigger_description",
                          g_variant_new_string(option_text(properties, "preferred_trigger").c_str()));
    g_variant_builder_add(&bound, "(s@a{sv})", id, g_variant_builder_end(&described));
    g_variant_unref(properties);
  }
  g_variant_unref(shortcuts);
  if (options.shortcuts == "refuse") {
    // The builder was not ended, so the entries it has gathered must be freed here.
    g_variant_builder_clear(&bound);
    respond(sender, path, 1, empty_results());
    return;
  }
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&bound));
  respond(sender, path, 0, g_variant_builder_end(&results));
  // The user presses and releases the shortcut right away.
  for (const char* signal : {"Activated", "Deactivated"}) {
    g_dbus_connection_emit_signal(bus, sender, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts",
                                  signal, g_variant_new("(ost@a{sv})", session, first.c_str(), guint64{0}, empty_results()),
                                  nullptr);
  }
}

// A portal with no settings to share: GTK on Wayland reads them at start.
void settings_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                   GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(method, "ReadAll") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a{sa{sv}})", g_variant_new("a{sa{sv}}", nullptr)));
    return;
  }
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                             "Requested setting not found");
}

// Shared by FileChooser, GlobalShortcuts and Screenshot. It follows the portal's two steps: the
// method returns the request's path at once, and the outcome comes later as a Response signal from
// that path.
void portal_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar* interface, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  // In each method served here the options dictionary is the last argument, whatever comes before
  // it: index 2 of 3 for OpenFile, 0 of 1 for CreateSession, 3 of 4 for BindShortcuts.
  GVariant* dict = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
  const std::string path = request_path(sender, dict);
  g_variant_unref(dict);
  // Sent before the outcome is worked out, so the reply reaches the caller ahead of the Response,
  // and a slow picture or a silent answer does not hold up the call itself.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
  if (std::strcmp(interface, "org.freedesktop.portal.FileChooser") == 0) {
    answer_file_chooser(sender, method, parameters, path);
  } else if (std::strcmp(interface, "org.freedesktop.portal.Screenshot") == 0) {
    answer_screenshot(sender, parameters, path);
  } else if (std::strcmp(method, "CreateSession") == 0) {
    create_session(sender, parameters, path);
  } else {
    bind_shortcuts(sender, parameters, path);
  }
}

// Finds the entry labelled options.click in a dbusmenu layout (ia{sv}av).
int find_entry(GVariant* layout) {
  gint32 id = 0;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  g_variant_get(layout, "(i@a{sv}@av)", &id, &properties, &children);
  int found = -1;
  if (option_text(properties, "label") == options.click) found = id;
  for (gsize i = 0; found < 0 && i < g_variant_n_children(children); ++i) {
    // Each child of the av array is wrapped in a variant, so it takes two steps and two references
    // to reach the inner (ia{sv}av).
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    found = find_entry(child);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(properties);
  g_variant_unref(children);
  return found;
}

// Does what a tray does for a click: asks the item for its menu's path, fetches the layout, finds
// the entry and sends "clicked". The two lookups block for up to 5 seconds each, and a failed one
// is logged and ends the click.
void click_menu(const std::string& service, const std::string& item_path) {
  GVariant* menu_path = g_dbus_connection_call_sync(bus, service.c_str(), item_path.c_str(),
                                                    "org.freedesktop.DBus.Properties", "Get",
                                                    g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"),
                                                    G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (menu_path == nullptr) return log_line("no menu");
  GVariant* boxed = nullptr;
  g_variant_get(menu_path, "(v)", &boxed);
  const std::string menu = g_variant_get_string(boxed, nullptr);
  g_variant_unref(boxed);
  g_variant_unref(menu_path);
  const gchar* none[] = {nullptr};
  // Parent 0 is the root, depth -1 asks for all levels, and the empty name list asks for all
  // properties, so one call brings the whole menu.
  GVariant* layout = g_dbus_connection_call_sync(bus, service.c_str(), menu.c_str(), "com.canonical.dbusmenu",
                                                 "GetLayout", g_variant_new("(ii^as)", 0, -1, none), nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (layout == nullptr) return log_line("no layout");
  // Child 0 of the reply is the layout's revision; child 1 is the root entry.
  GVariant* root = g_variant_get_child_value(layout, 1);
  const int entry = find_entry(root);
  g_variant_unref(root);
  g_variant_unref(layout);
  // An id of -1 in the log tells that no entry carried the label.
  log_line("Event clicked " + std::to_string(entry) + " " + options.click);
  g_dbus_connection_call(bus, service.c_str(), menu.c_str(), "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", entry, "clicked", g_variant_new_int32(0), 0u), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
}

void watcher_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const gchar* service = nullptr;
  g_variant_get(parameters, "(&s)", &service);
  // An item names a bus name (its object at /StatusNotifierItem) or an object path of the caller.
  const std::string name = service[0] == '/' ? std::string(sender) : std::string(service);
  const std::string path = service[0] == '/' ? std::string(service) : std::string("/StatusNotifierItem");
  // A bus name is logged as the word "name", so the line stays the same whatever name the item
  // took.
  log_line(std::string(method) + " " + (service[0] == '/' ? std::string(service) : "name"));
  // The reply must go out before the item is called back below. An item that blocks on its
  // registration could not answer those calls, and each would run into its timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (std::strcmp(method, "RegisterStatusNotifierItem") != 0) return;
  GVariant* title = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties",
                                                "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (title != nullptr) {
    GVariant* boxed = nullptr;
    g_variant_get(title, "(v)", &boxed);
    log_line(std::string("Title ") + g_variant_get_string(boxed, nullptr));
    g_variant_unref(boxed);
    g_variant_unref(title);
  }
  if (!options.click.empty() && options.click_when.empty()) click_menu(name, path);
  if (!options.click.empty() && !options.click_when.empty()) {
    // Allocated on the heap because the timer outlives this call. The timer gets no destroy
    // function, so the callback frees the pair itself after the click.
    auto* item = new std::pair<std::string, std::string>(name, path);
    // Looks for the file every 20 ms and removes itself after one click. Each registering item
    // gets a timer of its own.
    g_timeout_add(20, [](gpointer data) -> gboolean {
      if (!g_file_test(options.click_when.c_str(), G_FILE_TEST_EXISTS)) return G_SOURCE_CONTINUE;
      auto* waiting = static_cast<std::pair<std::string, std::string>*>(data);
      click_menu(waiting->first, waiting->second);
      delete waiting;
      return G_SOURCE_REMOVE;
    }, item);
  }
  if (options.activate) {
    log_line("Activate");
    // Sent without waiting for a result. The two zeros are the screen position that Activate
    // takes.
    g_dbus_connection_call(bus, name.c_str(), path.c_str(), "org.kde.StatusNotifierItem", "Activate",
                           g_variant_new("(ii)", 0, 0), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr,
                           nullptr);
  }
}

// A host is reported as present without one having registered, so an item that checks for a tray
// finds one. The last return serves RegisteredStatusNotifierItems with an empty list.
GVariant* watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                           GError**, gpointer) {
  if (std::strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  return g_variant_new_strv(nullptr, 0);
}

// Drops every call to the portal's object before it is dispatched (so no
// reply, not even an error, goes back), logging it.
GDBusMessage* drop_portal_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  const gchar* path = g_dbus_message_get_path(message);
  // The prefix also covers the request and session objects below the portal's path. Calls to other
  // objects, such as the watcher, still pass.
  if (path == nullptr || !g_str_has_prefix(path, "/org/freedesktop/portal/desktop")) return message;
  const gchar* interface = g_dbus_message_get_interface(message);
  log_line(std::string("unanswered ") + (interface ? interface : "-") + " " + g_dbus_message_get_member(message));
  // A filter owns the message it is given, so one that is not passed on has to be released here.
  g_object_unref(message);
  return nullptr;
}

// Asks the bus for a name without waiting in its queue (flag 4). Reply code 1 means this
// connection is now the primary owner; any other code, or no reply within 5 seconds, counts as
// failure.
bool own(const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return false;
  guint32 code = 0;
  g_variant_get(reply, "(u)", &code);
  g_variant_unref(reply);
  return code == 1;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    // Steps i forward, so the value is not read as a flag in the next round. A flag at the end of
    // the line gets an empty string, which for the options means "not given".
    const auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (flag == "--address") options.address = value();
    else if (flag == "--log") options.log = value();
    else if (flag == "--file-chooser") options.file_chooser = value();
    else if (flag == "--shortcuts") options.shortcuts = value();
    else if (flag == "--screenshot") options.screenshot = value();
    else if (flag == "--watcher") options.watcher = true;
    else if (flag == "--click") options.click = value();
    else if (flag == "--click-when") options.click_when = value();
    else if (flag == "--activate") options.activate = true;
  }
  GError* error = nullptr;
  // Connects to the address from the command line and not to the session bus of the environment.
  // The message bus flag makes GDBus say Hello, which gives the connection its unique name.
  bus = g_dbus_connection_new_for_address_sync(
      options.address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "fake_desktop: %s\n", error->message);
    return 1;
  }
  // Installed before the name is requested, so no call sent to the portal's name slips past it.
  if (options.file_chooser == "mute") g_dbus_connection_add_filter(bus, drop_portal_calls, nullptr, nullptr);
  GDBusNodeInfo* portal = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
  GDBusNodeInfo* watcher = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  session_info = g_dbus_node_info_new_for_xml(kSessionXml, nullptr);
  static const GDBusInterfaceVTable portal_vtable = {portal_call, nullptr, nullptr, {}};
  static const GDBusInterfaceVTable watcher_vtable = {watcher_call, watcher_property, nullptr, {}};
  // Several interfaces can share the portal's one path. One that was not asked for stays
  // unregistered, and GDBus itself answers calls to it with an error.
  if (!options.file_chooser.empty()) {
    g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", portal->interfaces[0], &portal_vtable,
                                      nullptr, nullptr, nullptr);
  }
  if (!options.shortcuts.empty()) {
    g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", portal->interfaces[1], &portal_vtable,
                                      nullptr, nullptr, nullptr);
  }
  if (options.watcher) {
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", watcher->interfaces[0], &watcher_vtable, nullptr,
                                      nullptr, nullptr);
  }
  if (!options.screenshot.empty()) {
    g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", portal->interfaces[3], &portal_vtable,
                                      nullptr, nullptr, nullptr);
  }
  if (!options.file_chooser.empty() || !options.shortcuts.empty() || !options.screenshot.empty()) {
    static const GDBusInterfaceVTable settings_vtable = {settings_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", portal->interfaces[2], &settings_vtable,
                                      nullptr, nullptr, nullptr);
    // Requested after the objects are registered, so a client that waits for the name to appear
    // finds the interfaces in place.
    if (!own("org.freedesktop.portal.Desktop")) return 1;
  }
  if (options.watcher && !own("org.kde.StatusNotifierWatcher")) return 1;
  std::printf("ready\n");
  // Standard output is buffered when it is a pipe, and a test waiting for "ready" would not see it
  // without the flush.
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Nothing here quits the loop, so the process serves until it is killed.
  g_main_loop_run(loop);
  return 0;
}
