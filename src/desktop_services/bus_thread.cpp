/*
 * Runs a GLib main loop on a thread of its own and connects it to the session bus.
 * connect_session_bus finds the address, loads GIO, starts the thread and posts the connection
 * attempt to it, then waits on a promise that connected() fulfils. Later work reaches the thread
 * through post(), or through run_on_bus when the caller has to wait for it. Tasks and callbacks
 * share one context, so they run one after another.
 */
#include "desktop_services/bus_thread.hpp"

#include <sys/stat.h>

#include <atomic>
#include <future>

namespace velmora::desktop_services {
namespace {

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

// GLib calls this when the source is destroyed, whether or not the task ran, so a dropped task is
// freed too.
void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

std::optional<std::string> bus_address(const platform::EnvLookup& environment) {
  if (auto address = environment("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) return address;
  auto runtime = environment("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty()) return std::nullopt;
  const std::string socket = *runtime + "/bus";
  struct stat info {};
  // A missing path, or something other than a socket under that name, counts as no bus.
  if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  return "unix:path=" + socket;
}

// Held jointly by the waiting thread and the callback, so an answer that comes after the wait has
// ended still finds a live promise.
struct Connecting {
  std::promise<GDBusConnection*> made;
};

void connected(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<Connecting>> state(static_cast<std::shared_ptr<Connecting>*>(data));
  // A failed attempt gives null, which is passed on like a connection so that the waiter wakes at
  // once.
  GDBusConnection* connection = gio().g_dbus_connection_new_for_address_finish(result, nullptr);
  (*state)->made.set_value(connection);
}

}  // namespace

DesktopBus::DesktopBus(GMainContext* context, DesktopLimits limits)
    : context_(context), loop_(gio().g_main_loop_new(context, FALSE)), limits_(limits) {
  // The thread holds its own references: it may outlive this object (see the destructor).
  thread_ = std::thread([context = gio().g_main_context_ref(context_), loop = gio().g_main_loop_ref(loop_)] {
    // Makes GIO deliver the replies and signals of calls started on this thread to this context.
    gio().g_main_context_push_thread_default(context);
    gio().g_main_loop_run(loop);
    gio().g_main_context_pop_thread_default(context);
    gio().g_main_loop_unref(loop);
    gio().g_main_context_unref(context);
  });
}

DesktopBus::~DesktopBus() {
  // Quit from inside the loop: a quit before the thread has entered the loop
  // would be forgotten.
  GSource* quit = gio().g_idle_source_new();
  gio().g_source_set_callback(
      quit,
      [](gpointer loop) -> gboolean {
        gio().g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      gio().g_main_loop_ref(loop_), [](gpointer loop) { gio().g_main_loop_unref(static_cast<GMainLoop*>(loop)); });
  // The quit keeps idle priority, below that of post(), so tasks already queued run before the
  // loop ends.
  gio().g_source_attach(quit, context_);
  gio().g_source_unref(quit);
  // The last owner may be a task of the bus thread itself: it cannot join itself.
  if (on_bus_thread()) {
    // The thread goes on with its own references until it reaches the quit source.
    thread_.detach();
  } else {
    thread_.join();
  }
  if (connection_) {
    gio().g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    gio().g_object_unref(connection_);
  }
  gio().g_main_loop_unref(loop_);
  gio().g_main_context_unref(context_);
}

void DesktopBus::post(std::function<void()> task) const {
  // Always queued (never run in the caller, as g_main_context_invoke may).
  GSource* source = gio().g_idle_source_new();
  gio().g_source_set_priority(source, G_PRIORITY_DEFAULT);
  gio().g_source_set_callback(source, run_task, new std::function<void()>(std::move(task)), free_task);
  gio().g_source_attach(source, context_);
  gio().g_source_unref(source);
}

// Needs the connection to be made. D-Bus object paths allow only letters, digits and underscores
// between slashes, hence the replaced characters.
std::string DesktopBus::sender_token() const {
  std::string name = gio().g_dbus_connection_get_unique_name(connection_);
  if (!name.empty() && name.front() == ':') name.erase(0, 1);
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

bool is_missing_service(const GError* error) {
  // Codes are numbered separately in each error domain, so the code means nothing until the domain
  // matches.
  if (error == nullptr || error->domain != dbus_error_domain()) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_UNKNOWN_METHOD:
    case G_DBUS_ERROR_UNKNOWN_INTERFACE:
    case G_DBUS_ERROR_UNKNOWN_OBJECT:
      return true;
    default:
      return false;
  }
}

std::string next_token(std::string_view prefix) {
  static std::atomic<unsigned> next = 1;
  return std::string(prefix) + std::to_string(next++);
}

// Not for use on the bus thread, where the wait would block the very loop that has to run the
// work. After a timeout the work stays queued and may still run, so what it captures must outlive
// this call.
core::Result<void> run_on_bus(const DesktopBus& bus, std::function<void()> work) {
  auto done = std::make_shared<std::promise<void>>();
  auto ran = done->get_future();
  bus.post([done, work = std::move(work)] {
    work();
    done->set_value();
  });
  if (ran.wait_for(bus.limits().call) != std::future_status::ready) {
    return core::fail("the session bus did not answer in time");
  }
  return {};
}

std::shared_ptr<DesktopBus> connect_session_bus(const platform::EnvLookup& environment, DesktopLimits limits) {
  const auto address = bus_address(environment);
  if (!address || !load_gio()) return nullptr;
  auto bus = std::make_shared<DesktopBus>(gio().g_main_context_new(), limits);
  // Connect on the bus thread so that a bus that never completes the
  // handshake costs one time limit, not a hung start.
  auto state = std::make_shared<Connecting>();
  auto made = state->made.get_future();
  GCancellable* cancellable = gio().g_cancellable_new();
  bus->post([address = *address, state, cancellable] {
    gio().g_dbus_connection_new_for_address(address.c_str(),
                                            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                            nullptr, cancellable, connected, new std::shared_ptr<Connecting>(state));
  });
  // Connecting happens at start-up on the event loop: a local socket
  // answers at once, so a short limit only cuts off a bus that hangs.
  const auto connect_limit = std::min<std::chrono::milliseconds>(limits.call, std::chrono::seconds(5));
  GDBusConnection* connection = nullptr;
  // The default call limit of 25 s gives a wait of 5 s here; a call limit of 2 s gives 2 s.
  if (made.wait_for(connect_limit) == std::future_status::ready) {
    connection = made.get();
  } else {
    // Cancelling makes a pending attempt finish through connected(), and the second wait gives it
    // time to. The connection stays null on this path, so the caller gets no bus.
    gio().g_cancellable_cancel(cancellable);
    (void)made.wait_for(limits.call);
  }
  gio().g_object_unref(cancellable);
  if (connection == nullptr) return nullptr;
  // With exit-on-close set, GIO would end the whole process when the session bus goes away.
  gio().g_dbus_connection_set_exit_on_close(connection, FALSE);
  bus->connection_ = connection;
  return bus;
}

}  // namespace velmora::desktop_services
