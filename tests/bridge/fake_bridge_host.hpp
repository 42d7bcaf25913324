#pragma once
// A BridgeHost for tests: it answers calls through a rule the test sets (or
// holds them for the test to answer later), records what reached it, and
// emits events and channel messages when the test says so.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/bridge/bridge_host.hpp"

namespace velmora::test {

class FakeBridgeHost final : public shell::BridgeHost {
 public:
  using Sink = std::function<void(const shell::PageMessage&)>;
  // Answers a call on the spot; the call is kept as `calls_seen` either way.
  using Rule = std::function<void(shell::IncomingCall&)>;

  explicit FakeBridgeHost(const context::FrontendAssetTable& assets) : assets_(assets) {}

  // Without a rule, calls are held until the test takes them.
  void answer_with(Rule rule) {
    std::lock_guard lock(mutex_);
    rule_ = std::move(rule);
  }

  // Called with each new subscriber, under the host's lock: what it sends
  // through the sink is the first thing the page receives.
  void greet_subscribers(std::function<void(const std::string& window, const Sink& sink)> greet) {
    std::lock_guard lock(mutex_);
    greet_ = std::move(greet);
  }

  const context::FrontendAssetTable& frontend_assets() const override { return assets_; }

  void dispatch(shell::IncomingCall&& call) override {
    std::unique_lock lock(mutex_);
    Rule rule = rule_;
    seen_.push_back(Seen{call.command, call.webview, call.payload, call.headers});
    if (!rule) {
      held_.push_back(std::move(call));
      changed_.notify_all();
      return;
    }
    lock.unlock();
    rule(call);
  }

  // Work the bridge hands aside (a large body's parse) is held for the test
  // to run (take_aside) once this is set; else it runs at once, here.
  void hold_aside() {
    std::lock_guard lock(mutex_);
    hold_aside_ = true;
  }

  void run_aside(shell::Task work) override {
    std::unique_lock lock(mutex_);
    if (!hold_aside_) {
      lock.unlock();
      work();
      return;
    }
    aside_.push_back(std::move(work));
    changed_.notify_all();
  }

  // The next work handed aside; waits for it (bounded).
  std::optional<shell::Task> take_aside() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kPatience, [&] { return !aside_.empty(); })) return std::nullopt;
    shell::Task work = std::move(aside_.front());
    aside_.pop_front();
    return work;
  }

  // The next held call; waits for it to arrive (bounded, so a broken bridge
  // fails the test instead of hanging it).
  std::optional<shell::IncomingCall> take_call() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kPatience, [&] { return !held_.empty(); })) return std::nullopt;
    shell::IncomingCall call = std::move(held_.front());
    held_.pop_front();
    return call;
  }

  struct Seen {
    std::string command;
    shell::WebViewRef webview;
    shell::Payload payload;
    shell::Headers headers;
  };
  std::vector<Seen> calls_seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  shell::Subscription subscribe_events(std::string window_label, Sink sink) override {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    const Subscriber& added = subscribers_.emplace(id, Subscriber{std::move(window_label), std::move(sink)}).first->second;
    if (greet_) greet_(added.window, added.sink);
    changed_.notify_all();
    return shell::Subscription([this, id] {
      std::lock_guard inner(mutex_);
      subscribers_.erase(id);
      changed_.notify_all();
    });
  }

  // Emits to the subscribers of `window`, or of every window when nullopt.
  void emit(std::optional<std::string> window, std::string name, core::Json payload) {
    std::lock_guard lock(mutex_);
    shell::PageMessage message;
    message.kind = shell::PageMessage::Kind::Event;
    message.event = std::move(name);
    message.payload = std::move(payload);
    for (auto& [id, subscriber] : subscribers_) {
      if (!window || subscriber.window == *window) subscriber.sink(message);
    }
  }

  std::size_t subscriber_count() const {
    std::lock_guard lock(mutex_);
    return subscribers_.size();
  }

  // Waits until exactly `count` subscribers are there.
  bool wait_for_subscribers(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return subscribers_.size() == count; });
  }

  std::uint64_t open_channel(Sink sink) override {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    channels_.emplace(id, std::move(sink));
    return id;
  }

  void send_on_channel(std::uint64_t id, core::Json message) {
    std::lock_guard lock(mutex_);
    auto found = channels_.find(id);
    if (found == channels_.end()) return;
    shell::PageMessage page_message;
    page_message.kind = shell::PageMessage::Kind::Channel;
    page_message.channel = id;
    page_message.payload = std::move(message);
    found->second(page_message);
  }

  core::Result<void> page_message(const std::string& window_label, core::Json message) override {
    std::lock_guard lock(mutex_);
    if (window_label == "refusing") return core::fail("no handler for this window");
    page_messages_.push_back(window_label + " " + message.dump());
    return {};
  }

  std::vector<std::string> page_messages() const {
    std::lock_guard lock(mutex_);
    return page_messages_;
  }

  void close_channel(std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    channels_.erase(id);
    changed_.notify_all();
  }

  std::size_t open_channel_count() const {
    std::lock_guard lock(mutex_);
    return channels_.size();
  }

  bool wait_for_open_channels(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return channels_.size() == count; });
  }

 private:
  static constexpr auto kPatience = std::chrono::seconds(20);

  struct Subscriber {
    std::string window;
    Sink sink;
  };

  const context::FrontendAssetTable& assets_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> page_messages_;
  Rule rule_;
  std::function<void(const std::string&, const Sink&)> greet_;
  std::vector<Seen> seen_;
  std::deque<shell::IncomingCall> held_;
  bool hold_aside_ = false;
  std::deque<shell::Task> aside_;
  std::map<std::uint64_t, Subscriber> subscribers_;
  std::map<std::uint64_t, Sink> channels_;
  std::uint64_t next_id_ = 1;
};

// Rules for the common cases.
inline void resolve_call(shell::IncomingCall& call, core::Json value) { call.answer(true, std::move(value)); }
inline void reject_call(shell::IncomingCall& call, std::string text) { call.answer(false, core::Json(std::move(text))); }

}  // namespace velmora::test
