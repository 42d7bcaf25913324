// The receiver's JavaScript face: createBudget, getAdapter, create, send,
// release and close, and the three ways a receiver ends (close, the
// collection of its handle, the environment's teardown).
#include <cstring>
#include <mutex>

#include "pontis/exports.hpp"
#include "pontis/node_values.hpp"
#include "receiver/receiver.hpp"
#include "wire/surface.hpp"

namespace zandel_pontis::node {

namespace {

constexpr std::size_t kEventQueue = 256;

// The Node-API side of one receiver: its two thread-safe functions, the
// pending close and the cleanup hook. Shared by the owner External and the
// completion function's finalize data.
struct NodeReceiver final : EventSink {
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

  void finish_on_main() {
    if (!receiver->listener_done.load(std::memory_order_acquire) || finished) return;
    finished = true;
    receiver->join_listener();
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

napi_value object_property(napi_env env, napi_value object, const char* name, napi_value value) {
  napi_set_named_property(env, object, name, value);
  return object;
}

// Builds the event's object on the JavaScript thread and calls onEvent.
void dispatch(napi_env env, napi_value callback, void*, void* data) {
  std::unique_ptr<Event> event(static_cast<Event*>(data));
  if (!env || !callback) return;
  const bool frame = event->type == "frame";
  const auto now = [] { return std::chrono::steady_clock::now(); };
  if (frame) {
    if (!event->ledger->open.load(std::memory_order_acquire)) return;
    if (now() >= event->deadline) {
      undeliverable(*event, "Pontis frame expired in the JavaScript delivery queue");
      return;
    }
  }
  Napi::Env js(env);
  Napi::Object object = Napi::Object::New(js);
  object.Set("type", event->type);
  if (event->connection_id != 0) object.Set("connectionId", static_cast<double>(event->connection_id));
  if (frame) {
    const Packet& packet = event->packet;
    object.Set("frameId", static_cast<double>(packet.frame_id));
    object.Set("deliveryId", static_cast<double>(event->delivery_id));
    object.Set("width", static_cast<double>(packet.width));
    object.Set("height", static_cast<double>(packet.height));
    object.Set("stride", static_cast<double>(packet.stride));
    object.Set("metadata", std::string(packet_text(packet)));
    object.Set("transport", "shared-texture");
    object.Set("sourceKeyedMutex", event->source_keyed_mutex);
    napi_value buffer = nullptr;
    if (napi_create_buffer_copy(env, 8, &event->resource, nullptr, &buffer) != napi_ok) {
      if (js.IsExceptionPending()) js.GetAndClearPendingException();
      undeliverable(*event, "Cannot allocate pontis handle buffer");
      return;
    }
    object_property(env, object, "handle", buffer);
    if (event->presentation_adapter_id.empty())
      object.Set("presentationAdapterId", js.Null());
    else
      object.Set("presentationAdapterId", event->presentation_adapter_id);
    object.Set("adapterId", event->adapter_id);
    std::lock_guard lock(event->ledger->mutex);
    if (!event->ledger->open.load(std::memory_order_acquire)) return;  // (the event's destructor runs unlocked)
    if (now() >= event->deadline) {
      undeliverable(*event, "Pontis frame expired during JavaScript delivery");
      return;
    }
    if (!event->hand_over_locked()) return;  // given back meanwhile: nothing to hand over
  } else if (event->type == "connected") {
    object.Set("pid", static_cast<double>(event->pid));
  } else if (!event->text.empty() || event->type == "message") {
    object.Set("text", event->text);
  }
  napi_value global = nullptr;
  napi_get_global(env, &global);
  napi_value argument = object;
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
    if (napi_create_threadsafe_function(env, info[2], nullptr, Napi::String::New(env, "Zandel pontis receiver"),
                                        kEventQueue, 2, nullptr, nullptr, nullptr, dispatch,
                                        &node->events) != napi_ok)
      throw Napi::Error::New(env, "Cannot create pontis event dispatcher");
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
    if (node->events) node->abandon_setup(completion_reference);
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
