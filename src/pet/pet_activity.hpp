#pragma once
// The main window's activity as the pet shows it, the pet's larger panel and
// the system move of its frameless window.
#include <optional>

#include "core/result.hpp"
#include "pet/pet_window.hpp"

namespace velmora::pet {

inline constexpr std::string_view kPetActivityEvent = "desktop-pet-activity";
inline constexpr std::size_t kMaxActivityTitleScalars = 100;
inline constexpr shell::LogicalSize kExpandedPanelSize{360, 500};
// The panel's answer where the window system places the window itself and
// does not say where (followed by its text): what was done all the same.
inline constexpr std::string_view kPanelOpenedUnplacedText = "桌宠面板已展开并接收键盘输入；面板位置由窗口系统决定：";
inline constexpr std::string_view kPanelFoldedUnplacedText = "桌宠面板已收起，键盘输入已交还原来的窗口；位置由窗口系统决定：";

core::Result<DesktopPetActivity> desktop_pet_activity(const shell::AppHandle& app, const shell::Window& caller,
                                                      PetState state,
                                                      const std::optional<DesktopPetActivity>& activity);
core::Result<void> desktop_pet_panel(const shell::Window& caller, PetState state,
                                     bool expanded);
core::Result<void> desktop_pet_drag(const shell::Window& caller);

}  // namespace velmora::pet
