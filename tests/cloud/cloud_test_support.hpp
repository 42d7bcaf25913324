#pragma once
// What the cloud tests share: an app on the fake cloud and readers of the
// records it wrote.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "cloud/commands.hpp"
#include "core/base64.hpp"
#include "core/json/json.hpp"
#include "support/fake_cloud.hpp"
#include "support_net/socket_io.hpp"

namespace velmora::cloud::testing {

inline std::unique_ptr<test::TestApp> app_on(test::FakeCloud& cloud, test::FakeCloudAppOptions options = {}) {
  return cloud.make_app(test::registry_of({&bind_cloud_commands}), std::move(options));
}

// A JWT-shaped token whose payload is `claims_json`.
inline std::string token_with(const std::string& claims_json) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(claims_json.data());
  return "header." + core::base64url_encode(std::span(bytes, claims_json.size())) + ".signature";
}

// A proxy address nobody listens on.
inline std::string refusing_proxy() { return "http://127.0.0.1:" + std::to_string(test::closed_loopback_port()); }

// The one record named `event`; fails the test when there is not exactly one.
inline core::Json only_record(const test::FakeCloud& cloud, std::string_view event) {
  const auto records = cloud.diagnostics(event);
  EXPECT_EQ(records.size(), 1u) << event;
  return records.empty() ? core::Json() : records.front()["details"];
}

}  // namespace velmora::cloud::testing
