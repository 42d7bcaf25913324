#include "shell/events.hpp"

#include <algorithm>
#include <vector>

namespace velmora::shell {

core::Result<void> check_event_name(std::string_view event) {
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  };
  if (event.empty() || !std::all_of(event.begin(), event.end(), allowed)) {
    return core::fail("only alphanumeric, '-', '/', ':', '_' permitted for event names");
  }
  return {};
}

Subscription EventHub::subscribe(std::string window_label, EventSink sink) {
  return add(std::move(window_label), std::move(sink));
}

Subscription EventHub::subscribe_all(EventSink sink) { return add(std::nullopt, std::move(sink)); }

Subscription EventHub::add(std::optional<std::string> label, EventSink sink) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  subscribers_.emplace(id, std::make_shared<Subscriber>(Subscriber{std::move(label), std::move(sink)}));
  return Subscription([this, id] {
    std::lock_guard inner(mutex_);
    const auto found = subscribers_.find(id);
    if (found == subscribers_.end()) return;
    found->second->active = false;
    subscribers_.erase(found);
  });
}

core::Result<void> EventHub::emit(std::string_view event, core::Json payload) {
  if (auto fault = failures_.check("emit"); !fault) return fault;
  return deliver(EmittedEvent{std::nullopt, std::string(event), std::move(payload)});
}

core::Result<void> EventHub::emit_to(std::string_view window_label, std::string_view event, core::Json payload) {
  if (auto fault = failures_.check("emit_to", window_label); !fault) return fault;
  return deliver(EmittedEvent{std::string(window_label), std::string(event), std::move(payload)});
}

core::Result<void> EventHub::deliver(EmittedEvent event) {
  if (auto valid = check_event_name(event.event); !valid) return valid;
  std::lock_guard lock(mutex_);
  // A sink may subscribe or unsubscribe while we deliver; walk a snapshot.
  std::vector<std::shared_ptr<Subscriber>> snapshot;
  snapshot.reserve(subscribers_.size());
  for (const auto& [id, subscriber] : subscribers_) snapshot.push_back(subscriber);
  for (const auto& subscriber : snapshot) {
    const bool wanted = !subscriber->label || !event.target || *subscriber->label == *event.target;
    if (subscriber->active && wanted) subscriber->sink(event);
  }
  return {};
}

}  // namespace velmora::shell
