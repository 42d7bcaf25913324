#include "app/termination.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/process_tree.hpp"

namespace velmora::app {
namespace {

// The pipe between the handler and the watch; -1 until installed. Never
// closed: a signal may come at any moment of the process's life.
int signal_read_end = -1;
std::atomic<int> signal_write_end{-1};

// Set once the watch reads the pipe: before that (the start) there is no
// orderly stop to make, and a signal ends the process at once.
std::atomic<bool> watched{false};

// The program's tree, which is never destroyed, for the handlers that are
// handed nothing (a signal's, the exit's); null until installed.
std::atomic<platform::ProcessTree*> program_tree{nullptr};

void on_termination_signal(int signal) {
  if (!watched.load()) {
    // Async-signal-safe throughout: system calls only.
    if (platform::ProcessTree* tree = program_tree.load()) tree->end();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    return;
  }
  const int saved = errno;
  const int fd = signal_write_end.load(std::memory_order_relaxed);
  const char byte = 's';
  if (fd >= 0) (void)!::write(fd, &byte, 1);
  errno = saved;
}

}  // namespace

void end_tree_at_exit(platform::ProcessTree& tree) {
  program_tree.store(&tree);
  std::atexit([] {
    if (platform::ProcessTree* ending = program_tree.load()) ending->end();
  });
}

void catch_termination_signals(platform::ProcessTree& tree) {
  program_tree.store(&tree);
  int ends[2] = {-1, -1};
  // Non-blocking for the handler: a full pipe already holds a signal.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  (void)::fcntl(ends[0], F_SETFL, 0);
  signal_read_end = ends[0];
  signal_write_end.store(ends[1]);
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // A hang-up ignored from the start (nohup) stays ignored: whoever
    // started the program so asked it to outlive its terminal.
    struct sigaction before {};
    if (signal == SIGHUP && ::sigaction(SIGHUP, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
    sigaddset(&stop_signals, signal);
  }
  // A mask is inherited through exec: a program started with these blocked
  // would never see them, nor would what it starts. Unblocked here, before
  // any thread, so every thread and child of the run takes them.
  pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
}

TerminationWatch::TerminationWatch(shell::AppHandle app, platform::ProcessTree& tree) {
  // From here a signal waits in the pipe for the watcher, whose thread may
  // not run yet.
  watched.store(true);
  thread_ = std::thread([app, run_over = run_over_, tree = &tree] {
    char byte = 0;
    ssize_t got = 0;
    do {
      got = ::read(signal_read_end, &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1 || run_over->load()) return;
    app.exit(0);
    // Touches nothing the process's own exit tears down (the program's
    // tree never is): it may still be asleep here while the process ends
    // normally.
    std::this_thread::sleep_for(kOrderlyStopDeadline);
    tree->end();
    static constexpr char kLine[] = "velmora: the orderly stop did not end in time; the program ends now\n";
    (void)!::write(STDERR_FILENO, kLine, sizeof kLine - 1);
    ::_exit(kForcedStopExit);
  });
}

TerminationWatch::~TerminationWatch() {
  run_over_->store(true);
  // Wakes a watcher still waiting for a signal; one that took a signal
  // sleeps through its deadline and is left to it.
  const char byte = 'o';
  if (const int fd = signal_write_end.load(); fd >= 0) (void)!::write(fd, &byte, 1);
  thread_.detach();
}

}  // namespace velmora::app
