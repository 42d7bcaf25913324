// The receiver's JavaScript face: createBudget, getAdapter, create, send,
// release and close, and the three ways a receiver ends (close, the
// collection of its handle, the environment's teardown). The JavaScript
// thread reads each admitted producer's socket itself, through a poll on its
// libuv loop, and calls onEvent straight from there: a frame costs that
// thread one wake-up, with no hand-over from a reading thread.
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "pontis/exports.hpp"
#include "pontis/node_values.hpp"
#include "receiver/receiver.hpp"
#include "wire/surface.hpp"

namespace zandel_pontis::node {

namespace {

constexpr std::size_t kEventQueue = 256;

struct NodeReceiver;

// A poll on the loop for one connection's socket (a duplicate descriptor of
// its own), from its "connected" event until reading ends.
struct Watch {
  uv_poll_t handle{};
  int fd = -1;
  std::weak_ptr<Connection> connection;
  std::shared_ptr<NodeReceiver> node;  // kept until the handle is closed
};

napi_value event_object(napi_env env, Event& event);

// The Node-API side of one receiver: its two thread-safe functions, the
// pending close and the cleanup hook. Shared by the owner External and the
// completion function's finalize data.
struct NodeReceiver final : EventSink, std::enable_shared_from_this<NodeReceiver> {
  std::shared_ptr<Receiver> receiver;
  napi_env env = nullptr;
  napi_async_cleanup_hook_handle cleanup_hook = nullptr;
  napi_threadsafe_function events = nullptr;
  napi_threadsafe_function completion = nullptr;
  bool env_closing = false;
  bool finished = false;
  bool main_reference_released = false;
  bool close_requested = false;
  napi_deferred close_deferred = nullptr;
  napi_ref close_reference = nullptr;
  // onEvent and the async context it is called in from the loop's polls.
  napi_ref callback = nullptr;
  napi_async_context async_context = nullptr;
  std::vector<Watch*> watches;  // open polls (JavaScript thread only)

  QueueStatus queue(Event* event) override {
    switch (napi_call_threadsafe_function(events, event, napi_tsfn_nonblocking)) {
      case napi_ok: return QueueStatus::queued;
      case napi_queue_full: return QueueStatus::full;
      case napi_closing: return QueueStatus::closing;
      default: return QueueStatus::failed;
    }
  }
  void release_listener_side() override { napi_release_threadsafe_function(events, napi_tsfn_release); }
  void listener_done() override { napi_call_threadsafe_function(completion, nullptr, napi_tsfn_nonblocking); }
  bool reads_connections() const override { return true; }

  // During a poll's read: onEvent is called now, as a native callback (its
  // microtasks run after it; what it throws is uncaught, as from the
  // thread-safe function).
  void dispatch_here(Event* raw) override {
    std::unique_ptr<Event> event(raw);
    if (env_closing || !callback) return;
    napi_handle_scope scope = nullptr;
    if (napi_open_handle_scope(env, &scope) != napi_ok) return;
    try {
      napi_value function = nullptr;
      napi_value global = nullptr;
      napi_value argument = event_object(env, *event);
      if (argument && napi_get_reference_value(env, callback, &function) == napi_ok && function &&
          napi_get_global(env, &global) == napi_ok &&
          napi_make_callback(env, async_context, global, function, 1, &argument, nullptr) == napi_pending_exception) {
        napi_value error = nullptr;
        if (napi_get_and_clear_last_exception(env, &error) == napi_ok) napi_fatal_exception(env, error);
      }
    } catch (const Napi::Error& failure) {
      napi_fatal_exception(env, failure.Value());
    }
    napi_close_handle_scope(env, scope);
  }

  // Starts reading `weak` on this thread's loop. A connection that cannot
  // be watched is failed: nothing else would read it.
  void watch(const std::weak_ptr<Connection>& weak) {
    auto connection = weak.lock();
    if (!connection || env_closing) return;
    uv_loop_t* loop = nullptr;
    const int fd = connection->watch_descriptor();
    if (fd < 0) return;  // it has stopped already
    auto* watch = new Watch{{}, fd, connection, shared_from_this()};
    if (napi_get_uv_event_loop(env, &loop) != napi_ok || !loop || uv_poll_init(loop, &watch->handle, fd) != 0) {
      ::close(fd);
      delete watch;
      connection->fail_connection("Cannot watch pontis producer connection");
      return;
    }
    watch->handle.data = watch;
    watches.push_back(watch);
    // The receiver's thread-safe functions decide whether it keeps the loop alive.
    uv_unref(reinterpret_cast<uv_handle_t*>(&watch->handle));
    if (uv_poll_start(&watch->handle, UV_READABLE | UV_DISCONNECT, readable) != 0) {
      unwatch(watch);
      connection->fail_connection("Cannot watch pontis producer connection");
    }
  }

  // An error on the socket is not the end of what the producer sent: a
  // producer that closes with packets of ours unread leaves a reset error
  // in front of its last packets. The error stops the poll; the read takes
  // it and what follows, and the poll starts again while the connection goes on.
  static void readable(uv_poll_t* handle, int status, int) {
    auto* watch = static_cast<Watch*>(handle->data);
    auto connection = watch->connection.lock();
    if (connection && connection->read_ready()) {
      if (status >= 0 || uv_poll_start(handle, UV_READABLE | UV_DISCONNECT, readable) == 0) return;
      connection->fail_connection("Cannot watch pontis producer connection");
    }
    watch->node->unwatch(watch);
  }

  void unwatch(Watch* watch) {
    std::erase(watches, watch);
    uv_poll_stop(&watch->handle);
    uv_close(reinterpret_cast<uv_handle_t*>(&watch->handle), [](uv_handle_t* handle) {
      auto* closed = static_cast<Watch*>(handle->data);
      ::close(closed->fd);
      delete closed;
    });
  }

  void unwatch_all() {
    while (!watches.empty()) unwatch(watches.back());
  }

  void release_main_side(napi_threadsafe_function_release_mode mode) {
    if (main_reference_released || !events) return;
    main_reference_released = true;
    napi_release_threadsafe_function(events, mode);
  }

  void settle_close() {
    if (!close_deferred) return;
    if (!env_closing) resolve_in_scope(env, close_deferred);
    napi_delete_reference(env, close_reference);
    close_deferred = nullptr;
    close_reference = nullptr;
  }

  // The callback's reference and context (once, on the JavaScript thread).
  void drop_callback() {
    if (callback) napi_delete_reference(env, callback);
    if (async_context) napi_async_destroy(env, async_context);
    callback = nullptr;
    async_context = nullptr;
  }

  void finish_on_main() {
    if (!receiver->listener_done.load(std::memory_order_acquire) || finished) return;
    finished = true;
    receiver->join_listener();
    drop_callback();
    settle_close();
    release_main_side(napi_tsfn_release);
    napi_release_threadsafe_function(completion, napi_tsfn_release);
  }

  // Setup failed after the event function existed.
  void abandon_setup(std::shared_ptr<NodeReceiver>* completion_reference) {
    receiver->stop();
    receiver->listener_done.store(true, std::memory_order_release);
    env_closing = true;
    finished = true;
    drop_callback();
    if (events) {
      receiver->close_events();
      release_main_side(napi_tsfn_abort);
    }
    if (completion)
      napi_release_threadsafe_function(completion, napi_tsfn_abort);
    else
      delete completion_reference;
  }
};

// Throws the error of a failed Node-API call, as node-addon-api's own calls do.
void check(napi_env env, napi_status status) {
  if (status != napi_ok) throw Napi::Error::New(env);
}

// A frame's object is made by a JavaScript function of the environment's
// own, compiled once from this text and kept (the module's instance data,
// made on first use; Node-API 8 keeps references to objects only). Its
// object literal gives every frame's object its final shape at once:
// defining its 13 named properties one by one from C++ made and looked up
// each key in V8's string table and took a map transition per property, a
// fifth of the JavaScript thread's time per frame. The handle Buffer is made
// there too, from Node's pool of small Buffers with the byte stores the
// compiler inlines: a Buffer made from C++ (napi_create_buffer_copy) is a
// backing store of its own, an ArrayBuffer, a typed array and a prototype
// change each frame, about as much as the rest of the object. The maker
// keeps the allocator it found when compiled, so a page's own Buffer cannot
// stand in.
constexpr std::string_view kFrameMaker = R"(((allocUnsafe) => function frame(connectionId, frameId, deliveryId, width,
    height, stride, metadata, sourceKeyedMutex, handleLow, handleHigh, presentationAdapterId, adapterId) {
  const handle = allocUnsafe(8);
  handle[0] = handleLow; handle[1] = handleLow >>> 8; handle[2] = handleLow >>> 16; handle[3] = handleLow >>> 24;
  handle[4] = handleHigh; handle[5] = handleHigh >>> 8; handle[6] = handleHigh >>> 16; handle[7] = handleHigh >>> 24;
  return { type: 'frame', connectionId, frameId, deliveryId, width, height, stride, metadata,
           transport: 'shared-texture', sourceKeyedMutex, handle, presentationAdapterId, adapterId };
})(Buffer.allocUnsafe))";
constexpr std::size_t kFrameMakerArguments = 12;

void forget_reference(napi_env env, void* reference, void*) {
  napi_delete_reference(env, static_cast<napi_ref>(reference));
}

// This environment's maker of frame objects; throws when it cannot be made.
napi_value frame_maker(napi_env env) {
  void* data = nullptr;
  check(env, napi_get_instance_data(env, &data));
  napi_value maker = nullptr;
  if (data) {
    check(env, napi_get_reference_value(env, static_cast<napi_ref>(data), &maker));
    return maker;
  }
  napi_value source = nullptr;
  check(env, napi_create_string_latin1(env, kFrameMaker.data(), kFrameMaker.size(), &source));
  check(env, napi_run_script(env, source, &maker));
  napi_ref reference = nullptr;
  check(env, napi_create_reference(env, maker, 1, &reference));
  if (napi_set_instance_data(env, reference, forget_reference, nullptr) != napi_ok) {
    napi_delete_reference(env, reference);
    throw Napi::Error::New(env);
  }
  return maker;
}

napi_value js_number(napi_env env, double value) {
  napi_value result = nullptr;
  check(env, napi_create_double(env, value, &result));
  return result;
}

napi_value js_uint32(napi_env env, std::uint32_t value) {
  napi_value result = nullptr;
  check(env, napi_create_uint32(env, value, &result));
  return result;
}

napi_value js_string(napi_env env, std::string_view text) {
  napi_value result = nullptr;
  check(env, napi_create_string_utf8(env, text.data(), text.size(), &result));
  return result;
}

// A frame event's object, or nullptr when the frame is not to be delivered
// (given back meanwhile, expired, or its handle Buffer cannot be made).
napi_value frame_object(napi_env env, Event& event) {
  const auto now = [] { return std::chrono::steady_clock::now(); };
  if (!event.ledger->open.load(std::memory_order_acquire)) return nullptr;
  if (now() >= event.deadline) {
    undeliverable(event, "Pontis frame expired in the JavaScript delivery queue");
    return nullptr;
  }
  const Packet& packet = event.packet();
  napi_value keyed = nullptr, presentation = nullptr, undefined = nullptr;
  check(env, napi_get_boolean(env, event.source_keyed_mutex, &keyed));
  if (event.presentation_adapter_id.empty())
    check(env, napi_get_null(env, &presentation));
  else
    presentation = js_string(env, event.presentation_adapter_id);
  // A delivered frame's connection id is always set (Connection::deliver_frame).
  const napi_value arguments[kFrameMakerArguments] = {js_number(env, static_cast<double>(event.connection_id)),
                                                      js_number(env, static_cast<double>(packet.frame_id)),
                                                      js_number(env, static_cast<double>(event.delivery_id)),
                                                      js_number(env, packet.width),
                                                      js_number(env, packet.height),
                                                      js_number(env, packet.stride),
                                                      js_string(env, packet_text(packet)),
                                                      keyed,
                                                      js_uint32(env, static_cast<std::uint32_t>(event.resource)),
                                                      js_uint32(env, static_cast<std::uint32_t>(event.resource >> 32)),
                                                      presentation,
                                                      js_string(env, event.adapter_id)};
  napi_value object = nullptr;
  check(env, napi_get_undefined(env, &undefined));
  // What the maker can fail at is making the handle Buffer (the object
  // literal beside it only when that failed first).
  if (napi_call_function(env, undefined, frame_maker(env), kFrameMakerArguments, arguments, &object) != napi_ok) {
    Napi::Env js(env);
    if (js.IsExceptionPending()) js.GetAndClearPendingException();
    undeliverable(event, "Cannot allocate pontis handle buffer");
    return nullptr;
  }
  std::lock_guard lock(event.ledger->mutex);
  if (!event.ledger->open.load(std::memory_order_acquire)) return nullptr;  // (the event's destructor runs unlocked)
  if (now() >= event.deadline) {
    undeliverable(event, "Pontis frame expired during JavaScript delivery");
    return nullptr;
  }
  if (!event.hand_over_locked()) return nullptr;  // given back meanwhile: nothing to hand over
  return object;
}

// The event's object for onEvent, built on the JavaScript thread; nullptr
// when the event is not to be delivered (a frame given back meanwhile, or
// expired: then its connection fails).
napi_value event_object(napi_env env, Event& event) {
  if (event.type == "frame") return frame_object(env, event);
  Napi::Env js(env);
  Napi::Object object = Napi::Object::New(js);
  object.Set("type", event.type);
  if (event.connection_id != 0) object.Set("connectionId", static_cast<double>(event.connection_id));
  if (event.type == "connected")
    object.Set("pid", static_cast<double>(event.pid));
  else if (!event.text.empty() || event.type == "message")
    object.Set("text", event.text);
  return object;
}

// The thread-safe function's call: builds the event's object and calls
// onEvent. A "connected" event starts the poll that reads its connection,
// so the connection's frames follow it.
void dispatch(napi_env env, napi_value callback, void* context, void* data) {
  std::unique_ptr<Event> event(static_cast<Event*>(data));
  if (!env || !callback) return;
  if (event->type == "connected") static_cast<NodeReceiver*>(context)->watch(event->connection);
  // Called from the event loop, not from JavaScript: a failed Node-API call
  // (the environment shutting down) must not unwind into libuv. The event
  // is then dropped, and its destructor gives a frame back.
  napi_value argument = nullptr;
  try {
    argument = event_object(env, *event);
  } catch (const Napi::Error&) {
    Napi::Env js(env);
    if (js.IsExceptionPending()) js.GetAndClearPendingException();
    return;
  }
  if (!argument) return;
  napi_value global = nullptr;
  napi_get_global(env, &global);
  napi_call_function(env, global, callback, 1, &argument, nullptr);
}

void completion_call(napi_env, napi_value, void* context, void*) {
  static_cast<NodeReceiver*>(context)->finish_on_main();
}

void done_finalized(napi_env, void* data, void*) {
  auto* reference = static_cast<std::shared_ptr<NodeReceiver>*>(data);
  if ((*reference)->cleanup_hook) napi_remove_async_cleanup_hook((*reference)->cleanup_hook);
  delete reference;
}

void cleanup_hook(napi_async_cleanup_hook_handle, void* data) {
  auto* node = static_cast<NodeReceiver*>(data);
  node->env_closing = true;
  node->receiver->stop();
  node->receiver->close_events();
  node->release_main_side(napi_tsfn_abort);
  node->receiver->join_listener();
  node->unwatch_all();
  node->finish_on_main();
}

void owner_finalizer(napi_env, void* data, void*) {
  auto* reference = static_cast<std::shared_ptr<NodeReceiver>*>(data);
  NodeReceiver& node = **reference;
  node.receiver->stop();
  node.receiver->close_events();
  node.release_main_side(napi_tsfn_abort);
  delete reference;
}

std::shared_ptr<NodeReceiver> receiver_argument(const Napi::Value& value) {
  auto* reference = tagged<NodeReceiver>(value, receiver_tag);
  if (!reference) throw Napi::TypeError::New(value.Env(), "Invalid native receiver");
  return *reference;
}

Napi::Value create_budget(const Napi::CallbackInfo& info) {
  std::uint64_t bytes = 0;
  if (info.Length() != 1 || !positive_integer(info[0], kMaxSafe, bytes))
    throw Napi::Error::New(info.Env(), "Invalid shared pontis byte budget");
  return make_external(info.Env(), std::make_shared<Budget>(bytes), budget_tag, drop_reference<Budget>,
                       "Cannot create shared pontis byte budget");
}

Napi::Value get_adapter(const Napi::CallbackInfo& info) {
  if (info.Length() != 1 || !info[0].IsBuffer() || info[0].As<Napi::Buffer<std::uint8_t>>().Length() != 8)
    throw Napi::Error::New(info.Env(), "Expected an eight-byte native texture handle");
  std::uint64_t handle = 0;
  std::memcpy(&handle, info[0].As<Napi::Buffer<std::uint8_t>>().Data(), 8);
  return Napi::String::New(info.Env(), resource_adapter(handle));
}

Napi::Value create(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const auto invalid = [&] { return Napi::Error::New(env, "Invalid native receiver options"); };
  if (info.Length() != 7 || !info[6].IsBoolean()) throw invalid();
  std::uint64_t frame_limit = 0, channel_bytes = 0, lifetime = 0;
  if (!positive_integer(info[0], 1024, frame_limit) || !positive_integer(info[1], kMaxSafe, channel_bytes) ||
      !positive_integer(info[5], 4294967295.0, lifetime) || !info[4].IsString())
    throw invalid();
  const std::string adapter = info[4].As<Napi::String>().Utf8Value();
  if (adapter.size() > 30 || !info[2].IsFunction()) throw invalid();

  ReceiverOptions options;
  options.frame_limit = static_cast<std::uint32_t>(frame_limit);
  options.channel_bytes = channel_bytes;
  options.frame_lifetime_ms = static_cast<std::uint32_t>(lifetime);
  options.presentation_adapter = adapter;
  options.relay_latest_only = info[6].As<Napi::Boolean>().Value();
  auto* budget = tagged<Budget>(info[3], budget_tag);
  if (!budget || !*budget) throw Napi::Error::New(env, "Invalid pontis budget");
  if ((*budget)->total() < channel_bytes) throw Napi::Error::New(env, "Channel budget exceeds shared pontis budget");

  auto node = std::make_shared<NodeReceiver>();
  node->env = env;
  std::shared_ptr<NodeReceiver>* completion_reference = nullptr;
  try {
    node->receiver = std::make_shared<Receiver>(std::move(options), *budget);
    node->receiver->open_endpoint();
    const std::string tx = node->receiver->tx();
    const Napi::String name = Napi::String::New(env, "Zandel pontis receiver");
    // The event function keeps the receiver's Node side alive for its calls (their context).
    auto* events_reference = new std::shared_ptr<NodeReceiver>(node);
    if (napi_create_reference(env, info[2], 1, &node->callback) != napi_ok ||
        napi_async_init(env, nullptr, name, &node->async_context) != napi_ok ||
        napi_create_threadsafe_function(env, info[2], nullptr, name, kEventQueue, 2, events_reference,
                                        drop_reference<NodeReceiver>, node.get(), dispatch,
                                        &node->events) != napi_ok) {
      delete events_reference;
      node->drop_callback();
      throw Napi::Error::New(env, "Cannot create pontis event dispatcher");
    }
    completion_reference = new std::shared_ptr<NodeReceiver>(node);
    if (napi_create_threadsafe_function(env, nullptr, nullptr,
                                        Napi::String::New(env, "Zandel pontis receiver completion"), 0, 1,
                                        completion_reference, done_finalized, node.get(), completion_call,
                                        &node->completion) != napi_ok) {
      node->abandon_setup(completion_reference);
      completion_reference = nullptr;
      throw Napi::Error::New(env, "Cannot create native receiver completion handle");
    }
    completion_reference = nullptr;  // the completion function owns it now
    if (napi_add_async_cleanup_hook(env, cleanup_hook, node.get(), &node->cleanup_hook) != napi_ok) {
      node->cleanup_hook = nullptr;
      node->abandon_setup(nullptr);
      throw Napi::Error::New(env, "Cannot register native receiver cleanup");
    }
    Napi::Value owner;
    try {
      owner = make_external(env, node, receiver_tag, owner_finalizer, "Cannot create native receiver owner");
    } catch (...) {
      node->abandon_setup(nullptr);
      throw;
    }
    Napi::Object result = Napi::Object::New(env);
    result.Set("native", owner);
    result.Set("tx", tx);
    node->receiver->start_listening(node.get());
    return result;
  } catch (const Napi::Error&) {
    throw;
  } catch (const std::exception& failure) {
    if (node->events)
      node->abandon_setup(completion_reference);
    else
      node->drop_callback();
    throw Napi::Error::New(env, failure.what());
  }
}

Napi::Value send(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() != 3) throw Napi::Error::New(env, "Expected receiver, connection ID and control JSON");
  auto node = receiver_argument(info[0]);
  std::uint64_t connection_id = 0;
  if (!positive_integer(info[1], kMaxSafe, connection_id)) throw Napi::Error::New(env, "Invalid pontis connection ID");
  Packet control = blank_packet(PacketType::control);
  if (!info[2].IsString() || !set_text(control, info[2].As<Napi::String>().Utf8Value()))
    throw Napi::Error::New(env, "Control message exceeds pontis limit");
  if (!node->receiver->send_control(connection_id, control))
    throw Napi::Error::New(env, "Pontis connection is not active");
  return env.Undefined();
}

Napi::Value release(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() != 2) throw Napi::Error::New(env, "Expected receiver and delivery ID");
  auto node = receiver_argument(info[0]);
  std::uint64_t delivery_id = 0;
  if (!positive_integer(info[1], kMaxSafe, delivery_id)) throw Napi::Error::New(env, "Invalid delivery ID");
  return Napi::Boolean::New(env, node->receiver->release_frame(delivery_id));
}

Napi::Value close(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() != 1) throw Napi::Error::New(env, "Expected receiver");
  auto node = receiver_argument(info[0]);
  if (node->close_requested) throw Napi::Error::New(env, "Native receiver close already requested");
  napi_value promise = nullptr;
  if (napi_create_promise(env, &node->close_deferred, &promise) != napi_ok ||
      napi_create_reference(env, info[0], 1, &node->close_reference) != napi_ok)
    throw Napi::Error::New(env, "Cannot retain native receiver close operation");
  node->close_requested = true;
  node->receiver->stop();
  if (node->finished)
    node->settle_close();
  else
    node->finish_on_main();
  return Napi::Value(env, promise);
}

}  // namespace

void register_receiver(Napi::Env env, Napi::Object exports) {
  exports.DefineProperties({
      Napi::PropertyDescriptor::Function(env, exports, "createBudget", create_budget),
      Napi::PropertyDescriptor::Function(env, exports, "getAdapter", get_adapter),
      Napi::PropertyDescriptor::Function(env, exports, "create", create),
      Napi::PropertyDescriptor::Function(env, exports, "send", send),
      Napi::PropertyDescriptor::Function(env, exports, "release", release),
      Napi::PropertyDescriptor::Function(env, exports, "close", close),
  });
}

}  // namespace zandel_pontis::node
