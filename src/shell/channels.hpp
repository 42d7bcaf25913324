#pragma once
// Channels carry a stream of messages from a running command back to the page
// that called it. The page opens the channel and passes it to the command as
// the string "__CHANNEL__:<id>"; the command looks it up and sends on it.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::shell {

inline constexpr std::string_view channel_argument_prefix = "__CHANNEL__:";

// Receives the messages of one channel: its id and the message.
using ChannelSink = std::function<void(std::uint64_t id, const core::Json& message)>;

class Channel {
 public:
  std::uint64_t id() const;
  // Delivers `message` to the channel's sink; messages from one sender arrive
  // in the order sent. Fails once the channel is closed.
  core::Result<void> send(const core::Json& message) const;

 private:
  friend class ChannelRegistry;
  struct Entry;
  explicit Channel(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
  std::shared_ptr<Entry> entry_;
};

class ChannelRegistry {
 public:
  ChannelRegistry();
  ~ChannelRegistry();

  std::uint64_t open(ChannelSink sink);
  // No message is delivered once close() has returned.
  void close(std::uint64_t id);

  core::Result<Channel> find(std::uint64_t id) const;
  // Resolves a command argument of the form "__CHANNEL__:<id>".
  core::Result<Channel> lookup(std::string_view argument) const;

  static std::string argument_for(std::uint64_t id);

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::unordered_map<std::uint64_t, std::shared_ptr<Channel::Entry>> open_;
};

}  // namespace velmora::shell
