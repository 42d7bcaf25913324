#include "desktop_services/portal_shortcuts.hpp"

#include <map>
#include <mutex>

#include "desktop_services/portal_request.hpp"

namespace velmora::desktop_services {
namespace {

constexpr const char* kGlobalShortcuts = "org.freedesktop.portal.GlobalShortcuts";

std::string result_string(GVariant* results, const char* key) {
  if (results == nullptr) return {};
  Variant value(gio().g_variant_lookup_value(results, key, nullptr));
  if (!value) return {};
  if (!gio().g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) &&
      !gio().g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)) {
    return {};
  }
  return gio().g_variant_get_string(value.get(), nullptr);
}

bool bound(GVariant* results, const std::string& id) {
  if (results == nullptr) return false;
  Variant shortcuts(gio().g_variant_lookup_value(results, "shortcuts", variant_type("a(sa{sv})")));
  if (!shortcuts) return false;
  for (gsize i = 0; i < gio().g_variant_n_children(shortcuts.get()); ++i) {
    const gchar* bound_id = nullptr;
    gio().g_variant_get_child(shortcuts.get(), i, "(&s@a{sv})", &bound_id, nullptr);
    if (id == bound_id) return true;
  }
  return false;
}

class PortalShortcuts final : public platform::GlobalShortcutRegistrar,
                              public std::enable_shared_from_this<PortalShortcuts> {
 public:
  PortalShortcuts(std::shared_ptr<DesktopBus> bus, DesktopLimits limits,
                  std::shared_ptr<platform::GlobalShortcutRegistrar> fallback, ShortcutListener listener)
      : bus_(std::move(bus)), limits_(limits), fallback_(std::move(fallback)), listener_(std::move(listener)) {}

  ~PortalShortcuts() override {
    for (const guint id : subscriptions_) gio().g_dbus_connection_signal_unsubscribe(bus_->connection(), id);
    for (const auto& [accelerator, session] : sessions_) (void)close_session(session);
  }

  void listen() {
    auto weak = new std::weak_ptr<PortalShortcuts>(weak_from_this());
    (void)run_on_bus(*bus_, [this, weak] {
      bus_->check_bus_thread("PortalShortcuts", "listen");
      for (const char* signal : {"Activated", "Deactivated"}) {
        subscriptions_.push_back(gio().g_dbus_connection_signal_subscribe(
            bus_->connection(), kPortalName, kGlobalShortcuts, signal, kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            on_signal, new std::weak_ptr<PortalShortcuts>(*weak), free_weak));
      }
      delete weak;
    });
  }

  bool is_registered(const platform::Accelerator& accelerator) override {
    if (use_fallback()) return fallback_->is_registered(accelerator);
    std::lock_guard lock(mutex_);
    return sessions_.contains(accelerator);
  }

  core::Result<void> register_shortcut(const platform::Accelerator& accelerator) override {
    if (use_fallback()) return fallback_->register_shortcut(accelerator);
    if (is_registered(accelerator)) return core::fail(accelerator.text() + " is already registered");
    auto session = create_session();
    VELMORA_TRY(session);
    if (session->empty()) return fallback_->register_shortcut(accelerator);  // no portal after all
    // Held before binding: the desktop may report a press right after its answer.
    {
      std::lock_guard lock(mutex_);
      sessions_[accelerator] = *session;
    }
    if (auto bound = bind(*session, accelerator); !bound) {
      {
        std::lock_guard lock(mutex_);
        sessions_.erase(accelerator);
      }
      (void)close_session(*session);
      return bound;
    }
    return {};
  }

  core::Result<void> unregister_shortcut(const platform::Accelerator& accelerator) override {
    if (use_fallback()) return fallback_->unregister_shortcut(accelerator);
    std::string session;
    {
      std::lock_guard lock(mutex_);
      auto held = sessions_.find(accelerator);
      if (held == sessions_.end()) return core::fail(accelerator.text() + " is not registered");
      session = held->second;
      sessions_.erase(held);
    }
    return close_session(session);
  }

  bool reaches_system() override { return !use_fallback() || fallback_->reaches_system(); }

 private:
  bool use_fallback() {
    std::lock_guard lock(mutex_);
    return !bus_ || portal_missing_;
  }

  // The new session's handle; empty when the desktop has no such portal.
  core::Result<std::string> create_session() {
    auto answer = request_portal(*bus_, limits_, "global shortcuts", kGlobalShortcuts, "CreateSession", nullptr,
                                 [](const std::string& token) {
                                   GVariantBuilder options;
                                   gio().g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
                                   gio().g_variant_builder_add(&options, "{sv}", "handle_token",
                                                               gio().g_variant_new_string(token.c_str()));
                                   gio().g_variant_builder_add(&options, "{sv}", "session_handle_token",
                                                               gio().g_variant_new_string(token.c_str()));
                                   return gio().g_variant_new("(a{sv})", &options);
                                 });
    VELMORA_TRY(answer);
    if (answer->missing) {
      std::lock_guard lock(mutex_);
      portal_missing_ = true;
      return std::string();
    }
    const std::string session = result_string(answer->results.get(), "session_handle");
    if (answer->code != 0 || session.empty()) return core::fail("the desktop refused to open a shortcut session");
    return session;
  }

  core::Result<void> bind(const std::string& session, const platform::Accelerator& accelerator) {
    const std::string id = accelerator.text();
    const std::string trigger = portal_trigger(accelerator);
    auto answer = request_portal(*bus_, limits_, "global shortcuts", kGlobalShortcuts, "BindShortcuts", nullptr,
                                 [&](const std::string& token) {
                                   GVariantBuilder properties;
                                   gio().g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
                                   gio().g_variant_builder_add(&properties, "{sv}", "description",
                                                               gio().g_variant_new_string(id.c_str()));
                                   gio().g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                                                               gio().g_variant_new_string(trigger.c_str()));
                                   GVariantBuilder shortcuts;
                                   gio().g_variant_builder_init(&shortcuts, variant_type("a(sa{sv})"));
                                   gio().g_variant_builder_add(&shortcuts, "(sa{sv})", id.c_str(), &properties);
                                   GVariantBuilder options;
                                   gio().g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
                                   gio().g_variant_builder_add(&options, "{sv}", "handle_token",
                                                               gio().g_variant_new_string(token.c_str()));
                                   return gio().g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &shortcuts, "",
                                                              &options);
                                 });
    VELMORA_TRY(answer);
    if (answer->missing || answer->code != 0) return core::fail("the desktop refused the shortcut " + id);
    if (!bound(answer->results.get(), id)) return core::fail("the desktop did not bind the shortcut " + id);
    return {};
  }

  core::Result<void> close_session(const std::string& session) const {
    GError* raw = nullptr;
    Variant reply(gio().g_dbus_connection_call_sync(
        bus_->connection(), kPortalName, session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NONE, static_cast<int>(limits_.call.count()), nullptr, &raw));
    const Error error(raw);
    if (!reply && !is_missing_service(error.get())) return core::fail(std::string("the shortcut could not be released: ") + error->message);
    return {};
  }

  static void free_weak(gpointer data) { delete static_cast<std::weak_ptr<PortalShortcuts>*>(data); }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                        GVariant* parameters, gpointer data) {
    auto self = static_cast<std::weak_ptr<PortalShortcuts>*>(data)->lock();
    if (!self || !self->listener_ || !gio().g_variant_is_of_type(parameters, variant_type("(osta{sv})"))) return;
    const gchar* session = nullptr;
    gio().g_variant_get(parameters, "(&o&st@a{sv})", &session, nullptr, nullptr, nullptr);
    std::optional<platform::Accelerator> pressed;
    {
      std::lock_guard lock(self->mutex_);
      for (const auto& [accelerator, held] : self->sessions_) {
        if (held == session) pressed = accelerator;
      }
    }
    if (pressed) self->listener_(*pressed, std::string_view(signal) == "Activated");
  }

  std::shared_ptr<DesktopBus> bus_;
  DesktopLimits limits_;
  std::shared_ptr<platform::GlobalShortcutRegistrar> fallback_;
  ShortcutListener listener_;
  std::mutex mutex_;
  std::map<platform::Accelerator, std::string> sessions_;
  bool portal_missing_ = false;
  // Filled on the bus thread (checked in listen), read by the destructor.
  std::vector<guint> subscriptions_;
};

}  // namespace

std::string portal_trigger(const platform::Accelerator& accelerator) {
  std::string trigger;
  for (const auto& [flag, name] : {std::pair<std::uint8_t, std::string_view>{platform::kModifierControl, "CTRL"},
                                   {platform::kModifierAlt, "ALT"},
                                   {platform::kModifierShift, "SHIFT"},
                                   {platform::kModifierSuper, "LOGO"}}) {
    if (accelerator.modifiers & flag) {
      trigger += name;
      trigger += '+';
    }
  }
  return trigger + platform::accelerator_keysym(accelerator.key);
}

std::shared_ptr<platform::GlobalShortcutRegistrar> make_portal_shortcuts(
    std::shared_ptr<DesktopBus> bus, DesktopLimits limits, std::shared_ptr<platform::GlobalShortcutRegistrar> fallback,
    ShortcutListener listener) {
  if (!bus) return fallback;
  auto shortcuts =
      std::make_shared<PortalShortcuts>(std::move(bus), limits, std::move(fallback), std::move(listener));
  shortcuts->listen();
  return shortcuts;
}

}  // namespace velmora::desktop_services
