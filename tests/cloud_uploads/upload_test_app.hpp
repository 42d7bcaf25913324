#pragma once
// The reference uploads' surroundings: the fake cloud for tickets and
// shares, an https storage server for the signed PUTs, and an app on a
// manual clock that a call moves on while it waits (retry pauses pass at
// once, nothing waits on wall time).
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "cloud_uploads/commands.hpp"
#include "core/clock.hpp"
#include "support/fake_cloud.hpp"
#include "support_net/loopback_http_server.hpp"
#include "support_net/test_certificate.hpp"

namespace velmora::test {

class UploadTestApp {
 public:
  explicit UploadTestApp(FakeCloudAppOptions options = {}) {
    options.clock = clock;
    options.ca_file = test_certificate().certificate;
    app = cloud.make_app(registry_of({&cloud_uploads::bind_cloud_upload_commands}), std::move(options));
  }

  // The call, with the clock moved on 50 ms for every millisecond it waits.
  Answer call(const std::string& command, core::Json args) {
    auto answer = std::async(std::launch::async, [&] { return app->call(command, args); });
    while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      clock->advance(std::chrono::milliseconds(50));
    }
    return answer.get();
  }

  std::shared_ptr<core::ManualClock> clock = std::make_shared<core::ManualClock>(1'797'000'000'000);
  FakeCloud cloud;
  LoopbackHttpServer storage{HttpServerOptions{.tls = true}};
  std::unique_ptr<TestApp> app;
};

}  // namespace velmora::test
