#pragma once
// The built velmora started as a user starts it: a process on a data folder,
// whose printed page address gives the bridge's port and token; commands are
// called over the bridge as a page calls them. A run can be stopped and
// another started on the same data folder.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.hpp"
#include "support/files.hpp"
#include "support/loopback_client.hpp"
#include "support/subprocess.hpp"

namespace velmora::test {

inline const std::string kVelmoraProgram = VELMORA_PROGRAM;

// What one call over the bridge answered: the resolved value, or the
// rejection's text.
struct BridgeAnswer {
  bool ok = false;
  core::Json value;
  std::string error() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

class VelmoraRun {
 public:
  // Starts velmora with `args` and `env`; fails the test (and stays not
  // `running()`) when it prints no page address.
  // `launcher` (a program and its arguments), when given, runs velmora.
  VelmoraRun(std::vector<std::string> args, const EnvChanges& env, std::vector<std::string> launcher = {});
  VelmoraRun(const VelmoraRun&) = delete;
  VelmoraRun& operator=(const VelmoraRun&) = delete;

  bool running() const { return port_ != 0 && !ended_; }
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  const std::string& page_address() const { return page_address_; }
  pid_t pid() const;

  // A command as the page of `window` calls it: JSON arguments, or raw
  // bytes with headers (`content_type` other than JSON).
  BridgeAnswer call(const std::string& command, const core::Json& args = core::Json::object(),
                    const std::string& window = "main");
  BridgeAnswer call_raw(const std::string& command, const std::string& body,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        const std::string& window = "main");
  // The resolved value; a rejection fails the test.
  core::Json call_ok(const std::string& command, const core::Json& args = core::Json::object());

  // The events WebSocket of a page of `window`, opened with the cookie and
  // origin a page loaded from the printed address has.
  std::unique_ptr<PageSocket> open_events(const std::string& window = "main") const;

  // SIGTERM, then the exit status and everything written on stderr (the
  // same result again once stopped).
  ProcessResult stop();
  const std::string& err() { return process_.err(); }

 private:
  BackgroundProcess process_;
  std::string page_address_;
  std::string token_;
  std::uint16_t port_ = 0;
  std::optional<ProcessResult> ended_;
};

// The user's file `path` attached as `attachment_id` to a user message of the
// chat conversation `conversation` (made when missing), as the page records
// an upload it sends.
void attach_chat_file(VelmoraRun& run, const std::string& conversation, const std::string& attachment_id,
                      const std::filesystem::path& path);

// Opens a channel on a page's events socket (nonce `nonce`) and answers the
// server's reply to it, passing over the events sent to every page that may
// come first (the phone server announces itself when it has started).
core::Json open_page_channel(PageSocket& page, int nonce);

// A home of its own (HOME, XDG folders, the data folder) and the environment
// a user's shell would hand velmora; `start()` runs the built program on it.
class ProgramHome {
 public:
  std::filesystem::path home() const { return home_.path(); }
  std::filesystem::path data() const { return home_.path() / "data"; }
  // The data folder by VELMORA_APP_DATA_DIR, the home's XDG folders, and `extra`.
  EnvChanges environment() const;
  EnvChanges extra;  // settings of the run (VELMORA_CLOUD_API_BASE, ...)

  std::unique_ptr<VelmoraRun> start(std::vector<std::string> args = {}, std::vector<std::string> launcher = {}) const;
  // velmora invoke NAME ARGS on the same data folder.
  ProcessResult invoke(const std::string& command, const std::string& args = "{}",
                       std::vector<std::string> options = {}) const;

 private:
  TempDir home_;
};

// Signs the run in to the fake cloud (`FakeCloud::serve_accounts`) as
// user@example.test: its session then lies in the data folder's secrets.
void sign_in(VelmoraRun& run);

// Polls `check` until it holds; the program (and the X server) work at their
// own pace, so the test waits for what it expects rather than for a time.
template <class F>
bool eventually(F check, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return check();
}

// Another caller's calls, made one after another (each `pause` after the
// last) while a call of the run is held up: "" when each was answered with
// success within 3 s (scaled), else which was not and why. `held` names
// what holds the first call, for the text.
std::string calls_answered_meanwhile(VelmoraRun& run, const std::vector<std::pair<std::string, core::Json>>& calls,
                                     const std::string& held, std::chrono::milliseconds pause = {});

// `browser_extension_get_status` asked again until `done` holds for its
// answer or 30 s (scaled) have passed; the last answer.
core::Json poll_extension_status(VelmoraRun& run, const std::function<bool(const core::Json&)>& done);

// A run whose browser-extension bridge has started, and the status that
// shows its port. The extension knows only nine ports and every velmora the
// suite runs at once takes one, so a run that found them all held is stopped
// and another started on the same home, until one comes free or `patience`
// has passed; then the last run is given with its status as it stands (no
// port, and the start failure on its stderr).
struct ExtensionBridgeRun {
  std::unique_ptr<VelmoraRun> run;
  core::Json status;
};
ExtensionBridgeRun start_with_extension_bridge(const ProgramHome& home,
                                               std::chrono::seconds patience = std::chrono::seconds(60));

// Why this machine cannot make the namespaces of child sandboxes (bubblewrap
// missing, or the kernel or container refusing them); nothing when it can.
// Tests that need them skip with this reason.
std::optional<std::string> no_sandbox_reason();

// A loopback port nobody listens on: bound for a moment to learn a free
// one, then closed again.
std::uint16_t closed_port();

// A TCP listener on 127.0.0.1 that accepts nothing: whether anyone connected.
class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  std::uint16_t port() const { return port_; }
  // A connection is waiting to be accepted.
  bool was_reached() const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace velmora::test
