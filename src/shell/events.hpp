#pragma once
// Events from the native side to pages: to every window, or to the windows
// with one label. Every subscriber sees events in the order they were emitted.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "shell/failure_injector.hpp"
#include "shell/subscription.hpp"

namespace velmora::shell {

struct EmittedEvent {
  std::optional<std::string> target;  // the window label for emit_to; empty for every window
  std::string event;
  core::Json payload;
};

using EventSink = std::function<void(const EmittedEvent&)>;

class EventHub {
 public:
  // Events for the window `window_label`: those emitted to every window and
  // those emitted to that label.
  Subscription subscribe(std::string window_label, EventSink sink);
  // Every event, whatever its target (a recording sink in tests).
  Subscription subscribe_all(EventSink sink);

  core::Result<void> emit(std::string_view event, core::Json payload);
  core::Result<void> emit_to(std::string_view window_label, std::string_view event, core::Json payload);

  // Operation names "emit" and "emit_to" (with the target label).
  FailureInjector& failures() { return failures_; }

 private:
  struct Subscriber {
    std::optional<std::string> label;  // empty: every event
    EventSink sink;
    bool active = true;
  };
  Subscription add(std::optional<std::string> label, EventSink sink);
  core::Result<void> deliver(EmittedEvent event);

  // One lock for subscribing, unsubscribing and delivering: deliveries never
  // interleave, and a sink is never called after its unsubscription returned.
  // Recursive so that a sink may emit or unsubscribe.
  std::recursive_mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Subscriber>> subscribers_;
  FailureInjector failures_;
};

// Event names may use letters, digits, '-', '/', ':' and '_'.
core::Result<void> check_event_name(std::string_view event);

}  // namespace velmora::shell
