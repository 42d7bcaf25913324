#pragma once
// Showing, hiding and describing the desktop pet.
#include <optional>
#include <string>

#include "commands/bind.hpp"
#include "core/result.hpp"
#include "pet/desktop_pet_state.hpp"
#include "shell/app_handle.hpp"
#include "shell/window.hpp"

namespace velmora::pet {

// What desktop_pet_status tells the main window.
struct PetStatus {
  std::optional<std::string> provider;
  std::string label;
};

inline constexpr std::string_view kPetChangedEvent = "desktop-pet-changed";
inline constexpr std::string_view kPetHiddenEvent = "desktop-pet-hidden";
inline constexpr std::string_view kInvalidPetText = "桌宠配置无效";
inline constexpr std::string_view kWatcherUnreadableText = "读取桌宠互动状态失败";
// Logical pixels between the pet and the right and bottom edges of the work area.
inline constexpr double kPetMargin = 24;

using PetState = commands::Managed<DesktopPetState>;

core::Result<void> desktop_pet_show(const shell::AppHandle& app, const shell::Window& caller, PetState state,
                                    const DesktopPet& pet);
core::Result<void> desktop_pet_hide(const shell::AppHandle& app, const shell::Window& caller, PetState state,
                                    const std::optional<std::string>& expected_provider);
core::Result<std::optional<DesktopPet>> desktop_pet_get(const shell::Window& caller, PetState state);
core::Result<std::optional<PetStatus>> desktop_pet_status(const shell::Window& caller, PetState state);

}  // namespace velmora::pet

namespace velmora::core {

template <>
struct JsonRecord<pet::PetStatus> {
  using T = pet::PetStatus;
  static constexpr std::string_view name = "PetStatus";
  static constexpr auto fields = std::tuple{field("provider", &T::provider), field("label", &T::label)};
};

}  // namespace velmora::core
