#pragma once
// The process tree of a benchmark program, which starts children or
// listens as the application does: made at first use, as a program makes
// its own before anything is started, and like it never destroyed.
#include "platform/process_tree.hpp"

namespace velmora::bench {

inline platform::ProcessTree& program_tree() {
  static platform::ProcessTree& tree = *new platform::ProcessTree();
  return tree;
}

}  // namespace velmora::bench
