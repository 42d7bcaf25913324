/*
 * Holds one strong reference per live connection, keyed by address, under the mutex that post also
 * takes. An entry leaves by eviction, remove or shut, and each moves the reference out before
 * erasing it, so no connection is destroyed under the lock. Once shut, add refuses.
 */
#include "shell/bridge/connection_registry.hpp"

namespace velmora::shell::bridge {

bool ConnectionRegistry::add(std::shared_ptr<Connection> connection, bool proven) {
  std::shared_ptr<Connection> evicted;  // closed after the lock
  {
    std::lock_guard lock(mutex_);
    if (shut_) return false;
    if (live_.size() >= capacity_) {
      auto oldest = live_.end();
      for (auto it = live_.begin(); it != live_.end(); ++it) {
        // With orders 4 (proven), 5 and 7 in a full map, 5 is chosen.
        if (!it->second.proven && (oldest == live_.end() || it->second.order < oldest->second.order)) oldest = it;
      }
      if (oldest == live_.end()) return false;
      evicted = std::move(oldest->second.connection);
      live_.erase(oldest);
    }
    // Taken before the move below empties the pointer.
    const Connection* key = connection.get();
    live_.emplace(key, Entry{std::move(connection), next_order_++, proven});
  }
  if (evicted) evicted->evict();
  return true;
}

void ConnectionRegistry::mark_proven(const Connection* connection) {
  std::lock_guard lock(mutex_);
  if (auto found = live_.find(connection); found != live_.end()) found->second.proven = true;
}

void ConnectionRegistry::remove(const Connection* connection) {
  std::shared_ptr<Connection> last;  // released after the lock: its destructor may take time
  {
    std::lock_guard lock(mutex_);
    auto found = live_.find(connection);
    // Normal for an evicted connection, whose own end still calls remove.
    if (found == live_.end()) return;
    last = std::move(found->second.connection);
    live_.erase(found);
  }
}

std::size_t ConnectionRegistry::size() const {
  std::lock_guard lock(mutex_);
  return live_.size();
}

std::vector<std::shared_ptr<Connection>> ConnectionRegistry::shut() {
  std::lock_guard lock(mutex_);
  shut_ = true;
  std::vector<std::shared_ptr<Connection>> out;
  // Reserved first, so the moves below cannot fail halfway; a second shut returns an empty list.
  out.reserve(live_.size());
  for (auto& [key, entry] : live_) out.push_back(std::move(entry.connection));
  live_.clear();
  return out;
}

}  // namespace velmora::shell::bridge
