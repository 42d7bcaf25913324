#pragma once
// An application for the network tests: the network commands alone, a
// temporary app-data folder, a manual clock, a loopback-only network
// environment and a recorder of every emitted event.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "net/commands.hpp"
#include "support/test_app.hpp"
#include "core/clock.hpp"
#include "net/network_environment.hpp"
#include "net_test_support.hpp"
#include "shell/events.hpp"
#include "support_net/test_certificate.hpp"

namespace velmora::net::testing {

class NetApp {
 public:
  NetApp() : clock_(std::make_shared<core::ManualClock>(next_start_time())) {
    shell::AppOptions options = test::small_options();
    options.app_data_dir = dir_.path();
    options.clock = clock_;
    app_ = std::make_unique<test::TestApp>(test::registry_of({&bind_network_commands}), std::move(options));
    auto environment = std::make_unique<NetworkEnvironment>();
    environment->ca_file = test::test_certificate().certificate;
    environment->environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    environment->local_address = []() -> core::Result<std::string> { return std::string("127.0.0.1"); };
    environment_ = environment.get();
    (void)handle().manage(std::move(environment));
    subscription_ = handle().events().subscribe_all([this](const shell::EmittedEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    });
  }

  shell::AppHandle handle() { return app_->handle(); }
  test::Answer call(std::string command, core::Json args = core::Json::object()) {
    return app_->call_trusted(std::move(command), std::move(args));
  }
  NetworkEnvironment& environment() { return *environment_; }
  core::ManualClock& clock() { return *clock_; }
  const std::filesystem::path& data_dir() const { return dir_.path(); }

  std::vector<shell::EmittedEvent> events(std::string_view name) {
    std::lock_guard lock(mutex_);
    std::vector<shell::EmittedEvent> found;
    for (const auto& event : events_) {
      if (event.event == name) found.push_back(event);
    }
    return found;
  }

 private:
  // Every app starts later than the last, so items remembered by the
  // process-wide duplicate table of an earlier test never count as recent.
  static std::int64_t next_start_time() {
    static std::atomic<std::int64_t> next{1'700'000'000'000};
    return next.fetch_add(1'000'000);
  }

  TempFolder dir_;
  std::shared_ptr<core::ManualClock> clock_;
  std::unique_ptr<test::TestApp> app_;
  NetworkEnvironment* environment_ = nullptr;
  std::mutex mutex_;
  std::vector<shell::EmittedEvent> events_;
  shell::Subscription subscription_;
};

}  // namespace velmora::net::testing
