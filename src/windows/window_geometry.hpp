#pragma once
// Moving, sizing and animating the window whose front end asks (the calling
// window). Note windows ("note" and every "note_..." label) may be as small
// as 48 x 48 logical pixels and snap to their neighbours while dragged; other
// windows stay within 220..920 x 160..820 logical pixels when resized.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/window.hpp"

namespace velmora::windows {

// The animation's pace and its length when the caller names none.
inline constexpr std::chrono::milliseconds kResizeAnimationStep{16};
inline constexpr std::uint64_t kResizeAnimationDefaultMs = 110;

bool is_note_like_label(std::string_view label);

core::Result<void> resize_current_window(const shell::Window& window, double width, double height);
// Reads the start size, then eases to the target on the application clock
// (ease-out cubic, one step every 16 ms); any later start or cancel, from
// any window, ends it at its next step.
core::Result<void> animate_current_window_resize(const shell::AppHandle& app, const shell::Window& window,
                                                 double width, double height, std::optional<std::uint64_t> duration_ms);
void cancel_current_window_resize_animation(const shell::AppHandle& app);
// Every failure ignored.
void update_bounds(const shell::Window& window, double width, double height, bool keep_right);
core::Result<void> sys_update_bounds(const shell::Window& window, double width, double height, bool keep_right);
// Every failure ignored; drag_window and sys_drag_window.
void drag_window(const shell::Window& window, double dx, double dy);
// Every failure ignored.
void snap_to_right(const shell::Window& window, double width, double height);
// A physical move; a note window snaps to the other visible notes.
core::Result<void> move_current_window_by(const shell::AppHandle& app, const shell::Window& window, double dx,
                                          double dy);
// set_davore_pass_through and set_ignore_mouse: failure ignored.
void set_ignore_mouse(const shell::Window& window, bool ignore);

}  // namespace velmora::windows
