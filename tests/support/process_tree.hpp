#pragma once
// The process tree a test hands to what it starts or listens with, as the
// program hands its own: the one this test program made, else one made at
// first use, which adopts nothing (ProcessTree::of_this_process). The tests
// of the tree itself make theirs in a child process, where this one names
// none.
#include "platform/process_tree.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::test {

inline platform::ProcessTree& process_tree() { return platform::ProcessTree::of_this_process(); }

// What that tree keeps from children, for every reader and writer of a
// file (platform/secret_guard.hpp).
inline const platform::KeptFromChildren& kept() { return process_tree().kept(); }

}  // namespace velmora::test
