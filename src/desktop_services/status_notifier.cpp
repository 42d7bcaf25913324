#include "desktop_services/status_notifier.hpp"

#include <unistd.h>

#include <cstring>

#include "desktop_services/bus_thread.hpp"

namespace velmora::desktop_services {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

constexpr const char* kTrayXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
    <signal name="NewTitle"/><signal name="NewIcon"/><signal name="NewToolTip"/>
    <signal name="NewStatus"><arg type="s"/></signal>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout"><arg type="i" direction="in"/><arg type="i" direction="in"/>
      <arg type="as" direction="in"/><arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/></method>
    <method name="GetGroupProperties"><arg type="ai" direction="in"/><arg type="as" direction="in"/>
      <arg type="a(ia{sv})" direction="out"/></method>
    <method name="GetProperty"><arg type="i" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/></method>
    <method name="Event"><arg type="i" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="in"/><arg type="u" direction="in"/></method>
    <method name="EventGroup"><arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/></method>
    <method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
    <method name="AboutToShowGroup"><arg type="ai" direction="in"/><arg type="ai" direction="out"/>
      <arg type="ai" direction="out"/></method>
    <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
    <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
    <signal name="ItemActivationRequested"><arg type="i"/><arg type="u"/></signal>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
  </interface>
</node>)xml";

// dbusmenu reads "_" as the mark of a mnemonic; ours are plain labels.
std::string menu_label(std::string_view label) {
  std::string out;
  for (const char c : label) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

GVariant* empty_array(const char* type) { return gio().g_variant_new_array(variant_type(type), nullptr, 0); }

}  // namespace

// The bus thread's after construction: every entry but the destructor (run
// by the last owner once the bus thread let go) checks that it runs there.
class StatusNotifier {
 public:
  StatusNotifier(std::shared_ptr<DesktopBus> bus, TrayDescription tray, TrayHandlers handlers)
      : bus_(std::move(bus)), tray_(std::move(tray)), handlers_(std::move(handlers)) {}

  ~StatusNotifier() {
    // The bus thread is stopped or this is the last owner: unregister from here.
    if (watcher_changes_) gio().g_dbus_connection_signal_unsubscribe(bus_->connection(), watcher_changes_);
    for (const guint id : objects_) gio().g_dbus_connection_unregister_object(bus_->connection(), id);
    if (info_) gio().g_dbus_node_info_unref(info_);
  }

  void start(const std::shared_ptr<StatusNotifier>& self) {
    check("start");
    info_ = gio().g_dbus_node_info_new_for_xml(kTrayXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
    for (const auto& [index, path] : {std::pair{0, kItemPath}, std::pair{1, kMenuPath}}) {
      objects_.push_back(gio().g_dbus_connection_register_object(bus_->connection(), path, info_->interfaces[index],
                                                                 &vtable, this, nullptr, nullptr));
    }
    // A watcher that starts after us (a panel started later, or restarted)
    // knows nothing of the items registered before: each new owner of its
    // name is told of the item again, as long as the tray lives.
    watcher_changes_ = gio().g_dbus_connection_signal_subscribe(
        bus_->connection(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        kWatcherName, G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_owner, new std::weak_ptr<StatusNotifier>(self), free_weak);
    name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    gio().g_dbus_connection_call(bus_->connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "RequestName", gio().g_variant_new("(su)", name_.c_str(), 4u),
                                 variant_type("(u)"), G_DBUS_CALL_FLAGS_NONE, call_limit(), nullptr, on_named,
                                 new std::weak_ptr<StatusNotifier>(self));
  }

 private:
  void check(std::string_view entry) const { bus_->check_bus_thread("StatusNotifier", entry); }

  int call_limit() const { return static_cast<int>(bus_->limits().call.count()); }

  void registered(bool shown, std::string_view why) const {
    if (handlers_.on_registered) handlers_.on_registered(shown, why);
  }

  static void on_named(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::weak_ptr<StatusNotifier>> weak(static_cast<std::weak_ptr<StatusNotifier>*>(data));
    Variant reply(gio().g_dbus_connection_call_finish(dbus_connection(source), result, nullptr));
    auto self = weak->lock();
    if (!self) return;
    self->check("on_named");
    // Without the well-known name the watcher is given our unique name.
    self->service_ = reply ? self->name_ : gio().g_dbus_connection_get_unique_name(self->bus_->connection());
    self->register_item(self);
  }

  void register_item(const std::shared_ptr<StatusNotifier>& self) const {
    gio().g_dbus_connection_call(bus_->connection(), kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                                 "RegisterStatusNotifierItem", gio().g_variant_new("(s)", service_.c_str()), nullptr,
                                 G_DBUS_CALL_FLAGS_NONE, call_limit(), nullptr, on_watched,
                                 new std::weak_ptr<StatusNotifier>(self));
  }

  static void free_weak(gpointer data) { delete static_cast<std::weak_ptr<StatusNotifier>*>(data); }

  static void on_watcher_owner(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, gpointer data) {
    auto self = static_cast<std::weak_ptr<StatusNotifier>*>(data)->lock();
    if (!self || !gio().g_variant_is_of_type(parameters, variant_type("(sss)"))) return;
    self->check("on_watcher_owner");
    const gchar* owner = nullptr;
    gio().g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &owner);
    // Before our name is settled the first registration is still to come.
    if (owner[0] != '\0' && !self->service_.empty()) self->register_item(self);
  }

  static void on_watched(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::weak_ptr<StatusNotifier>> weak(static_cast<std::weak_ptr<StatusNotifier>*>(data));
    GError* raw = nullptr;
    Variant reply(gio().g_dbus_connection_call_finish(dbus_connection(source), result, &raw));
    const Error error(raw);
    auto self = weak->lock();
    if (!self) return;
    self->check("on_watched");
    if (reply) return self->registered(true, "");
    self->registered(false, is_missing_service(error.get()) ? "no status-notifier watcher runs" : error->message);
  }

  GVariant* icon_pixmap() const {
    GVariantBuilder pixmaps;
    gio().g_variant_builder_init(&pixmaps, variant_type("a(iiay)"));
    const std::size_t pixels = std::size_t(tray_.icon_width) * std::size_t(tray_.icon_height);
    if (pixels > 0 && tray_.icon_rgba.size() == pixels * 4) {
      // ARGB32 in network byte order: A, R, G, B for each pixel.
      std::vector<std::uint8_t> argb(pixels * 4);
      for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* rgba = &tray_.icon_rgba[i * 4];
        argb[i * 4] = rgba[3];
        std::memcpy(&argb[i * 4 + 1], rgba, 3);
      }
      GVariant* bytes = gio().g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      gio().g_variant_builder_add(&pixmaps, "(ii@ay)", tray_.icon_width, tray_.icon_height, bytes);
    }
    return gio().g_variant_builder_end(&pixmaps);
  }

  GVariant* item_property(const char* name) const {
    const std::string_view property(name);
    if (property == "Category") return gio().g_variant_new_string("ApplicationStatus");
    if (property == "Id") return gio().g_variant_new_string(tray_.id.c_str());
    if (property == "Title") return gio().g_variant_new_string(tray_.title.c_str());
    if (property == "Status") return gio().g_variant_new_string("Active");
    if (property == "WindowId") return gio().g_variant_new_int32(0);
    if (property == "IconPixmap") return icon_pixmap();
    if (property == "ToolTip") {
      return gio().g_variant_new("(s@a(iiay)ss)", "", empty_array("(iiay)"), tray_.title.c_str(), "");
    }
    if (property == "ItemIsMenu") return gio().g_variant_new_boolean(FALSE);
    if (property == "Menu") return gio().g_variant_new_object_path(kMenuPath);
    return gio().g_variant_new_string("");  // the icon names: we give a pixmap
  }

  static GVariant* menu_property(const char* name) {
    const std::string_view property(name);
    if (property == "Version") return gio().g_variant_new_uint32(3);
    if (property == "TextDirection") return gio().g_variant_new_string("ltr");
    if (property == "Status") return gio().g_variant_new_string("normal");
    return empty_array("s");
  }

  // Entry ids: 0 is the root, entry i of the menu is i + 1.
  GVariant* entry_properties(int id) const {
    GVariantBuilder properties;
    gio().g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    if (id == 0) {
      gio().g_variant_builder_add(&properties, "{sv}", "children-display", gio().g_variant_new_string("submenu"));
    } else {
      const std::string label = menu_label(tray_.menu[std::size_t(id - 1)].label);
      gio().g_variant_builder_add(&properties, "{sv}", "label", gio().g_variant_new_string(label.c_str()));
      gio().g_variant_builder_add(&properties, "{sv}", "enabled", gio().g_variant_new_boolean(TRUE));
      gio().g_variant_builder_add(&properties, "{sv}", "visible", gio().g_variant_new_boolean(TRUE));
    }
    return gio().g_variant_builder_end(&properties);
  }

  bool known_entry(int id) const { return id >= 0 && std::size_t(id) <= tray_.menu.size(); }

  GVariant* layout(int id, int depth) const {
    GVariantBuilder children;
    gio().g_variant_builder_init(&children, variant_type("av"));
    if (id == 0 && depth != 0) {
      for (std::size_t i = 0; i < tray_.menu.size(); ++i) {
        gio().g_variant_builder_add(&children, "v", layout(int(i + 1), 0));
      }
    }
    return gio().g_variant_new("(i@a{sv}@av)", id, entry_properties(id), gio().g_variant_builder_end(&children));
  }

  void clicked(int id) const {
    if (id > 0 && known_entry(id) && handlers_.on_menu) handlers_.on_menu(tray_.menu[std::size_t(id - 1)].id);
  }

  GVariant* menu_call(const std::string_view method, GVariant* parameters) const {
    if (method == "GetLayout") {
      gint32 parent = 0;
      gint32 depth = -1;
      gio().g_variant_get(parameters, "(ii@as)", &parent, &depth, nullptr);
      if (!known_entry(parent)) return nullptr;
      return gio().g_variant_new("(u@(ia{sv}av))", 1u, layout(parent, depth));
    }
    if (method == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      gio().g_variant_get(parameters, "(ai@as)", &ids, nullptr);
      GVariantBuilder out;
      gio().g_variant_builder_init(&out, variant_type("a(ia{sv})"));
      gint32 id = 0;
      while (gio().g_variant_iter_next(ids, "i", &id)) {
        if (known_entry(id)) gio().g_variant_builder_add(&out, "(i@a{sv})", id, entry_properties(id));
      }
      gio().g_variant_iter_free(ids);
      return gio().g_variant_new("(@a(ia{sv}))", gio().g_variant_builder_end(&out));
    }
    if (method == "GetProperty") {
      gint32 id = 0;
      const gchar* name = nullptr;
      gio().g_variant_get(parameters, "(i&s)", &id, &name);
      if (!known_entry(id)) return nullptr;
      Variant properties(gio().g_variant_ref_sink(entry_properties(id)));
      GVariant* value = gio().g_variant_lookup_value(properties.get(), name, nullptr);
      return value ? gio().g_variant_new("(v)", value) : nullptr;
    }
    if (method == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      gio().g_variant_get(parameters, "(i&s@vu)", &id, &event, nullptr, nullptr);
      if (std::strcmp(event, "clicked") == 0) clicked(id);
      return gio().g_variant_new("()");
    }
    if (method == "EventGroup") {
      GVariantIter* events = nullptr;
      gio().g_variant_get(parameters, "(a(isvu))", &events);
      gint32 id = 0;
      const gchar* event = nullptr;
      GVariantBuilder errors;
      gio().g_variant_builder_init(&errors, variant_type("ai"));
      while (gio().g_variant_iter_next(events, "(i&s@vu)", &id, &event, nullptr, nullptr)) {
        if (!known_entry(id))
          gio().g_variant_builder_add(&errors, "i", id);
        else if (std::strcmp(event, "clicked") == 0) clicked(id);
      }
      gio().g_variant_iter_free(events);
      return gio().g_variant_new("(@ai)", gio().g_variant_builder_end(&errors));
    }
    if (method == "AboutToShow") return gio().g_variant_new("(b)", FALSE);
    return gio().g_variant_new("(@ai@ai)", empty_array("i"), empty_array("i"));  // AboutToShowGroup
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifier*>(data);
    self->check("on_call");
    if (std::strcmp(interface, "com.canonical.dbusmenu") == 0) {
      if (GVariant* reply = self->menu_call(method, parameters)) {
        return gio().g_dbus_method_invocation_return_value(invocation, reply);
      }
      return gio().g_dbus_method_invocation_return_error(invocation, dbus_error_domain(), G_DBUS_ERROR_INVALID_ARGS,
                                                         "no such menu entry");
    }
    if (std::strcmp(method, "Activate") == 0 && self->handlers_.on_activate) self->handlers_.on_activate();
    gio().g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                               const gchar* property, GError**, gpointer data) {
    const auto* self = static_cast<const StatusNotifier*>(data);
    self->check("on_property");
    if (std::strcmp(interface, "com.canonical.dbusmenu") == 0) return menu_property(property);
    return self->item_property(property);
  }

  std::shared_ptr<DesktopBus> bus_;
  TrayDescription tray_;
  TrayHandlers handlers_;
  GDBusNodeInfo* info_ = nullptr;
  std::vector<guint> objects_;
  std::string name_;
  std::string service_;  // the name the watcher is given, once settled
  guint watcher_changes_ = 0;
};

std::shared_ptr<StatusNotifier> show_status_notifier(std::shared_ptr<DesktopBus> bus, TrayDescription tray,
                                                     TrayHandlers handlers) {
  if (!bus) {
    if (handlers.on_registered) handlers.on_registered(false, "no session bus");
    return nullptr;
  }
  auto notifier = std::make_shared<StatusNotifier>(bus, std::move(tray), std::move(handlers));
  bus->post([notifier] { notifier->start(notifier); });
  return notifier;
}

}  // namespace velmora::desktop_services
