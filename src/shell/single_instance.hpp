#pragma once
// The single-instance plug-in. One instance runs per data folder
// (AppOptions::app_data_dir), whoever starts it: the first process holds a
// lock on the file kInstanceLockName in the data folder itself, records its
// pid and its socket there, and listens on the Unix socket
// "<identifier>-<folder hash>-si.sock" of its runtime folder. A later process
// finds the lock taken, reads where the running one listens (its session's
// runtime folder may not be this one's), sends it its argument list (program
// path first) and working directory as one JSON message, says so on standard
// error, prints the line the running one answers with (where to reach it,
// and what became of the hand-over) on standard output and ends with exit
// code 0. When it cannot reach the running one, it fails saying that the
// folder is in use and by which process. The running process calls its
// callback on the event loop for every such message and answers once the
// callback is done, or once `answer_wait` has passed (the answer then says
// the hand-over is still under way).
//
// The socket lives in the user's instance folder (shell/instance_folder.hpp:
// in $XDG_RUNTIME_DIR, else an owner-only folder of the user's in $TMPDIR or
// /tmp), which no confined child sees. Lock and socket are the owner's alone
// (mode 0600), a connection from another user is refused, and a later
// process hands over only to a socket of its own user. Without a data
// folder (tests) the lock lies beside the socket.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record_table.hpp"
#include "core/result.hpp"
#include "platform/kept_from_children.hpp"
#include "platform/unforked_hold.hpp"
#include "shell/app_handle.hpp"
#include "shell/plugin.hpp"
#include "shell/unix_socket.hpp"

namespace velmora::shell {

inline constexpr std::string_view single_instance_plugin_name = "single-instance";
// A hand-over message larger than this is dropped.
inline constexpr std::size_t single_instance_message_cap = std::size_t{1} << 20;
// The running instance's reply line is cut to this many bytes.
inline constexpr std::size_t single_instance_reply_line_cap = 4096;

// What a later process hands over, sent as {"args": [...], "cwd": "..."}.
struct SingleInstanceMessage {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const SingleInstanceMessage&) const = default;
};

// The message as sent. Arguments need not be UTF-8; each run of bytes that
// is not becomes U+FFFD, as JSON text cannot carry them.
std::string encode_single_instance_message(const SingleInstanceMessage& message);
// A message as received, read strictly: both members present with their
// types, no key repeated.
core::Result<SingleInstanceMessage> decode_single_instance_message(std::string_view text);

// What the running instance did with a later launch's arguments.
using SecondInstanceCallback =
    std::function<core::Result<void>(AppHandle app, std::vector<std::string> args, std::string cwd)>;

// What the reply line is told of the hand-over: the callback's outcome, or
// none while it is still under way (or could not be started).
using HandOverOutcome = std::optional<core::Result<void>>;


// The lock file in the data folder (no child sees it).
inline constexpr std::string_view kInstanceLockName = ".velmora-instance.lock";

class InstanceClaim;

struct SingleInstanceOptions {
  SecondInstanceCallback on_second_instance;
  // In the running process: the line a later launch prints on standard
  // output (where the user reaches this instance, such as its page address,
  // and what the hand-over did); empty or unset: none. Called on the
  // listener's thread.
  std::function<std::string(AppHandle app, const HandOverOutcome& outcome)> reply_line;
  // What this process sends when it is the later one. Empty: its own
  // argument list (from /proc/self/cmdline) and working directory.
  std::optional<std::vector<std::string>> args;
  std::optional<std::string> cwd;
  // Ends the later process after the hand-over (code 0). The default flushes
  // the standard streams and ends the process at once; tests observe it instead.
  std::function<void(int code)> exit;
  // How long a later process keeps trying to reach a running instance that
  // holds the lock but does not listen yet, and how long it waits for the
  // running instance to confirm the message.
  int connect_attempts = 50;
  std::chrono::milliseconds connect_retry_pause{20};
  std::chrono::milliseconds reply_timeout{5'000};
  // How long the running instance waits for its callback before it answers
  // (within the later process's reply_timeout).
  std::chrono::milliseconds answer_wait{3'000};
  // The claim the launch took before it opened anything else (the display);
  // none: init() takes it.
  std::shared_ptr<InstanceClaim> claim;
};

struct SingleInstancePaths {
  std::filesystem::path lock;
  std::filesystem::path socket;
};

// Where the lock and socket of `identifier` live, by the rule above. With a
// data root the lock is its kInstanceLockName, and a hash of the folder's
// identity (device and inode; its canonical path while it does not exist)
// joins the socket's name: runs on different folders are separate
// instances, and a symbolic link to a folder is that folder.
core::Result<SingleInstancePaths> single_instance_paths(std::string_view identifier,
                                                        const std::filesystem::path& data_root = {});

// What a later process prints on standard error before it ends.
inline constexpr std::string_view kHandedOverText =
    "another instance is running with the same data folder; this launch was handed over to it";

// A launch's hold on its data folder: the lock, taken first thing, before
// the application is built or the display opened, so that a later launch
// asks the running one before it opens anything.
class InstanceClaim {
 public:
  // Takes the lock of `data_root` (created when missing). When another
  // process holds it, hands this launch over (as above; `options.exit(0)`,
  // then, if that returns, fails saying so), or fails with "the data folder
  // DIR is in use by process PID, which this launch cannot reach: WHY". A
  // holder that ends while this launch tries to reach it (killed as it
  // started) leaves the lock to this launch.
  static core::Result<std::shared_ptr<InstanceClaim>> take(std::string_view identifier,
                                                           const std::filesystem::path& data_root,
                                                           const SingleInstanceOptions& options);

  const SingleInstancePaths& paths() const { return paths_; }
  platform::UnforkedHold release_lock() { return std::move(lock_); }

 private:
  InstanceClaim(SingleInstancePaths paths, platform::UnforkedHold lock)
      : paths_(std::move(paths)), lock_(std::move(lock)) {}

  SingleInstancePaths paths_;
  // The lock, held by this process alone: no child it forks holds it.
  platform::UnforkedHold lock_;
};

class SingleInstancePlugin final : public Plugin {
 public:
  // The instance socket is kept from children in `kept` (the process
  // tree's record) while it listens.
  SingleInstancePlugin(SingleInstanceOptions options, platform::KeptFromChildren& kept);
  ~SingleInstancePlugin() override;

  std::string_view name() const override { return single_instance_plugin_name; }
  // In the first process: takes the lock and starts listening. In a later
  // one: hands over and calls `exit(0)`; if that returns (in tests), fails
  // so that the build goes no further. Does nothing in headless tool mode.
  core::Result<void> init(AppHandle app) override;
  void stop() override;

  // True once init() made this process the listening one.
  bool is_primary() const { return listener_ != nullptr; }

 private:
  class Listener;

  SingleInstanceOptions options_;
  platform::KeptFromChildren& kept_;
  std::unique_ptr<Listener> listener_;
};

}  // namespace velmora::shell

namespace velmora::core {

template <>
struct JsonRecord<shell::SingleInstanceMessage> {
  using T = shell::SingleInstanceMessage;
  static constexpr std::string_view name = "SingleInstanceMessage";
  static constexpr auto fields = std::tuple{field("args", &T::args), field("cwd", &T::cwd)};
};

}  // namespace velmora::core
