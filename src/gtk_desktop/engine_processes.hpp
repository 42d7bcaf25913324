#pragma once
// WebKit's helper processes (its network processes, and its page processes
// in bubblewrap sandboxes) are started by WebKit itself, not through the
// spawn component: nothing ties them to the program's end. A page process
// whose script never returns outlives the program by WebKit's own timeout
// and a stopped one for ever. These are the program's descendants that
// stayed in its process group (each child of the spawn component has a
// group or a session of its own, and a program handed to the user must
// outlive us), and they are ended here as the program ends.
namespace velmora::gtk_desktop {

// Sends SIGKILL to every descendant of this process in its process group:
// stopped or busy, each ends now. Reads /proc only and takes no lock, so any
// exit path may call it, a forced one too; a call while another runs
// returns at once.
void end_engine_processes();

}  // namespace velmora::gtk_desktop
