#include "platform/spawn.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

#include "platform/child_network.hpp"
#include "platform/executable_lookup.hpp"
#include "platform/landlock.hpp"
#include "platform/offline_note.hpp"
#include "platform/usual_services.hpp"
#include "platform/os_error.hpp"
#include "platform/process_tree.hpp"
#include "platform/session_hiding.hpp"
#include "platform/unique_fd.hpp"

extern char** environ;

namespace velmora::platform {
namespace {

// Everything the child needs, prepared before fork: between fork and exec
// the child may only make async-signal-safe calls (no allocation, no locks).
struct PreparedSpawn {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* working_directory = nullptr;  // null: ours
  std::array<int, 3> streams{};
  int parent_death_signal = 0;
  rlim_t memory_limit = 0;  // RLIMIT_DATA of the child; 0: as ours
  rlim_t address_limit = 0;  // RLIMIT_AS of the child (shared memory counts here); 0: as ours
  rlim_t descriptor_limit = 0;  // RLIMIT_NOFILE of the child (socket buffers count here); 0: as ours
  int report_fd = -1;   // close-on-exec; an errno is written here when exec is not reached
  // Descriptors the child gets as 3, 4, ... (bubblewrap's report and start
  // sockets and a ruleset for velmora-confine, pasta's namespaces); nothing
  // else above its streams survives.
  std::array<int, 3> kept{-1, -1, -1};
  int kept_count = 0;
  pid_t parent = 0;     // this process, as the child must see it as its parent
  bool own_group = true;  // false: stays in its parent's group (the trial's keeper's)
};

[[noreturn]] void fail_in_child(int report_fd, int code) {
  [[maybe_unused]] const auto wrote = ::write(report_fd, &code, sizeof code);
  ::_exit(127);
}

// Closes every descriptor from `first` up but the `count` of `keep`.
void close_all_but(unsigned first, int* keep, int count) {
  // close_range exists from Linux 5.9; older kernels get the plain loop.
  const auto close_span = [](unsigned from, unsigned last) {
    if (from > last) return;
    if (::syscall(SYS_close_range, from, last, 0) == 0) return;
    rlimit limit{};
    const unsigned top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? limit.rlim_cur : 65536;
    for (unsigned fd = from; fd <= last && fd < top; ++fd) ::close(static_cast<int>(fd));
  };
  std::sort(keep, keep + count);  // in place: no allocation between fork and exec
  unsigned from = first;
  for (int i = 0; i < count; ++i) {
    if (keep[i] < 0 || static_cast<unsigned>(keep[i]) < from) continue;
    close_span(from, static_cast<unsigned>(keep[i]) - 1);
    from = static_cast<unsigned>(keep[i]) + 1;
  }
  close_span(from, ~0U);
}

// The first thing a child does after the fork: it closes every descriptor
// of this process it was not given (its streams, the report pipe and the
// kept ones). A fork copies them all, the data folder's instance lock and
// the listeners with them, and a copy keeps what it refers to open and
// locked: one still held by a child after this process was killed would
// keep the next launch out of the data folder.
void drop_inherited(const PreparedSpawn& spawn) {
  int keep[7] = {spawn.streams[0], spawn.streams[1], spawn.streams[2], spawn.report_fd, -1, -1, -1};
  for (int i = 0; i < spawn.kept_count; ++i) keep[4 + i] = spawn.kept[i];
  close_all_but(3, keep, 7);
}

// The child's side: runs after fork on the spawner thread's copy.
[[noreturn]] void become_child(const PreparedSpawn& spawn) {
  drop_inherited(spawn);
  // A group of its own (or a session, for programs handed to the user), so
  // the owner can end the child together with everything it starts.
  if (spawn.parent_death_signal == 0) {
    if (::setsid() < 0) fail_in_child(spawn.report_fd, errno);
  } else {
    if (spawn.own_group && ::setpgid(0, 0) != 0) fail_in_child(spawn.report_fd, errno);
    if (::prctl(PR_SET_PDEATHSIG, spawn.parent_death_signal) != 0) fail_in_child(spawn.report_fd, errno);
    // The parent may have ended before the signal was armed: then nobody
    // would ever send it.
    if (::getppid() != spawn.parent) ::_exit(127);
  }
  // Standard streams: first out of the way of 0..2, then into place.
  int moved[3];
  for (int i = 0; i < 3; ++i) {
    moved[i] = ::fcntl(spawn.streams[i], F_DUPFD, 3);
    if (moved[i] < 0) fail_in_child(spawn.report_fd, errno);
  }
  for (int i = 0; i < 3; ++i) {
    if (::dup2(moved[i], i) < 0) fail_in_child(spawn.report_fd, errno);
  }
  // The kept descriptors, likewise out of the way of 3.. first (the report
  // pipe too), then into place without close-on-exec.
  int report_fd = spawn.report_fd;
  const int first_free = 3 + spawn.kept_count;
  if (spawn.kept_count > 0) {
    report_fd = ::fcntl(spawn.report_fd, F_DUPFD_CLOEXEC, first_free);
    if (report_fd < 0) fail_in_child(spawn.report_fd, errno);
  }
  int kept[3] = {-1, -1, -1};
  for (int i = 0; i < spawn.kept_count; ++i) {
    kept[i] = ::fcntl(spawn.kept[i], F_DUPFD, first_free);
    if (kept[i] < 0) fail_in_child(report_fd, errno);
  }
  for (int i = 0; i < spawn.kept_count; ++i) {
    if (::dup2(kept[i], 3 + i) < 0) fail_in_child(report_fd, errno);
  }
  if (spawn.working_directory && ::chdir(spawn.working_directory) != 0) fail_in_child(report_fd, errno);
  if (spawn.memory_limit != 0) {
    // Inherited through bubblewrap by everything the child starts.
    const rlimit limit{spawn.memory_limit, spawn.memory_limit};
    if (::setrlimit(RLIMIT_DATA, &limit) != 0) fail_in_child(report_fd, errno);
  }
  if (spawn.address_limit != 0) {
    const rlimit limit{spawn.address_limit, spawn.address_limit};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) fail_in_child(report_fd, errno);
  }
  // Whatever this process holds (sockets, pipes, files of every thread)
  // stays here, close-on-exec flag or not; only the kept descriptors and
  // the report pipe (until exec closes it) survive.
  close_all_but(static_cast<unsigned>(first_free), &report_fd, 1);
  // After the closing walk, which reads the old limit where close_range is missing.
  if (spawn.descriptor_limit != 0) {
    const rlimit limit{spawn.descriptor_limit, spawn.descriptor_limit};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) fail_in_child(report_fd, errno);
  }
  struct sigaction fresh {};
  fresh.sa_handler = SIG_DFL;
  sigemptyset(&fresh.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &fresh, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(spawn.program, spawn.argv, spawn.envp);
  fail_in_child(report_fd, errno);
}

// The sandbox trial's keeper: forked from the tree's thread like any child,
// but it makes the group the trial runs in and starts bubblewrap in it, and
// when this process ends (its parent-death signal, SIGTERM, caught here) it
// ends that whole group. bubblewrap's inside waits for a word from its
// outside before it arms a death signal of its own: a SIGKILL of this
// process in between would leave the inside waiting for good, in the
// group's, which the keeper kills wherever it is. Async-signal-safe calls
// only, as in any child of a threaded process.
[[noreturn]] void keep_trial(const PreparedSpawn& spawn) {
  drop_inherited(spawn);
  if (::setpgid(0, 0) != 0) fail_in_child(spawn.report_fd, errno);
  struct sigaction end_group {};
  end_group.sa_handler = [](int) { ::kill(0, SIGKILL); };
  sigemptyset(&end_group.sa_mask);
  if (::sigaction(SIGTERM, &end_group, nullptr) != 0) fail_in_child(spawn.report_fd, errno);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::sigprocmask(SIG_UNBLOCK, &term, nullptr);
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) fail_in_child(spawn.report_fd, errno);
  if (::getppid() != spawn.parent) ::kill(0, SIGKILL);  // the parent is gone already
  PreparedSpawn trial = spawn;
  trial.parent = ::getpid();
  trial.own_group = false;
  // _Fork runs no fork handlers, which could wait for a lock another thread
  // of the program held as it forked the keeper.
  const pid_t bubblewrap = ::_Fork();
  if (bubblewrap == 0) become_child(trial);
  if (bubblewrap < 0) fail_in_child(spawn.report_fd, errno);
  int status = 0;
  while (::waitpid(bubblewrap, &status, 0) < 0 && errno == EINTR) {
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Forks and execs `command` (program first) as `request` says, with no
// sandbox added, on `tree`'s thread: the one place a process is started.
// `kept` are placed at descriptors 3, 4, ... of the child. With
// `through_keeper`, through the trial's keeper (whose pid is answered).
core::Result<pid_t> launch(ProcessTree& tree, std::vector<std::string> command, const SpawnRequest& request,
                           rlim_t memory_limit, std::span<const int> kept = {}, bool through_keeper = false) {
  auto argv = pointers(command);
  std::vector<std::string> environment_texts;
  if (request.environment) environment_texts = *request.environment;
  auto envp = pointers(environment_texts);
  const std::string working_directory = request.working_directory.string();

  UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_device) return core::fail(os_error_text(errno));
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) return core::fail(os_error_text(errno));
  UniqueFd report_read(report[0]);
  UniqueFd report_write(report[1]);

  PreparedSpawn spawn;
  spawn.program = command.front().c_str();
  spawn.argv = argv.data();
  spawn.envp = request.environment ? envp.data() : environ;
  spawn.working_directory = working_directory.empty() ? nullptr : working_directory.c_str();
  for (int i = 0; i < 3; ++i) spawn.streams[i] = request.streams[i] >= 0 ? request.streams[i] : null_device.get();
  spawn.parent_death_signal = request.parent_death_signal;
  spawn.memory_limit = memory_limit;
  spawn.address_limit = address_space_limit(memory_limit);
  spawn.descriptor_limit = descriptor_limit(memory_limit);
  spawn.report_fd = report_write.get();
  spawn.kept_count = static_cast<int>(std::min(kept.size(), spawn.kept.size()));
  std::copy_n(kept.begin(), spawn.kept_count, spawn.kept.begin());
  spawn.parent = ::getpid();

  // On the tree's thread, which the parent-death signal follows.
  void (*become)(const void*) = [](const void* prepared) {
    become_child(*static_cast<const PreparedSpawn*>(prepared));
  };
  if (through_keeper) {
    become = [](const void* prepared) { keep_trial(*static_cast<const PreparedSpawn*>(prepared)); };
  }
  auto pid = tree.fork_child(
      become, &spawn, request.parent_death_signal == 0 ? ForkedChild::handed_over : ForkedChild::own_group);
  if (!pid) return pid;
  (void)report_write.close();
  // Exec closes the report pipe; a failure before it sends its errno.
  int code = 0;
  ssize_t got = 0;
  do {
    got = ::read(report_read.get(), &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof code)) {
    int status = 0;
    while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    return core::fail(os_error_text(code));
  }
  return pid;
}

// `command` with velmora-confine and its options taken out (bubblewrap's
// own part and the program stay).
std::vector<std::string> without_confinement_helper(std::vector<std::string> command) {
  const auto helper = std::ranges::find(command, confinement_helper().string());
  if (helper == command.end()) return command;
  const auto options_end = std::find(helper, command.end(), std::string("--"));
  if (options_end != command.end()) command.erase(helper, options_end + 1);
  return command;
}

// Starts a sandbox around /bin/true with the namespaces of a kind without
// network; the first line bubblewrap wrote when it could not. A kind that
// also needs velmora-confine is not the trial: a helper that fails there
// fails that kind's children alone, never sends every kind out unconfined.
std::optional<std::string> try_sandbox(ProcessTree& tree) {
  if (::access(std::string(kBubblewrap).c_str(), X_OK) != 0) {
    return std::string(kBubblewrap) + ": " + os_error_text(errno);
  }
  UniqueFd errors(::memfd_create("sandbox-trial", MFD_CLOEXEC));
  if (!errors) return os_error_text(errno);
  SpawnRequest trial;
  trial.streams = {-1, -1, errors.get()};
  auto pid = launch(tree,
                    without_confinement_helper(sandboxed_command(ChildKind::office_tool, tree.kept(), "/bin/true", {}, {},
                                                                 false, {}, std::nullopt, 0)),
                    trial, 0, {}, /*through_keeper=*/true);
  if (!pid) return pid.error();
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  char text[512] = {};
  const ssize_t got = ::pread(errors.get(), text, sizeof text - 1, 0);
  std::string reason(text, got > 0 ? static_cast<std::size_t>(got) : 0);
  reason = reason.substr(0, reason.find('\n'));
  return reason.empty() ? "bubblewrap ended with status " + std::to_string(status) : reason;
}

// The PWD the child's environment holds, if any.
std::optional<std::string> pwd_of(const SpawnRequest& request) {
  const auto value_in = [](std::string_view entry) -> std::optional<std::string> {
    if (entry.starts_with("PWD=")) return std::string(entry.substr(4));
    return std::nullopt;
  };
  if (request.environment) {
    for (const auto& entry : *request.environment) {
      if (auto value = value_in(entry)) return value;
    }
    return std::nullopt;
  }
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (auto value = value_in(*entry)) return value;
  }
  return std::nullopt;
}

// This process's environment, for a child that is given none.
std::vector<std::string> this_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

// The child's environment less the desktop session's variables.
std::vector<std::string> without_session_variables(const SpawnRequest& request) {
  std::vector<std::string> kept;
  const auto keep = [&kept](std::string_view entry) {
    const auto name = entry.substr(0, entry.find('='));
    if (std::ranges::none_of(kDesktopSessionVariables, [&](const char* variable) { return name == variable; })) {
      kept.emplace_back(entry);
    }
  };
  if (request.environment) {
    for (const auto& entry : *request.environment) keep(entry);
  } else {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) keep(*entry);
  }
  return kept;
}

// The child's environment with PATH the system's folders.
std::vector<std::string> with_system_path(const SpawnRequest& request) {
  std::vector<std::string> entries = request.environment ? *request.environment : this_environment();
  std::erase_if(entries, [](const std::string& entry) { return entry.starts_with("PATH="); });
  entries.push_back("PATH=" + system_program_path());
  return entries;
}

}  // namespace

const std::optional<std::string>& sandbox_unavailable_reason(ProcessTree& tree) {
  static const std::optional<std::string> reason = try_sandbox(tree);
  return reason;
}

core::Result<pid_t> spawn_process(ProcessTree& tree, ChildKind kind, const SpawnRequest& request) {
  const SandboxPolicy& policy = sandbox_policy(kind);
  const auto& program = request.program;
  std::vector<std::string> command{program.string()};
  command.insert(command.end(), request.arguments.begin(), request.arguments.end());
  if (kind == ChildKind::handed_to_user) {
    // What it starts in turn is found on the system's folders too.
    SpawnRequest handed = request;
    handed.environment = with_system_path(request);
    return launch(tree, std::move(command), handed, 0);
  }
  if (!policy.confined) return launch(tree, std::move(command), request, 0);
  // Inside the sandbox a missing program would only be bubblewrap's failure:
  // it is reported here as the system's own error, as for any other child.
  const auto runnable = program.is_relative() && !request.working_directory.empty() ? request.working_directory / program
                                                                                    : program;
  if (::access(runnable.c_str(), X_OK) != 0) return core::fail(os_error_text(errno));
  if (const auto& reason = sandbox_unavailable_reason(tree)) {
    if (policy.read_only_outside) return core::fail(std::string(kNoSandboxText) + *reason);
    // No mounts can hide the session here; at least it is not named to the
    // child, and the program's listeners still refuse what runs below it.
    SpawnRequest unnamed = request;
    if (!policy.desktop) unnamed.environment = without_session_variables(request);
    auto pid = launch(tree, std::move(command), unnamed, policy.memory_limit);
    if (pid) tree.sandboxes().note(*pid, SandboxRootKind::unconfined);
    return pid;
  }
  const std::vector<std::string> inherited = request.environment ? std::vector<std::string>()
                                                                  : this_environment();
  const std::span<const std::string> environment = request.environment ? *request.environment : inherited;
  tree.kept().refresh();
  const int abi = landlock_abi();
  // Shared with every start for the same ports; only velmora-confine holds
  // it in the sandbox, and closes it before the child's program runs.
  const UniqueFd port_rules =
      refuses_listener_ports(policy, abi) ? tree.port_rulesets().share(tree.kept().ports()) : UniqueFd();
  auto sandboxed = sandboxed_command(kind, tree.kept(), program, request.arguments, request.writable,
                                     request.writes_as_user, request.working_directory, pwd_of(request), abi, environment,
                                     static_cast<bool>(port_rules));
  // Noted as a sandbox before pasta connects it, so that nothing it reaches
  // in that moment is served as someone else's.
  const NetworkLaunchers launchers{
      .sandbox = [&](std::vector<std::string> sandbox, std::span<const int> descriptors) {
        auto started = launch(tree, std::move(sandbox), request, policy.memory_limit, descriptors);
        if (started) tree.sandboxes().note(*started);
        return started;
      },
      .helper = [&](std::vector<std::string> helper, std::array<int, 3> streams, std::span<const int> descriptors) {
        SpawnRequest own;
        own.environment = std::vector<std::string>{"PATH=/usr/bin:/bin"};
        own.streams = streams;
        return launch(tree, std::move(helper), own, 0, descriptors);
      },
      .end_with_sandbox = [&](pid_t sandbox, pid_t helper) { tree.end_with_sandbox(sandbox, helper); }};
  return start_with_network(
      std::move(sandboxed),
      {.outside = policy.network,
       .host_ports = policy.network
                         ? forwarded_host_ports(environment, tree.kept(),
                                                usual_service_ports(kind, environment, request.projects, tree.kept()))
                         : std::vector<std::uint16_t>(),
       .served_ports = request.served_ports,
       .offline_without_pasta = policy.offline_without_pasta,
       .kept = &tree.kept(),
       .tree = &tree,
       .offline = [kind](std::string_view reason) { note_offline_start(kind, reason); },
       .port_rules = port_rules ? port_rules.get() : -1,
       .idle_until_input = request.idle_until_input},
      launchers, tree.sandboxes());
}

core::Result<int> run_helper(ProcessTree& tree, std::vector<std::string> command, std::span<const int> descriptors) {
  SpawnRequest own;
  own.environment = std::vector<std::string>{"PATH=/usr/bin:/bin"};
  auto pid = launch(tree, std::move(command), own, 0, descriptors);
  VELMORA_TRY(pid);
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return core::fail(os_error_text(errno));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void kill_process_group(pid_t leader) {
  if (leader > 0) ::kill(-leader, SIGKILL);
}

UniqueFd open_exit_watch(pid_t child) {
  if (child <= 0) return UniqueFd();
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
}

void mark_close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

void close_descriptors_on_exec() {
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (int fd = 3; fd < 65536; ++fd) mark_close_on_exec(fd);
}

}  // namespace velmora::platform
