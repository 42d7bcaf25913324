#include "support/chromium.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultChromium = "/usr/bin/chromium";
constexpr std::size_t kErrorTail = 2000;

// A directory made for one run and removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "velmora-chromium-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string file_tail(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  return all.size() > kErrorTail ? all.substr(all.size() - kErrorTail) : all;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::string chromium_path() {
  const char* configured = std::getenv("VELMORA_CHROMIUM");
  std::string path = configured && *configured ? configured : std::string(kDefaultChromium);
  return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

core::Result<std::string> chromium_dump_dom(std::string_view url, const ChromiumOptions& options) {
  const std::string browser = chromium_path();
  if (browser.empty()) return core::fail("no Chromium found");
  TempDir scratch;
  if (scratch.path().empty()) return core::fail("could not make a temporary directory");
  const fs::path profile = scratch.path() / "profile";
  const fs::path errors = scratch.path() / "stderr.txt";

  std::vector<std::string> argv = {
      browser,
      "--headless",
      "--no-sandbox",  // the tests may run as root, where the sandbox refuses to start
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-default-apps",
      "--disable-extensions",
      "--user-data-dir=" + profile.string(),
      "--virtual-time-budget=" + std::to_string(options.virtual_time_budget.count()),
      "--dump-dom",
      std::string(url),
  };
  // An explicit environment: the browser's home is the scratch directory, so
  // it writes nothing into the user's.
  std::vector<std::string> env = {"HOME=" + scratch.path().string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};

  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return core::fail("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so a hung browser is killed with all its helpers.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  auto args = pointers(argv);
  auto environment = pointers(env);
  const int spawned = posix_spawn(&pid, browser.c_str(), &actions, &attributes, args.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(out_pipe[1]);
  if (spawned != 0) {
    close(out_pipe[0]);
    return core::fail("could not start " + browser + ": " + std::strerror(spawned));
  }

  std::string dom;
  bool timed_out = false;
  const auto deadline = std::chrono::steady_clock::now() + options.hard_timeout;
  char chunk[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd readable{.fd = out_pipe[0], .events = POLLIN, .revents = 0};
    const int ready = poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t got = read(out_pipe[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    dom.append(chunk, static_cast<std::size_t>(got));
  }
  close(out_pipe[0]);
  if (timed_out) kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return core::fail("Chromium did not finish in time; its errors:\n" + file_tail(errors));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return core::fail("Chromium failed (status " + std::to_string(status) + "); its errors:\n" + file_tail(errors));
  }
  return dom;
}

}  // namespace velmora::test
