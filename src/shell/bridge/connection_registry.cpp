#include "shell/bridge/connection_registry.hpp"

namespace velmora::shell::bridge {

bool ConnectionRegistry::add(std::shared_ptr<Connection> connection) {
  std::lock_guard lock(mutex_);
  if (shut_ || live_.size() >= capacity_) return false;
  const Connection* key = connection.get();
  live_.emplace(key, std::move(connection));
  return true;
}

void ConnectionRegistry::remove(const Connection* connection) {
  std::shared_ptr<Connection> last;  // released after the lock: its destructor may take time
  {
    std::lock_guard lock(mutex_);
    auto found = live_.find(connection);
    if (found == live_.end()) return;
    last = std::move(found->second);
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
  out.reserve(live_.size());
  for (auto& [key, connection] : live_) out.push_back(std::move(connection));
  live_.clear();
  return out;
}

}  // namespace velmora::shell::bridge
