/*
 * Passes each message sent on a numbered channel straight to its sink, on the sender's thread. The
 * registry's map and the Channel handles share one entry per channel, so a handle found earlier
 * stays usable after close() and learns of it from the entry's flag. A command gets from argument
 * text to a handle through lookup() and find().
 */
#include "shell/channels.hpp"

#include <charconv>

namespace velmora::shell {

struct Channel::Entry {
  std::uint64_t id;
  // Held while delivering, so messages keep their order and close() waits
  // for a delivery in progress.
  std::mutex mutex;
  ChannelSink sink;
  bool closed = false;
};

std::uint64_t Channel::id() const { return entry_->id; }

core::Result<void> Channel::send(const core::Json& message) const {
  std::lock_guard lock(entry_->mutex);
  if (entry_->closed) return core::fail("channel " + std::to_string(entry_->id) + " is closed");
  // Runs under the entry's mutex, which is not recursive, so a sink must not send on or close its
  // own channel.
  entry_->sink(entry_->id, message);
  return {};
}

ChannelRegistry::ChannelRegistry() = default;
ChannelRegistry::~ChannelRegistry() = default;

std::uint64_t ChannelRegistry::open(ChannelSink sink) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  auto entry = std::make_shared<Channel::Entry>();
  entry->id = id;
  entry->sink = std::move(sink);
  open_.emplace(id, std::move(entry));
  return id;
}

void ChannelRegistry::close(std::uint64_t id) {
  std::shared_ptr<Channel::Entry> entry;
  {
    std::lock_guard lock(mutex_);
    const auto found = open_.find(id);
    if (found == open_.end()) return;
    entry = std::move(found->second);
    open_.erase(found);
  }
  // Taken after the registry's lock is released, so waiting for a slow delivery holds up no other
  // channel.
  std::lock_guard lock(entry->mutex);
  entry->closed = true;
  entry->sink = nullptr;
}

core::Result<Channel> ChannelRegistry::find(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  const auto found = open_.find(id);
  if (found == open_.end()) return core::fail("channel " + std::to_string(id) + " is not open");
  return Channel(found->second);
}

core::Result<Channel> ChannelRegistry::lookup(std::string_view argument) const {
  const auto invalid = [&] { return core::fail("`" + std::string(argument) + "` is not a channel"); };
  if (!argument.starts_with(channel_argument_prefix)) return invalid();
  const std::string_view digits = argument.substr(channel_argument_prefix.size());
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // from_chars stops at the first non-digit: "12x" yields 12 but leaves end before the x, so it is
  // refused, as is a number too large for 64 bits.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return invalid();
  return find(id);
}

std::string ChannelRegistry::argument_for(std::uint64_t id) {
  return std::string(channel_argument_prefix) + std::to_string(id);
}

}  // namespace velmora::shell
