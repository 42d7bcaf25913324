#include "shell/managed_states.hpp"

#include <cxxabi.h>

#include <cstdlib>

namespace velmora::shell {

std::string type_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  return name;
}

StateRegistry::~StateRegistry() {
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) states_.erase(*it);
}

core::Result<void> StateRegistry::insert(const std::type_info& type, std::shared_ptr<void> state) {
  std::unique_lock lock(mutex_);
  if (!states_.emplace(std::type_index(type), std::move(state)).second) {
    return core::fail("state `" + type_name(type) + "` is already managed; a state type can be managed only once");
  }
  order_.emplace_back(type);
  return {};
}

void* StateRegistry::lookup(const std::type_info& type) const {
  std::shared_lock lock(mutex_);
  const auto found = states_.find(std::type_index(type));
  return found == states_.end() ? nullptr : found->second.get();
}

}  // namespace velmora::shell
