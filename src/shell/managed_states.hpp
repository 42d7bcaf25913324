#pragma once
// The managed states: one instance per type, registered at start-up and handed
// to any handler that asks for that type. Each state guards its own contents
// with its own lock; the registry only finds them. Safe from any thread.
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace velmora::shell {

// The readable (demangled) name of a type, for messages.
std::string type_name(const std::type_info& type);

class StateRegistry {
 public:
  StateRegistry() = default;
  StateRegistry(const StateRegistry&) = delete;
  StateRegistry& operator=(const StateRegistry&) = delete;
  // States go away in the reverse order of registration.
  ~StateRegistry();

  // Fails, naming the type, when a state of that type is already managed.
  template <class T>
  core::Result<void> manage(std::unique_ptr<T> state) {
    std::shared_ptr<void> erased(std::move(state));
    return insert(typeid(T), std::move(erased));
  }

  template <class T>
  T* find() const {
    return static_cast<T*>(lookup(typeid(T)));
  }

 private:
  core::Result<void> insert(const std::type_info& type, std::shared_ptr<void> state);
  void* lookup(const std::type_info& type) const;

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::type_index> order_;
};

}  // namespace velmora::shell
