#include "app/termination.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "gtk_desktop/engine_processes.hpp"

namespace velmora::app {
namespace {

sigset_t termination_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

void block_termination_signals() {
  const sigset_t signals = termination_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

TerminationWatch::TerminationWatch(shell::AppHandle app)
    : thread_([app, run_over = run_over_] {
        const sigset_t signals = termination_signals();
        int received = 0;
        if (sigwait(&signals, &received) != 0 || run_over->load()) return;
        app.exit(0);
        // Touches nothing the process's own exit tears down: it may still
        // be asleep here while the process ends normally.
        std::this_thread::sleep_for(kOrderlyStopDeadline);
        static constexpr char kLine[] = "velmora: the orderly stop did not end in time; the program ends now\n";
        (void)!::write(STDERR_FILENO, kLine, sizeof kLine - 1);
        // _exit runs no exit handler: WebKit's processes are ended here.
        gtk_desktop::end_engine_processes();
        ::_exit(kForcedStopExit);
      }) {}

TerminationWatch::~TerminationWatch() {
  run_over_->store(true);
  // Wakes a watcher still waiting for a signal; one that took a signal
  // sleeps through its deadline and is left to it.
  pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.detach();
}

}  // namespace velmora::app
