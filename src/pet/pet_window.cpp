#include "pet/pet_window.hpp"

#include <algorithm>
#include <cstdio>

#include "pet/pet_caller.hpp"
#include "shell/desktop.hpp"

namespace velmora::pet {
namespace {

// 24 logical pixels from the right and bottom edges of the primary monitor's
// work area, never left of or above it; none when the monitor cannot be read.
std::optional<shell::LogicalPosition> first_pet_position(shell::Desktop& desktop, const DesktopPet& pet) {
  auto monitor = desktop.monitor_from_point({0, 0});
  if (!monitor || !*monitor) return std::nullopt;
  const auto& area = (*monitor)->work_area;
  const double scale = (*monitor)->scale_factor;
  const double x = area.position.x / scale + std::max(area.size.width / scale - pet.width - kPetMargin, 0.0);
  const double y = area.position.y / scale + std::max(area.size.height / scale - pet.height - kPetMargin, 0.0);
  return shell::LogicalPosition{x, y};
}

core::Result<shell::Window> build_pet_window(shell::Desktop& desktop, const DesktopPet& pet) {
  shell::WindowOptions options;
  options.label = std::string(kPetWindowLabel);
  options.url = "desktop-pet.html";
  options.title = "桌宠";
  options.size = {static_cast<double>(pet.width), static_cast<double>(pet.height)};
  options.position = first_pet_position(desktop, pet);
  options.resizable = false;
  options.decorations = false;
  options.shadow = false;
  options.always_on_top = true;
  options.skip_taskbar = true;
  options.visible = false;
  options.focus = false;
  options.transparent = true;
  options.drag_drop_enabled = false;
  // The pet never takes the keyboard from the window the user types in.
  options.unfocused_corner_margins = shell::LogicalSize{kPetMargin, kPetMargin};
  return desktop.create_window(std::move(options));
}

// Starts the keyboard watcher unless one runs; a failure to start is only
// reported on standard error.
core::Result<void> ensure_keyboard_watcher(const shell::AppHandle& app, DesktopPetState& state) {
  auto slot = lock_pet_state(state.keyboard_watcher, kWatcherUnreadableText);
  VELMORA_TRY(slot);
  if (**slot) return {};
  auto watcher = PetKeyboardWatcher::start(app, app.desktop().keyboard_input());
  if (!watcher) {
    std::fprintf(stderr, "Desktop pet keyboard activity: %s\n", watcher.error().c_str());
    return {};
  }
  **slot = std::move(*watcher);
  return {};
}

}  // namespace

core::Result<void> desktop_pet_show(const shell::AppHandle& app, const shell::Window& caller, PetState state,
                                    const DesktopPet& pet) {
  VELMORA_TRY(check_caller(caller, {kMainWindowLabel}));
  if (!validate_desktop_pet(pet)) return core::fail(std::string(kInvalidPetText));
  std::lock_guard window_lock(state->window_lock);

  auto& desktop = app.desktop();
  auto window = desktop.window(kPetWindowLabel);
  // Only a new pet is placed (at the work area's corner); a shown one stays.
  const bool placed_now = !window;
  if (!window) {
    auto built = build_pet_window(desktop, pet);
    VELMORA_TRY(built);
    window = std::move(*built);
  }
  // An existing window keeps its position and takes the new size.
  VELMORA_TRY(window->set_size(shell::LogicalSize{static_cast<double>(pet.width), static_cast<double>(pet.height)}));
  {
    auto stored = lock_pet_state(state->pet);
    VELMORA_TRY(stored);
    **stored = pet;
  }
  VELMORA_TRY(app.emit(kPetChangedEvent, nullptr));
  // Shown all the same where the window system put it elsewhere than the
  // corner or did not carry out the size: that is the answer then.
  auto shown = window->show();
  if (!window->shows_after(shown)) return shown;
  VELMORA_TRY(ensure_keyboard_watcher(app, *state));
  VELMORA_TRY(shown);
  // Where the window system does not say where it is, the corner asked for
  // is not known to be carried out.
  if (placed_now) VELMORA_TRY(window->shown_rect());
  return {};
}

core::Result<void> desktop_pet_hide(const shell::AppHandle& app, const shell::Window& caller, PetState state,
                                    const std::optional<std::string>& expected_provider) {
  VELMORA_TRY(check_caller(caller, {kPetWindowLabel, kMainWindowLabel}));
  std::lock_guard window_lock(state->window_lock);
  {
    auto pet = lock_pet_state(state->pet);
    VELMORA_TRY(pet);
    // A hide meant for another pet's source leaves this one shown.
    if (expected_provider && (!**pet || (**pet)->provider != expected_provider)) return {};
    {
      auto slot = lock_pet_state(state->keyboard_watcher, kWatcherUnreadableText);
      VELMORA_TRY(slot);
      auto watcher = std::move(**slot);
      **slot = std::nullopt;
      watcher.reset();  // waits for the watcher's thread to end
    }
    **pet = std::nullopt;
    // Dropping the pending message drops its reply: a waiting send ends.
    auto pending = lock_pet_state(state->pending_message);
    VELMORA_TRY(pending);
    **pending = std::nullopt;
  }
  auto& desktop = app.desktop();
  if (auto window = desktop.window(kPetWindowLabel)) {
    VELMORA_TRY(window->hide());
    VELMORA_TRY(app.emit(kPetChangedEvent, nullptr));
  }
  if (desktop.window(kMainWindowLabel)) (void)app.emit(kPetHiddenEvent, nullptr);
  return {};
}

core::Result<std::optional<DesktopPet>> desktop_pet_get(const shell::Window& caller, PetState state) {
  VELMORA_TRY(check_caller(caller, {kPetWindowLabel}));
  auto pet = lock_pet_state(state->pet);
  VELMORA_TRY(pet);
  return **pet;
}

core::Result<std::optional<PetStatus>> desktop_pet_status(const shell::Window& caller, PetState state) {
  VELMORA_TRY(check_caller(caller, {kMainWindowLabel}));
  auto pet = lock_pet_state(state->pet);
  VELMORA_TRY(pet);
  if (!**pet) return std::nullopt;
  return PetStatus{(**pet)->provider, (**pet)->label};
}

}  // namespace velmora::pet
