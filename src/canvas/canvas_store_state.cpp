#include "canvas/canvas_store_state.hpp"

#include <memory>

#include "shell/app_handle.hpp"

namespace velmora::canvas {

CanvasStoreState& canvas_store_state(const shell::AppHandle& app) {
  if (CanvasStoreState* state = app.try_state<CanvasStoreState>()) return *state;
  // Two first uses may race: the loser's instance is refused and dropped,
  // and both go on with the one that was registered.
  (void)app.manage(std::make_unique<CanvasStoreState>());
  return *app.try_state<CanvasStoreState>();
}

}  // namespace velmora::canvas
