#pragma once
// The two long-lived extension hosts (features-host.mjs, capabilities.mjs):
// started on first need, kept in HarnessState while their process runs, and
// sent one request line at a time; a reader thread routes each answer line
// to the request of the same "id".
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "core/json/json.hpp"
#include "core/poisoned_mutex.hpp"
#include "core/result.hpp"
#include "platform/duplex_child.hpp"

namespace velmora::harness {

struct HarnessState;

enum class HostKind { features, capabilities };

inline constexpr std::string_view kFeaturesHostScript = "features-host.mjs";
inline constexpr std::string_view kCapabilitiesHostScript = "capabilities.mjs";

class ExtensionHost {
 public:
  explicit ExtensionHost(std::unique_ptr<platform::DuplexChild> child);
  ~ExtensionHost();
  ExtensionHost(const ExtensionHost&) = delete;
  ExtensionHost& operator=(const ExtensionHost&) = delete;

  bool running() { return child_->running(); }
  pid_t pid() const { return child_->pid(); }
  // Registers `id` and writes the request; the future resolves with the
  // host's answer, or breaks when the host's output ends.
  core::Result<std::future<core::Json>> send(const std::string& id, const core::Json& request);
  // Forgets a request nobody waits for any more.
  void forget(const std::string& id);

 private:
  void read_answers();

  std::unique_ptr<platform::DuplexChild> child_;
  core::Poisonable<std::map<std::string, std::promise<core::Json>>> pending_;
  std::thread reader_;
};

// The forward step: starts or reuses the host for `operation`, gives the
// request the next identifier and waits for the host's answer.
core::Result<core::Json> forward_to_host(HarnessState& state, const std::optional<std::filesystem::path>& runtime_dir,
                                         const std::filesystem::path& app_data_dir, HostKind kind,
                                         std::string_view operation, core::Json request);

}  // namespace velmora::harness
