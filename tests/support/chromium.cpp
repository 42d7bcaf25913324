#include "support/chromium.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "core/json/json.hpp"
#include "support/files.hpp"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

constexpr std::string_view kDefaultChromium = "/usr/bin/chromium";
constexpr std::size_t kErrorTail = 2000;
// The browser reads DevTools commands from fd 3 and writes to fd 4, each
// message ending in a NUL byte.
constexpr int kPipeIn = 3;
constexpr int kPipeOut = 4;
// Above the descriptors the child needs, so moving ours there is never a no-op.
constexpr int kFirstFreeDescriptor = 10;

std::string file_tail(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  return all.size() > kErrorTail ? all.substr(all.size() - kErrorTail) : all;
}

std::vector<char*> argv_pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

int move_above_child_descriptors(int fd) {
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
  close(fd);
  return moved;
}

// One browser process and its DevTools pipe. Whatever is still running when
// it goes away is killed with all its helper processes.
class Browser {
 public:
  // `mode_arguments`: how the browser runs headless and which extensions it
  // may load (by default the old headless mode with none).
  static core::Result<std::unique_ptr<Browser>> launch(
      const std::string& executable, const fs::path& scratch,
      std::vector<std::string> mode_arguments = {"--headless", "--disable-extensions"}) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return core::fail("socketpair failed");
    const int ours = move_above_child_descriptors(ends[0]);
    const int theirs = move_above_child_descriptors(ends[1]);

    std::vector<std::string> argv = {
        executable,
        "--no-sandbox",  // tests may run as root, where the sandbox refuses to start
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-default-apps",
        "--user-data-dir=" + (scratch / "profile").string(),
        "--remote-debugging-pipe",
    };
    argv.insert(argv.begin() + 1, mode_arguments.begin(), mode_arguments.end());
    // An explicit environment: the browser's home is the scratch directory,
    // so it writes nothing into the user's.
    std::vector<std::string> env = {"HOME=" + scratch.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (scratch / "stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, theirs, kPipeIn);
    posix_spawn_file_actions_adddup2(&actions, theirs, kPipeOut);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    auto args = argv_pointers(argv);
    auto environment = argv_pointers(env);
    const int spawned = posix_spawn(&pid, executable.c_str(), &actions, &attributes, args.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(theirs);
    if (spawned != 0) {
      close(ours);
      return core::fail("could not start " + executable + ": " + std::strerror(spawned));
    }
    return std::unique_ptr<Browser>(new Browser(pid, ours));
  }

  ~Browser() {
    if (fd_ >= 0) close(fd_);
    if (!reaped_) {
      kill(-pid_, SIGKILL);
      reap();
    }
  }

  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // How the pages' JavaScript dialogs are answered from now on, and where
  // their messages go (nullptr: nowhere).
  void answer_dialogs(bool accept, std::vector<std::string>* messages) {
    accept_dialogs_ = accept;
    dialog_messages_ = messages;
  }

  // Sends one command and waits for its result.
  core::Result<core::Json> call(std::string_view method, core::Json params, std::string_view session, Deadline deadline) {
    const int id = next_id_++;
    if (auto sent = send_command(id, method, std::move(params), session); !sent) return core::fail(sent.error());
    for (;;) {
      auto message = next_message(deadline);
      if (!message) return core::fail(message.error() + " (waiting for " + std::string(method) + ")");
      if (!message->contains("id")) {
        events_.push_back(std::move(*message));
        continue;
      }
      if ((*message)["id"] != id) continue;
      if (message->contains("error")) return core::fail(std::string(method) + " failed: " + (*message)["error"].dump());
      return (*message)["result"];
    }
  }

  // Waits for the event `method` of `session`; events that arrived earlier count.
  core::Result<core::Json> event(std::string_view method, std::string_view session, Deadline deadline) {
    const auto matches = [&](const core::Json& m) {
      return m.value("method", "") == method && m.value("sessionId", "") == session;
    };
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (matches(*it)) return it->value("params", core::Json::object());
    }
    for (;;) {
      auto message = next_message(deadline);
      if (!message) return core::fail(message.error() + " (waiting for " + std::string(method) + ")");
      if (matches(*message)) return message->value("params", core::Json::object());
    }
  }

  // False once the browser has closed its pipe (it crashed or was killed).
  bool alive() const { return !eof_; }

  // Drops the events a finished page left behind; pages run one at a time.
  void forget_events() { events_.clear(); }

  // Asks the browser to quit and waits until it has.
  void close_browser(Deadline deadline) {
    if (!call("Browser.close", core::Json::object(), "", deadline)) return;  // the destructor kills it
    while (next_message(deadline)) {
    }
    if (!eof_) return;
    reap();
  }

 private:
  Browser(pid_t pid, int fd) : pid_(pid), fd_(fd) {}

  core::Result<void> send_command(int id, std::string_view method, core::Json params, std::string_view session) {
    core::Json command = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) command["sessionId"] = session;
    std::string text = command.dump();
    text.push_back('\0');
    for (std::size_t sent = 0; sent < text.size();) {
      const ssize_t n = send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return core::fail("the browser's pipe closed");
      sent += static_cast<std::size_t>(n);
    }
    return {};
  }

  // A dialog blocks its page until answered: answered here, whatever the
  // test is waiting for. The answer's own reply is not waited for.
  core::Result<void> answer_dialog(const core::Json& opening) {
    if (dialog_messages_) dialog_messages_->push_back(opening["params"].value("message", ""));
    return send_command(next_id_++, "Page.handleJavaScriptDialog", {{"accept", accept_dialogs_}},
                        opening.value("sessionId", ""));
  }

  core::Result<core::Json> next_message(Deadline deadline) {
    for (;;) {
      const std::size_t end = inbox_.find('\0');
      if (end != std::string::npos) {
        core::Json message = core::Json::parse(inbox_.substr(0, end), nullptr, /*allow_exceptions=*/false);
        inbox_.erase(0, end + 1);
        if (message.is_discarded()) return core::fail("the browser sent a message that is not JSON");
        if (message.value("method", "") == "Page.javascriptDialogOpening") {
          if (auto answered = answer_dialog(message); !answered) return core::fail(answered.error());
          continue;
        }
        return message;
      }
      if (eof_) return core::fail("the browser closed its pipe");
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return core::fail("timed out");
      pollfd readable{.fd = fd_, .events = POLLIN, .revents = 0};
      const int ready = poll(&readable, 1, static_cast<int>(left));
      if (ready <= 0) continue;
      char chunk[65536];
      const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        eof_ = true;
        continue;
      }
      inbox_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  void reap() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

  pid_t pid_;
  int fd_;
  std::string inbox_;
  bool accept_dialogs_ = true;
  std::vector<std::string>* dialog_messages_ = nullptr;
  std::deque<core::Json> events_;
  int next_id_ = 1;
  bool eof_ = false;
  bool reaped_ = false;
};

// Resolves with the page's HTML once `condition` holds: checked now and
// after every DOM change, so the wait ends exactly when the page is ready.
std::string wait_script(std::string_view condition) {
  return "new Promise((resolve) => {\n"
         "  const holds = () => { try { return Boolean((" + std::string(condition) + ")); } catch { return false; } };\n"
         "  let observer;\n"
         "  const check = () => {\n"
         "    if (!holds()) return false;\n"
         "    observer?.disconnect();\n"
         "    resolve(document.documentElement.outerHTML);\n"
         "    return true;\n"
         "  };\n"
         "  if (check()) return;\n"
         "  observer = new MutationObserver(check);\n"
         "  observer.observe(document, {subtree: true, childList: true, attributes: true, characterData: true});\n"
         "})";
}

// Loads the page in a browser context of its own (cookies, storage and cache
// apart from every other page, as a fresh profile would be) and disposes of
// the context afterwards, whatever happened.
// With `own_context` false the page opens in the browser's default profile
// (where its extensions run) and its tab is closed afterwards.
core::Result<std::string> load_and_wait(Browser& browser, std::string_view url, std::string_view condition,
                                        const ChromiumOptions& options, Deadline deadline, bool own_context = true) {
  browser.answer_dialogs(options.accept_dialogs, options.dialogs);
  core::Json context_id;
  if (own_context) {
    auto context = browser.call("Target.createBrowserContext", core::Json::object(), "", deadline);
    if (!context) return core::fail(context.error());
    context_id = (*context)["browserContextId"];
  }
  core::Json target_id;
  auto html = [&]() -> core::Result<std::string> {
    core::Json created = {{"url", "about:blank"}};
    if (own_context) created["browserContextId"] = context_id;
    auto target = browser.call("Target.createTarget", created, "", deadline);
    if (!target) return core::fail(target.error());
    target_id = (*target)["targetId"];
    auto attached =
        browser.call("Target.attachToTarget", {{"targetId", (*target)["targetId"]}, {"flatten", true}}, "", deadline);
    if (!attached) return core::fail(attached.error());
    const std::string session = (*attached)["sessionId"].get<std::string>();

    if (auto enabled = browser.call("Page.enable", core::Json::object(), session, deadline); !enabled) {
      return core::fail(enabled.error());
    }
    if (!options.first_url.empty()) {
      auto first = browser.call("Page.navigate", {{"url", options.first_url}}, session, deadline);
      if (!first) return core::fail(first.error());
      if (auto loaded = browser.event("Page.loadEventFired", session, deadline); !loaded) return core::fail(loaded.error());
      browser.forget_events();
    }
    auto navigated = browser.call("Page.navigate", {{"url", url}}, session, deadline);
    if (!navigated) return core::fail(navigated.error());
    if (navigated->contains("errorText")) {
      return core::fail("could not load the page: " + (*navigated)["errorText"].dump());
    }
    // Evaluated after the load, in the page's own document rather than the blank one before it.
    if (auto loaded = browser.event("Page.loadEventFired", session, deadline); !loaded) return core::fail(loaded.error());
    if (!options.action.empty()) {
      // Not awaited: the action may open a dialog, or never end.
      auto acted = browser.call("Runtime.evaluate", {{"expression", options.action}}, session, deadline);
      if (!acted) return core::fail(acted.error());
      if (acted->contains("exceptionDetails")) {
        return core::fail("the test's action failed: " + (*acted)["exceptionDetails"].dump());
      }
    }

    auto evaluated =
        browser.call("Runtime.evaluate",
                     {{"expression", wait_script(condition)}, {"awaitPromise", true}, {"returnByValue", true}}, session,
                     deadline);
    if (!evaluated) return core::fail(evaluated.error());
    if (evaluated->contains("exceptionDetails")) {
      return core::fail("the page's script failed: " + (*evaluated)["exceptionDetails"].dump());
    }
    const core::Json& value = (*evaluated)["result"]["value"];
    if (!value.is_string()) return core::fail("the page returned no HTML");
    return value.get<std::string>();
  }();
  browser.forget_events();
  browser.answer_dialogs(true, nullptr);
  // A page that outlived its deadline may leave the browser busy; the next
  // page gets a fresh deadline of its own, so the disposal gets a short one.
  const Deadline disposal = std::max(deadline, Clock::now() + std::chrono::seconds(10));
  if (own_context) {
    (void)browser.call("Target.disposeBrowserContext", {{"browserContextId", context_id}}, "", disposal);
  } else if (!target_id.is_null()) {
    (void)browser.call("Target.closeTarget", {{"targetId", target_id}}, "", disposal);
  }
  return html;
}

// One browser per test process, started on the first page and shared by the
// pages after it: starting Chromium costs more than most page tests. It is
// started again when it has gone away. Its profile and error output live in a
// scratch folder that goes with it at exit.
class SharedBrowser {
 public:
  core::Result<std::string> page_html(const std::string& executable, std::string_view url,
                                      std::string_view condition, const ChromiumOptions& options) {
    const Deadline deadline = Clock::now() + options.timeout;
    std::lock_guard lock(mutex_);
    if (browser_ && !browser_->alive()) browser_.reset();
    if (!browser_) {
      auto launched = Browser::launch(executable, scratch_.path());
      if (!launched) return core::fail(launched.error());
      browser_ = std::move(*launched);
    }
    auto html = load_and_wait(*browser_, url, condition, options, deadline);
    if (!html) return core::fail(html.error() + "\nthe browser's errors:\n" + file_tail(scratch_.path() / "stderr.txt"));
    return html;
  }

  ~SharedBrowser() {
    if (browser_) browser_->close_browser(Clock::now() + std::chrono::seconds(10));
  }

 private:
  std::mutex mutex_;
  TempDir scratch_;                  // declared first: outlives the browser using it
  std::unique_ptr<Browser> browser_;
};

}  // namespace

struct ChromiumWithExtension::Running {
  TempDir scratch;  // declared first: outlives the browser using it
  std::unique_ptr<Browser> browser;
};

core::Result<std::unique_ptr<ChromiumWithExtension>> ChromiumWithExtension::start(const fs::path& extension) {
  const std::string executable = chromium_path();
  if (executable.empty()) return core::fail("no Chromium found");
  auto running = std::make_unique<Running>();
  // Extensions run only in the new headless mode.
  auto launched = Browser::launch(executable, running->scratch.path(),
                                  {"--headless=new", "--load-extension=" + extension.string(),
                                   "--disable-extensions-except=" + extension.string()});
  if (!launched) return core::fail(launched.error());
  running->browser = std::move(*launched);
  return std::unique_ptr<ChromiumWithExtension>(new ChromiumWithExtension(std::move(running)));
}

ChromiumWithExtension::ChromiumWithExtension(std::unique_ptr<Running> running) : running_(std::move(running)) {}

ChromiumWithExtension::~ChromiumWithExtension() {
  running_->browser->close_browser(Clock::now() + std::chrono::seconds(10));
}

core::Result<std::string> ChromiumWithExtension::page_html(std::string_view url, std::string_view condition,
                                                           const ChromiumOptions& options) {
  auto html = load_and_wait(*running_->browser, url, condition, options, Clock::now() + options.timeout,
                            /*own_context=*/false);
  if (!html) {
    return core::fail(html.error() + "\nthe browser's errors:\n" + file_tail(running_->scratch.path() / "stderr.txt"));
  }
  return html;
}

std::string chromium_path() {
  const char* configured = std::getenv("VELMORA_CHROMIUM");
  std::string path = configured && *configured ? configured : std::string(kDefaultChromium);
  return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

core::Result<std::string> chromium_page_html(std::string_view url, std::string_view condition,
                                             const ChromiumOptions& options) {
  const std::string executable = chromium_path();
  if (executable.empty()) return core::fail("no Chromium found");
  static SharedBrowser shared;
  return shared.page_html(executable, url, condition, options);
}

std::string page_call_action(std::string_view command, std::string_view args_json) {
  const core::Json command_text = std::string(command);
  const core::Json args_text = std::string(args_json);
  return "(() => { const form = document.getElementById('call-form');\n"
         "  form.elements.command.value = " + command_text.dump() + ";\n"
         "  form.elements.args.value = " + args_text.dump() + ";\n"
         "  form.requestSubmit(); })()";
}

}  // namespace velmora::test
