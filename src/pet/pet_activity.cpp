#include "pet/pet_activity.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/json/encode.hpp"
#include "core/text.hpp"
#include "pet/pet_caller.hpp"
#include "shell/desktop.hpp"

namespace velmora::pet {
namespace {

// `old` moved just far enough to keep `extent` inside [start, start + span).
std::int32_t clamp_into(std::int32_t old, std::int32_t start, std::uint32_t span, std::uint32_t extent) {
  const std::int64_t room = std::max<std::int64_t>(std::int64_t{span} - std::int64_t{extent}, 0);
  const std::int32_t last = shell::saturate_coordinate(std::int64_t{start} + room);
  return std::clamp(old, start, last);
}

}  // namespace

core::Result<DesktopPetActivity> desktop_pet_activity(const shell::AppHandle& app, const shell::Window& caller,
                                                      PetState state,
                                                      const std::optional<DesktopPetActivity>& activity) {
  // Held to the end, through the emit, so reports reach the pet in order.
  auto stored = lock_pet_state(state->activity);
  VELMORA_TRY(stored);
  if (activity) {
    VELMORA_TRY(check_caller(caller, {kMainWindowLabel}));
    DesktopPetActivity next = *activity;
    next.title = std::string(core::take_scalars(next.title, kMaxActivityTitleScalars));
    auto& current = **stored;
    if (current.busy != next.busy || current.waiting != next.waiting || current.title != next.title) {
      current = std::move(next);
      if (app.desktop().window(kPetWindowLabel)) (void)app.emit(kPetActivityEvent, core::encode_json(current));
    }
  } else {
    VELMORA_TRY(check_caller(caller, {kPetWindowLabel}));
  }
  return **stored;
}

core::Result<void> desktop_pet_panel(const shell::Window& caller, PetState state,
                                     bool expanded) {
  VELMORA_TRY(check_caller(caller, {kPetWindowLabel}));
  shell::LogicalSize target;
  {
    auto pet = lock_pet_state(state->pet);
    VELMORA_TRY(pet);
    if (!**pet) return core::fail(std::string("桌宠已隐藏"));
    target = expanded ? kExpandedPanelSize
                      : shell::LogicalSize{static_cast<double>((**pet)->width), static_cast<double>((**pet)->height)};
  }
  // The pet's window takes no keys; the open panel is typed in, and gives
  // the keys back to the window they came from as it folds, before it is
  // made the pet's size again (a window system may hold the panel as a
  // window of its own while it has the keys: sway's XWayland).
  if (!expanded) VELMORA_TRY(caller.set_focusable(false));
  // The caller is the pet window itself.
  auto position = caller.outer_position();
  VELMORA_TRY(position);
  VELMORA_TRY(caller.set_size(target));
  // Where the window system places the window itself and does not say
  // where (a Wayland compositor: the pet is in the work area's corner
  // there), no move is asked for; the keyboard is still handed over, and
  // the answer says both.
  const auto shown = caller.shown_rect();
  if (shown) {
    auto monitor = caller.current_monitor();
    VELMORA_TRY(monitor);
    if (*monitor) {
      auto size = caller.outer_size();
      VELMORA_TRY(size);
      const auto& area = (*monitor)->work_area;
      const shell::PhysicalPosition moved{
          clamp_into(position->x, area.position.x, area.size.width, size->width),
          clamp_into(position->y, area.position.y, area.size.height, size->height)};
      VELMORA_TRY(caller.set_position(moved));
    }
  }
  if (expanded) {
    VELMORA_TRY(caller.set_focusable(true));
    VELMORA_TRY(caller.focus());
  }
  if (!shown) {
    return core::fail(std::string(expanded ? kPanelOpenedUnplacedText : kPanelFoldedUnplacedText) + shown.error());
  }
  return {};
}

core::Result<void> desktop_pet_drag(const shell::Window& caller) {
  VELMORA_TRY(check_caller(caller, {kPetWindowLabel}));
  return caller.start_dragging();
}

}  // namespace velmora::pet
