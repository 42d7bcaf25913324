// The velmora program: starts the application, or serves one of the
// command-line actions (list the commands, run one command, help).
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/cli_options.hpp"
#include "app/fatal_exit.hpp"
#include "app/run_modes.hpp"
#include "app/termination.hpp"
#include "platform/allocator_arenas.hpp"
#include "platform/process_tree.hpp"

int main(int argc, char** argv) {
  // Before any thread starts: each would otherwise keep an arena of its own.
  velmora::platform::limit_allocator_arenas();
  // A thread or a buffer the program cannot get ends it with its reason.
  velmora::app::end_uncaught_exhaustion_with_its_reason();
  // A peer that goes away must not end the process through a write.
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args(argv + 1, argv + argc);
  auto options = velmora::app::parse_cli(args);
  if (!options) {
    std::cerr << "velmora: " << options.error() << "\n";
    return 2;
  }
  switch (options->action) {
    case velmora::app::CliAction::Help:
      std::cout << velmora::app::cli_help_text();
      return 0;
    case velmora::app::CliAction::ListCommands:
      return velmora::app::list_commands(std::cout);
    case velmora::app::CliAction::Invoke: {
      // The owner of what the command starts and keeps from its children,
      // made before any thread. It adopts no orphans: the command's
      // children end with it through their parent-death signal.
      auto& tree = *new velmora::platform::ProcessTree();
      return velmora::app::run_invoke(*options, tree, std::cin, std::cout, std::cerr);
    }
    case velmora::app::CliAction::RunApp: {
      // The one owner of what the run starts, made before any thread. Never
      // destroyed: a signal or the forced stop may end it at any moment of
      // the process's life.
      auto& tree = *new velmora::platform::ProcessTree();
      // Whatever the run started and is still there (a daemon a library
      // forked away included) ends with it: at the return below, and at an
      // exit from elsewhere (GDK's, when the display goes away).
      velmora::app::end_tree_at_exit(tree);
      return velmora::app::run_application(*options, tree);
    }
  }
  return 2;
}
