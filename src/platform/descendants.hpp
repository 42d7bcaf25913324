#pragma once
// The processes left below the program end with it, also those a library
// started and that left their parent (a daemon forked away by a bus
// launcher): while the program starts it is the child subreaper of its own
// tree, so such orphans become its children instead of init's, and
// `end_descendants` ends what is left of the tree, at any depth, as the
// program stops. Two kinds are not ended here: the programs handed to the
// user (browsers, editors: spawn's kinds without a parent-death signal) keep
// running, each in a session of its own that is spared with everything in
// it; and a process that has exited but was never waited for (a zombie: an
// orphan adopted during the start that ends later is one, as nothing here
// waits for it) cannot be signalled, so it stays in the process table until
// the program reaps it or ends.
#include <sys/types.h>

namespace velmora::platform {

// Makes this process the subreaper of its descendants. Call once at start,
// before anything is started.
void adopt_orphaned_descendants();
// Orphans of the tree go to the system again from here (those adopted so
// far stay children until they end). Call once start-up is done: the
// daemons that libraries fork away as they start (a bus launcher's) have
// been adopted then, and nothing waits for the orphans made later (a page
// process whose sandbox WebKit ended), which would stay as zombies of the
// program for the rest of the run.
void stop_adopting_orphans();

// The session of a program handed to the user (its pid, as it called
// setsid): `end_descendants` spares every process in it. Safe from any thread.
void spare_handed_over_session(pid_t session);

// Which descendants end_descendants ends: all of them, or those that stayed
// in this process's group (what libraries start themselves, such as
// WebKit's helper processes; each child of the spawn component has a group
// or a session of its own).
enum class DescendantScope { all, own_process_group };

// Ends (SIGKILL) every descendant of this process in `scope` but the spared
// sessions, and those that an ended one leaves to it, until none is left or
// about 200 ms have passed. Allocates nothing and takes no lock, so a stop
// whose threads are stuck may call it before it ends the process.
void end_descendants(DescendantScope scope = DescendantScope::all);

}  // namespace velmora::platform
