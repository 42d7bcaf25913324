#pragma once
// The three things the velmora program can do besides printing its help.
#include <istream>
#include <ostream>

#include "app/cli_options.hpp"
#include "platform/process_tree.hpp"

namespace velmora::app {

// Starts the application and runs it until it quits; returns the exit code.
// `tree`, the program's, adopts the run's orphans from the start on; ending
// it is the caller's (after the run, or at a restart here).
int run_application(const CliOptions& options, platform::ProcessTree& tree);

// Runs one command in a fresh in-process application and prints its answer:
// the JSON value on `out` (exit 0) or the error text on `err` (exit 1); 2
// when the arguments (JSON text, "@FILE" or "-" for `in`) are unusable.
// `tree` owns what the command starts and keeps from it.
int run_invoke(const CliOptions& options, platform::ProcessTree& tree, std::istream& in, std::ostream& out,
               std::ostream& err);

// Prints every command name, a tab and "available" or "unavailable".
int list_commands(std::ostream& out);

}  // namespace velmora::app
