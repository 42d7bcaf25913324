#pragma once
// The davore's chrome, put on once at start: no shadow, the program's own
// icon in the taskbar, rounded corners and its window mode. A step that
// fails says so on standard error and the others still run.
#include "shell/app_handle.hpp"
#include "shell/window.hpp"

namespace velmora::windows {

void dress_davore(const shell::AppHandle& app, const shell::Window& main);

}  // namespace velmora::windows
