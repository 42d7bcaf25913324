#pragma once
// What the canvas store keeps for as long as the application runs: the two
// write queues and the canvas whose state was saved last. Their commands are
// the library's and reach the queues in the order of its strand; a write
// that leaves its turn unused (dropped, failed to start) holds up no other.
#include <optional>
#include <string>

#include "canvas/ticket_queue.hpp"
#include "core/poisoned_mutex.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::canvas {

struct CanvasStoreState {
  // patch_canvas_nodes and update_canvas_nodes, in the order they arrived.
  TicketQueue node_writes;
  // save_canvas_state and save_canvas_view_state, in the order they arrived.
  TicketQueue state_saves;
  // The `activeCanvasId` of the state written last in this run; empty
  // before the first save and after a save of a state without one. A view
  // is written only for this canvas.
  core::Poisonable<std::optional<std::string>> last_saved_active_canvas_id;
};

// The application's canvas store state, made on first use. One application
// runs per process, so this is the process's one instance.
CanvasStoreState& canvas_store_state(const shell::AppHandle& app);

}  // namespace velmora::canvas
