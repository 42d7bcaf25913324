#pragma once
// An application holding the drop commands, its events recorded, and data
// objects the tests fill: text blocks, and files offered in memory, as a
// stream (which can stall until released or cancelled) or as a file.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "drop/drop_data.hpp"
#include "drop/virtual_drop_manager.hpp"
#include "shell/events.hpp"
#include "shell/subscription.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

namespace velmora::drop::testing {

// A gate a stalled stream waits at: released by the test, or cancelled.
class Gate {
 public:
  void release();
  // Waits until released (true) or cancelled (false).
  bool wait();
  void cancel();
  bool waiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool cancelled_ = false;
  bool waiting_ = false;
};

struct FedFile {
  enum class Medium { memory, stream, file, other };
  std::string name{};
  std::string bytes{};
  std::uint64_t declared = 0;  // 0: none declared
  Medium medium = Medium::stream;
  std::shared_ptr<Gate> stall{};  // the stream's first read waits here
  std::uint64_t generated = 0;  // a stream of this many bytes (a PNG head, then zeros) instead of `bytes`
};

class FedDropData final : public DropData {
 public:
  explicit FedDropData(std::vector<FedFile> files = {}, std::map<std::string, std::string> blocks = {},
                       std::filesystem::path file_folder = {});
  bool offers(std::string_view format) const override;
  std::optional<std::string> block(std::string_view format) const override;
  std::variant<FileContentsMedium, HResult> file_contents(std::uint32_t index) override;
  HResult cancel_blocked_call() override;
  int cancel_calls() const { return cancel_calls_; }

 private:
  std::vector<FedFile> files_;
  std::map<std::string, std::string> blocks_;
  std::filesystem::path file_folder_;
  std::atomic<int> cancel_calls_{0};
};

// Polls `done` (bounded) for state that changes without an event.
bool eventually(const std::function<bool()>& done);

// Bytes that sniff as a PNG, `size` long.
std::string png_bytes(std::size_t size = 64);

class DropFixture {
 public:
  // `with_plugin`: the page's drop plug-in is registered (its stop ends the manager).
  // `clock`: the app's clock (the system's when null).
  explicit DropFixture(bool with_plugin = false, std::shared_ptr<const core::Clock> clock = nullptr);
  ~DropFixture();

  shell::AppHandle app() { return app_.handle(); }
  test::TestApp& test_app() { return app_; }
  const std::filesystem::path& local() const { return local_; }

  // Makes (and installs) the application's manager with `limits`.
  std::shared_ptr<VirtualDropManager> manager(VirtualDropLimits limits = {});

  std::vector<shell::EmittedEvent> events() const;
  std::vector<core::Json> payloads(std::string_view event) const;
  // Waits (bounded) until `done` holds over the recorded events.
  bool wait_for(const std::function<bool(const std::vector<shell::EmittedEvent>&)>& done) const;
  // Waits until a status of `state` for `job_id` was emitted; its payload.
  std::optional<core::Json> wait_for_status(const std::string& job_id, std::string_view state) const;
  void clear_events();

 private:
  test::TempDir root_;
  std::filesystem::path local_;
  test::TestApp app_;
  shell::Subscription subscription_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<shell::EmittedEvent> events_;
};

}  // namespace velmora::drop::testing
