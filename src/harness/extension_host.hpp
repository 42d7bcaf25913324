#pragma once
// The two long-lived extension hosts (features-host.mjs, capabilities.mjs):
// started on first need, kept in HarnessState while their process runs, and
// sent one request line at a time; a reader thread routes each answer line
// to the request of the same "id" and serves the page reads the capabilities
// host asks for on behalf of a running plug-in tool call.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <filesystem>
#include <future>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.hpp"
#include "core/poisoned_mutex.hpp"
#include "core/result.hpp"
#include "platform/duplex_child.hpp"

namespace velmora::harness {

enum class HostKind { features, capabilities };

// What a request hears when its host's output ended before the answer.
inline constexpr std::string_view kHostGoneText = "Harness 扩展进程已退出";

inline constexpr std::string_view kFeaturesHostScript = "features-host.mjs";
inline constexpr std::string_view kCapabilitiesHostScript = "capabilities.mjs";
// Inside the harness folder of the data folder: one file of automations per wallet account.
inline constexpr std::string_view kAutomationStoreFolder = "automations";
// The port of the host's loopback the capabilities host serves the plug-in
// surface's pages on, chosen by the program (its sandbox forwards only that).
inline constexpr std::string_view kPluginSurfacePortVariable = "VELMORA_PLUGIN_SURFACE_PORT";

// Page reads one plug-in tool call may ask for.
inline constexpr std::uint8_t kPageReadsPerCall = 8;
inline constexpr std::size_t kMaxPageUrlBytes = 8192;

// One page read for a plug-in: its fetch id, its address, and whether the
// call's allowance was already spent (then the answer is the refusal).
struct PageReadRequest {
  std::string fetch_id;
  std::string url;
  bool over_allowance = false;
};
// Reads the page (stopping once `call_ended` turns true) and gives the
// "public_page_response" line, or nothing when the call ended meanwhile.
using PageReader =
    std::function<std::optional<core::Json>(const PageReadRequest& request, const std::function<bool()>& call_ended)>;

class ExtensionHost {
 public:
  // `read_page` serves the page requests of a capabilities host; a
  // features host asks for none (its page request lines are not served).
  // `write_limit`: how long one line may take to go in before the host
  // counts as stuck (the write then fails).
  ExtensionHost(std::unique_ptr<platform::DuplexChild> child, HostKind kind, PageReader read_page,
                std::chrono::milliseconds write_limit);
  ~ExtensionHost();
  ExtensionHost(const ExtensionHost&) = delete;
  ExtensionHost& operator=(const ExtensionHost&) = delete;

  // False as soon as the host's output has ended: the process may not be
  // reapable yet, but it will never answer again.
  bool running() { return !output_ended_.load() && child_->running(); }
  pid_t pid() const { return child_->pid(); }
  // Registers `id` and writes the request; the future resolves with the
  // host's answer, or breaks when the host's output ends. A plug-in tool
  // call gets a call context that its page reads watch.
  core::Result<std::future<core::Json>> send(const std::string& id, const core::Json& request, bool plugin_tool_call);
  // Forgets a request nobody waits for any more.
  void forget(const std::string& id);
  // Ends the host now: every waiting request hears that it has gone.
  void kill() { child_->kill(); }

 private:
  // Ends the page reads of its call when the pending entry is dropped.
  struct CallContext {
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
    ~CallContext() { ended->store(true); }
  };
  struct Pending {
    std::promise<core::Json> reply;
    std::uint8_t page_allowance = kPageReadsPerCall;
    std::unique_ptr<CallContext> call;
  };
  struct PageTask {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void read_answers();
  void serve_page_request(const core::Json& line);
  core::Result<void> write_line(const core::Json& value);

  std::unique_ptr<platform::DuplexChild> child_;
  HostKind kind_;
  PageReader read_page_;
  std::chrono::milliseconds write_limit_;
  std::mutex input_lock_;  // whole lines: requests and page answers
  core::Poisonable<std::map<std::string, Pending>> pending_;
  // Set by the reader before it drops the pending entries; send() looks at it
  // under the pending lock, so no request is registered after the drop.
  std::atomic<bool> output_ended_{false};
  std::mutex page_tasks_lock_;
  std::vector<PageTask> page_tasks_;
  std::thread reader_;
};

}  // namespace velmora::harness
