#pragma once
// What every pet command shares: the window each accepts calls from, and the
// texts for a refused caller and an unusable lock.
#include <initializer_list>
#include <string_view>

#include "core/poisoned_mutex.hpp"
#include "core/result.hpp"
#include "shell/window.hpp"

namespace velmora::pet {

inline constexpr std::string_view kPetWindowLabel = "desktop-pet";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kBadCallerText = "无效的桌宠窗口请求";
inline constexpr std::string_view kStateUnreadableText = "读取桌宠状态失败";

// Refuses a call from any window but the ones named.
inline core::Result<void> check_caller(const shell::Window& caller, std::initializer_list<std::string_view> accepted) {
  for (const auto label : accepted) {
    if (caller.label() == label) return {};
  }
  return core::fail(std::string(kBadCallerText));
}

// A lock of the pet's state, its failure told as the pet's own text.
template <class T>
core::Result<typename core::Poisonable<T>::Guard> lock_pet_state(core::Poisonable<T>& part,
                                                                std::string_view failure_text = kStateUnreadableText) {
  auto guard = part.lock();
  if (!guard) return core::fail(std::string(failure_text));
  return std::move(*guard);
}

}  // namespace velmora::pet
