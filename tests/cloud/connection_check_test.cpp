// check_cloud_connection against the fake cloud and a loopback proxy.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cloud/connection_check.hpp"
#include "cloud_test_support.hpp"
#include "support_net/loopback_proxy.hpp"

namespace velmora::cloud {
namespace {

using namespace std::chrono_literals;
using testing::app_on;
using testing::refusing_proxy;

// Scripts the answers of a fake cloud's /health address and checks the report that
// check_cloud_connection gives for each network route. A route's failure is data inside its entry,
// so the command itself still succeeds; only a call from another window is refused outright. The
// request counts show which traffic really took place. The last test calls the probe directly in
// order to choose its timeout.
test::ScriptedResponse health(int status, std::string body) {
  return {.status = status, .headers = {}, .body = std::move(body), .delay = {}, .fault = test::Fault::none};
}

TEST(CheckCloudConnection, AHealthyServiceOverOneDirectRoute) {
  test::FakeCloud cloud;
  cloud.reply("GET", "/health", health(200, R"({"status":"ok"})"));
  auto app = app_on(cloud);
  const core::Json result = app->call_ok("check_cloud_connection");
  // No proxy is configured here, so the direct route is the only one to try.
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0]["route"], "直连");
  EXPECT_EQ(result[0]["httpStatus"], 200);
  EXPECT_EQ(result[0]["error"], nullptr);
  EXPECT_TRUE(result[0]["elapsedMs"].is_number_integer());
  std::vector<std::string> keys;
  for (auto it = result[0].begin(); it != result[0].end(); ++it) keys.push_back(it.key());
  // This order is not alphabetical, so the comparison also requires the result to keep its fields
  // in the order they were written.
  EXPECT_EQ(keys, (std::vector<std::string>{"route", "elapsedMs", "httpStatus", "error"}));
  const auto requests = cloud.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The probe carries no credentials.
  EXPECT_EQ(requests[0].header("authorization"), nullptr);
  EXPECT_TRUE(cloud.diagnostics().empty()) << "the check only measures";
}

TEST(CheckCloudConnection, JudgesTheAnswer) {
  // The status must be exactly "ok" in lower case. A body that is not JSON gets a different
  // message from JSON of the wrong shape, and a 503 fails even when its body says ok.
  const struct {
    test::ScriptedResponse reply;
    std::string error;
  } cases[] = {
      {health(200, R"({"status":"OK"})"), "健康检查返回异常"},
      {health(200, R"([])"), "健康检查返回异常"},
      {health(200, R"({"state":"ok"})"), "健康检查返回异常"},
      {health(200, "fine"), "健康检查响应无法读取"},
      {health(503, R"({"status":"ok"})"), "服务返回异常状态"},
      {test::redirect_to("/health-elsewhere", 301), "服务返回异常状态"},
  };
  for (const auto& c : cases) {
    // A new cloud for each case starts the request count at zero.
    test::FakeCloud cloud;
    cloud.reply("GET", "/health", c.reply);
    // The redirect target would answer as healthy, so following it would show up both as a missing
    // error and as a second request.
    cloud.reply("GET", "/health-elsewhere", health(200, R"({"status":"ok"})"));
    auto app = app_on(cloud);
    const core::Json result = app->call_ok("check_cloud_connection");
    EXPECT_EQ(result[0]["error"], core::Json(c.error)) << c.reply.body;
    EXPECT_EQ(result[0]["httpStatus"], c.reply.status);
    EXPECT_EQ(cloud.request_count(), 1u) << "redirects are not followed";
  }
}

TEST(CheckCloudConnection, OnlyFromTheMainWindow) {
  test::FakeCloud cloud;
  cloud.reply("GET", "/health", health(200, R"({"status":"ok"})"));
  auto app = app_on(cloud);
  EXPECT_EQ(app->call_trusted("check_cloud_connection", core::Json::object(), "note_1").error(),
            "连接检测仅在主窗口可用");
  // The window is checked before anything is sent.
  EXPECT_EQ(cloud.request_count(), 0u);
}

TEST(CheckCloudConnection, ProbesTheStoredProxyAndTheDirectRoute) {
  test::FakeCloud cloud;
  test::LoopbackProxy proxy;
  cloud.reply("GET", "/health", health(200, R"({"status":"ok"})"));
  // The stored proxy adds a route ahead of the direct one; it does not replace it.
  auto app = app_on(cloud, {.environment = {}, .stored_proxy = proxy.url(), .clock = nullptr, .ca_file = {}});
  const core::Json result = app->call_ok("check_cloud_connection");
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0]["route"], "应用手动代理");
  EXPECT_EQ(result[0]["error"], nullptr);
  EXPECT_EQ(result[1]["route"], "直连");
  EXPECT_EQ(result[1]["error"], nullptr);
  EXPECT_EQ(proxy.log().size(), 1u);
  // Two requests arrive although the proxy logged only one: the proxied probe reaches the cloud as
  // well, and the direct one bypasses the proxy.
  EXPECT_EQ(cloud.request_count(), 2u);
}

TEST(CheckCloudConnection, ARefusingProxyDoesNotHideTheDirectRoute) {
  test::FakeCloud cloud;
  cloud.reply("GET", "/health", health(200, R"({"status":"ok"})"));
  // The proxy from the environment points to a closed port, so the first probe gets no HTTP answer
  // and its status stays null. The second entry must still be present and without error.
  auto app = app_on(cloud, {.environment = {{"HTTPS_PROXY", refusing_proxy()}}, .stored_proxy = {}, .clock = nullptr,
                            .ca_file = {}});
  const core::Json result = app->call_ok("check_cloud_connection");
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0]["route"], "环境变量代理");
  EXPECT_EQ(result[0]["error"], "代理连接失败");
  EXPECT_EQ(result[0]["httpStatus"], nullptr);
  EXPECT_EQ(result[1]["error"], nullptr);
}

TEST(ProbeCloudHealth, AServerThatNeverAnswersTimesOut) {
  test::FakeCloud cloud;
  cloud.reply_fault("GET", "/health", test::Fault::never_answer);
  auto app = app_on(cloud);
  // The 300 ms limit is passed in here, which keeps the test short even though the server never
  // replies. As no answer arrives, there is an error but no HTTP status.
  const CloudConnectionCheck check = probe_cloud_health(app->handle(), cloud.base() + "/health", std::nullopt, 300ms);
  EXPECT_EQ(check.error, "请求超时");
  EXPECT_EQ(check.http_status, std::nullopt);
}

}  // namespace
}  // namespace velmora::cloud
