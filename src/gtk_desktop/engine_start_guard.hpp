#pragma once
// WebKit learns the process id of each helper process it starts (page,
// network) from a message the helper sends over a socket pair as its first
// act; when the helper ends before it sent it (killed, or it crashed at
// once), WebKit ends the whole program (g_error, SIGTRAP), although it
// handles a helper that ends a moment later as an ordinary crash. Armed,
// the guard answers that read, for a helper that ended first, with a
// process id no process can have: WebKit then takes its own path for a
// helper that ended (the page's process ended, the network process is
// started again), and nothing it later signals by that id reaches anyone.
namespace velmora::gtk_desktop {

// From here on the guard answers for helpers that ended before they said
// who they are. Set before WebKit starts; stays armed.
void arm_engine_start_guard();

}  // namespace velmora::gtk_desktop
