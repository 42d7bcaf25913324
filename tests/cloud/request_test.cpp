// The request procedure against the fake cloud: headers, route order and
// fallback, records, answer handling and the texts the user sees.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "cloud/request.hpp"
#include "cloud/session_store.hpp"
#include "cloud_test_support.hpp"
#include "context/application_context.hpp"
#include "support_net/gzip_bomb.hpp"
#include "support_net/loopback_proxy.hpp"
#include "support_net/test_certificate.hpp"

namespace velmora::cloud {
namespace {

using namespace std::chrono_literals;
using testing::app_on;
using testing::only_record;
using testing::refusing_proxy;

// The keys are given out of alphabetical order on both levels, so the sorted body expected below
// shows that sorting reaches nested objects too.
const core::Json kBody = {{"zeta", 1}, {"alpha", {{"y", 1}, {"b", 2}}}};

TEST(CloudPost, SendsCommonHeadersAndAscendingKeys) {
  // The cloud is declared before the app, and so outlives it: locals are destroyed in reverse
  // order, and the app may still use the server's address while it shuts down.
  test::FakeCloud cloud;
  cloud.reply_json("POST", "/v1/wallet/redeem", 200, {{"ok", true}});
  auto app = app_on(cloud);

  const auto answer = execute_cloud_post(app->handle(), "/v1/wallet/redeem", "tok-1", kBody, 20s);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, core::Json({{"ok", true}}));
  const auto requests = cloud.requests();
  // Stops the test before requests[0] is read when nothing arrived.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/wallet/redeem");
  EXPECT_EQ(*requests[0].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(*requests[0].header("x-wallet-protocol"), "1");
  EXPECT_EQ(*requests[0].header("x-client-version"), app->handle().context().package.version.to_string());
  EXPECT_EQ(*requests[0].header("content-type"), "application/json");
  // Both levels are sorted and there is no white space, so the same values give the same bytes
  // whatever order the caller used.
  EXPECT_EQ(requests[0].body, R"({"alpha":{"b":2,"y":1},"zeta":1})");
  EXPECT_TRUE(cloud.diagnostics().empty()) << "a fast first-route 2xx is not recorded";
}

TEST(CloudPost, NothingListeningIsOneDirectRouteAndNoRetry) {
  test::FakeCloud cloud;
  auto app = app_on(cloud);
  // Taken from the server's base address while it is still running. The record holds this length
  // instead of the address itself.
  const std::size_t url_length = cloud.base().size() + std::string_view("/v1/wallet/redeem").size();
  cloud.server().stop();

  EXPECT_EQ(execute_cloud_post(app->handle(), "/v1/wallet/redeem", "tok", kBody, 20s).error(),
            "cloud_unavailable: POST 无法建立连接；凭证和请求地址已隐藏");
  const core::Json record = only_record(cloud, "cloud_transport_failure");
  // The record is compared as a whole, so an added field, such as one showing the address, would
  // fail the test. The elapsed time differs from run to run and is therefore copied from the
  // record into the expected text. The error code 111 is ECONNREFUSED on Linux.
  EXPECT_EQ(record, core::Json::parse(R"({"attempt":1,"category":"connect","elapsedMs":)" +
                                      record["elapsedMs"].dump() + R"(,"fallbackAttempted":false,)" +
                                      R"("ioErrorKind":"ConnectionRefused","isConnect":true,"isTimeout":false,)" +
                                      R"("method":"POST","musicSubmissionUnsent":false,"operation":"other_cloud_request",)" +
                                      R"("osErrorCode":111,"phase":"send","requestUrlLength":)" +
                                      std::to_string(url_length) + R"(,"route":"direct","uploadBytes":null})"));
}

TEST(CloudPost, ErrorAnswersUseTheServerCode) {
  test::FakeCloud cloud;
  cloud.reply_json("POST", "/v1/ai/videos", 429, {{"error", "rate_limit_exceeded"}, {"message", "later"}});
  auto app = app_on(cloud);
  // The server's code is kept, but the user gets a fixed text for it; the server's own message,
  // "later", does not appear.
  EXPECT_EQ(execute_cloud_post(app->handle(), "/v1/ai/videos", "tok", kBody, 60s).error(),
            "rate_limit_exceeded: 请求过于频繁，请稍后再试");
  // Nothing went wrong on the way, so an error status is recorded as an answer and not as a
  // transport failure.
  const core::Json record = only_record(cloud, "cloud_http_response");
  EXPECT_EQ(record["httpStatus"], 429);
  EXPECT_EQ(record["route"], "direct");
  EXPECT_EQ(record["operation"], "other_cloud_request");
}

TEST(CloudRoutes, StoredProxyGoesFirstAndFallsBackAfterAFailedConnection) {
  test::FakeCloud cloud;
  cloud.reply_json("GET", "/v1/account", 200, {{"user", core::Json::object()}});
  // The stored proxy refuses connections while the cloud itself can be reached, so the call can
  // succeed only over the second route.
  auto app = app_on(cloud, {.environment = {}, .stored_proxy = refusing_proxy(), .clock = nullptr, .ca_file = {}});

  // Success hides the failed first attempt from the caller. The records read below are the one
  // place where it shows.
  ASSERT_TRUE(execute_cloud_get(app->handle(), "/v1/account", "tok"));
  const core::Json failure = only_record(cloud, "cloud_transport_failure");
  EXPECT_EQ(failure["route"], "proxy");
  EXPECT_EQ(failure["attempt"], 1);
  EXPECT_EQ(failure["category"], "proxy_connect");
  EXPECT_EQ(failure["fallbackAttempted"], true);
  const core::Json answer = only_record(cloud, "cloud_http_response");
  EXPECT_EQ(answer["route"], "direct");
  EXPECT_EQ(answer["attempt"], 2) << "a 2xx on the second route is always recorded";
}

TEST(CloudRoutes, EnvironmentProxyGoesSecondAndAGetRetriesAfterAReset) {
  test::FakeCloud cloud;
  test::LoopbackProxy proxy;
  // The handler is copied into the fake cloud and may run on a server thread, so the counter is
  // shared and atomic. The first call resets the connection, and later ones answer normally.
  auto calls = std::make_shared<std::atomic<int>>(0);
  cloud.reply("GET", "/v1/ai/videos/by-request/req-1", [calls](const test::RecordedRequest&) {
    if (calls->fetch_add(1) == 0) {
      return test::ScriptedResponse{.status = 200, .headers = {}, .body = {}, .delay = {}, .fault = test::Fault::reset};
    }
    return test::ScriptedResponse{.status = 200, .headers = {}, .body = R"({"status":"done"})", .delay = {},
                                  .fault = test::Fault::none};
  });
  // A proxy from the environment comes after the direct route, the reverse of a stored proxy.
  auto app = app_on(cloud, {.environment = {{"HTTPS_PROXY", proxy.url()}}, .stored_proxy = {}, .clock = nullptr,
                            .ca_file = {}});

  const auto answer = execute_cloud_get(app->handle(), "/v1/ai/videos/by-request/req-1", "tok");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["status"], "done");
  const auto requests = cloud.requests();
  // Both attempts reached the cloud, since the reset comes after the request has arrived.
  // Repeating is allowed because a GET changes nothing. The single entry in the proxy's log shows
  // that the first attempt did not go through it.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1/ai/videos/by-request/req-1") << "direct first";
  EXPECT_EQ(proxy.log().size(), 1u) << "then through the proxy";
  const core::Json failure = only_record(cloud, "cloud_transport_failure");
  EXPECT_EQ(failure["route"], "direct");
  EXPECT_EQ(failure["category"], "connection_reset");
  EXPECT_EQ(failure["operation"], "video_status");
  EXPECT_EQ(failure["fallbackAttempted"], true);
  EXPECT_EQ(only_record(cloud, "cloud_http_response")["route"], "proxy");
}

TEST(CloudRoutes, AnUnusableStoredProxyLeavesOneDirectRoute) {
  test::FakeCloud cloud;
  // This text names both schemes but gives no address for either, so there is no proxy to try. The
  // call then behaves as if none were stored: one direct route and no fallback.
  auto app = app_on(cloud, {.environment = {}, .stored_proxy = "http=;https=", .clock = nullptr, .ca_file = {}});
  cloud.server().stop();
  EXPECT_EQ(execute_cloud_get(app->handle(), "/v1/account", "tok").error(),
            "cloud_unavailable: GET 无法建立连接；凭证和请求地址已隐藏");
  const core::Json failure = only_record(cloud, "cloud_transport_failure");
  EXPECT_EQ(failure["route"], "direct");
  EXPECT_EQ(failure["fallbackAttempted"], false);
}

TEST(CloudRoutes, AnHttpsBaseTunnelsThroughTheStoredProxy) {
  // With TLS at the cloud, the proxy cannot read the request and merely carries the encrypted
  // bytes.
  test::FakeCloud cloud(test::HttpServerOptions{.tls = true});
  test::LoopbackProxy proxy;
  cloud.reply_json("GET", "/v1/account", 200, {{"ok", true}});
  // The client has to be given the test certificate, or the TLS handshake with the fake cloud
  // would be refused.
  auto app = app_on(cloud, {.environment = {}, .stored_proxy = proxy.url(), .clock = nullptr,
                            .ca_file = test::test_certificate().certificate});
  const auto answer = execute_cloud_get(app->handle(), "/v1/account", "tok");
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(proxy.log().size(), 1u);
  // CONNECT asks the proxy for a tunnel. The GET itself is sent inside that tunnel, so it is not
  // what the proxy logs.
  EXPECT_EQ(proxy.log()[0].method, "CONNECT");
  EXPECT_TRUE(cloud.requests().at(0).tls);
  EXPECT_EQ(*cloud.requests().at(0).header("authorization"), "Bearer tok") << "inside the tunnel only";
}

TEST(CloudRoutes, APostIsNotSentAgainOnceItMayHaveArrived) {
  test::FakeCloud cloud;
  test::LoopbackProxy proxy;
  // The fake cloud resets the connection after it has received the request, so the client cannot
  // tell whether the work was begun.
  cloud.reply_fault("POST", "/v1/ai/canvas-layers", test::Fault::reset);
  auto app = app_on(cloud, {.environment = {{"HTTPS_PROXY", proxy.url()}}, .stored_proxy = {}, .clock = nullptr,
                            .ca_file = {}});
  EXPECT_EQ(execute_cloud_post(app->handle(), "/v1/ai/canvas-layers", "tok", kBody, 60s).error(),
            "cloud_unavailable: POST 连接被重置；凭证和请求地址已隐藏");
  // A second POST could start and charge for the same work twice. The environment proxy is there
  // as a possible second route, and its empty log shows that it was not tried.
  EXPECT_EQ(cloud.request_count(), 1u);
  EXPECT_TRUE(proxy.log().empty());
  EXPECT_EQ(only_record(cloud, "cloud_transport_failure")["fallbackAttempted"], false);
}

TEST(CloudRoutes, ATimedOutImageSubmissionIsNotRepeated) {
  test::FakeCloud cloud;
  test::LoopbackProxy proxy;
  cloud.reply_fault("POST", std::string(kImageGenerationPath), test::Fault::never_answer);
  auto app = app_on(cloud, {.environment = {{"HTTPS_PROXY", proxy.url()}}, .stored_proxy = {}, .clock = nullptr,
                            .ca_file = {}});
  // Goes one level below execute_cloud_post so that the limit can be 300 ms, which keeps a test
  // that waits for a timeout short.
  CloudRequest request{.method = "POST", .path = std::string(kImageGenerationPath), .access_token = "tok",
                       .body = kBody, .limit = 300ms, .operation_label = {}, .upload_bytes = {}};
  const auto sent = send_cloud_request(app->handle(), request);
  ASSERT_FALSE(sent);
  // The failure comes back as a value with details, and the user's text is made from it in a
  // separate step that is given the method.
  EXPECT_EQ(transport_failure_text("POST", sent.error()), "cloud_unavailable: POST 请求超时；凭证和请求地址已隐藏");
  EXPECT_TRUE(proxy.log().empty());
  const core::Json failure = only_record(cloud, "cloud_transport_failure");
  EXPECT_EQ(failure["isTimeout"], true);
  // The request has no label of its own, so this name was found from its path.
  EXPECT_EQ(failure["operation"], "image_generate");
}

TEST(MusicSubmission, RefusedOnBothRoutesIsNotSubmitted) {
  test::FakeCloud cloud;
  // The proxy refuses connections and the cloud is stopped below, so both routes fail before a
  // single byte of the song request is sent.
  auto app = app_on(cloud, {.environment = {}, .stored_proxy = refusing_proxy(), .clock = nullptr, .ca_file = {}});
  cloud.server().stop();

  ::testing::internal::CaptureStderr();
  const auto result = execute_cloud_post(app->handle(), kMusicSubmissionPath, "tok", kBody, 900s);
  const std::string console = ::testing::internal::GetCapturedStderr();
  // This code tells the caller that the submission certainly did not arrive and can be made again.
  // It needs every attempt to have failed while connecting; the timeout test below ends with
  // cloud_unavailable instead.
  EXPECT_EQ(result.error(), "music_not_submitted: POST 无法建立连接；凭证和请求地址已隐藏");
  const auto records = cloud.diagnostics("cloud_transport_failure");
  ASSERT_EQ(records.size(), 2u);
  // The recorded size is that of the compact JSON body, here 32 bytes. The order of the keys does
  // not change the length, so a plain dump is good enough for comparing.
  const std::string upload_bytes = std::to_string(core::Json(kBody).dump().size());
  for (const auto& record : records) {
    EXPECT_EQ(record["details"]["musicSubmissionUnsent"], true);
    EXPECT_EQ(record["details"]["operation"], "music_generate");
    EXPECT_EQ(record["details"]["uploadBytes"].dump(), upload_bytes);
  }
  EXPECT_EQ(records[0]["details"]["route"], "proxy");
  EXPECT_EQ(records[1]["details"]["route"], "direct");
  // The expected text stops after elapsed_ms= because the time itself varies.
  EXPECT_NE(console.find("[cloud_transport] operation=music_generate route=proxy connect_failure_category=proxy_connect "
                         "fallback_attempted=true upload_bytes=" + upload_bytes + " elapsed_ms="),
            std::string::npos)
      << console;
  // The second line is for the direct route. Its category is connect, not proxy_connect, and no
  // route is left to fall back to.
  EXPECT_NE(console.find("connect_failure_category=connect fallback_attempted=false"), std::string::npos) << console;
}

TEST(MusicSubmission, FollowsNoRedirectAndPrintsTheAnswerLine) {
  test::FakeCloud cloud;
  // A 307 asks the client to repeat the same method and body at the new address, so following it
  // would submit the song a second time.
  cloud.reply("POST", std::string(kMusicSubmissionPath), test::redirect_to("/v1/elsewhere", 307));
  cloud.reply_json("POST", "/v1/elsewhere", 200, {{"ok", true}});
  auto app = app_on(cloud);
  ::testing::internal::CaptureStderr();
  const auto result = execute_cloud_post(app->handle(), kMusicSubmissionPath, "tok", kBody, 900s);
  const std::string console = ::testing::internal::GetCapturedStderr();
  // The redirect is reported like any other failed status, and its empty body gives the text for a
  // missing explanation.
  EXPECT_EQ(result.error(), "cloud_request_failed: 云端请求失败（HTTP 307）：服务器没有返回错误正文");
  // The target of the redirect is a working route on the same server, so a count of one proves
  // that it was not followed.
  EXPECT_EQ(cloud.request_count(), 1u);
  EXPECT_TRUE(console.starts_with("[cloud_transport] operation=music_generate route=direct "
                                  "connect_failure_category=none fallback_attempted=false upload_bytes="))
      << console;
  // The line printed for an answer ends with the HTTP status, and the newline shows that nothing
  // follows it.
  EXPECT_TRUE(console.ends_with(" http_status=307\n")) << console;
}

TEST(MusicSubmission, ATimeoutEndsItAsUnavailable) {
  test::FakeCloud cloud;
  test::LoopbackProxy proxy;
  cloud.reply_fault("POST", std::string(kMusicSubmissionPath), test::Fault::never_answer);
  auto app = app_on(cloud, {.environment = {}, .stored_proxy = proxy.url(), .clock = nullptr, .ca_file = {}});
  // Built by hand for the short limit, so the label and the upload size are filled in here too.
  // The size is just a sample and need not match the body.
  CloudRequest request{.method = "POST", .path = std::string(kMusicSubmissionPath), .access_token = "tok",
                       .body = kBody, .limit = 300ms, .operation_label = "music_generate", .upload_bytes = 10};
  const auto sent = send_cloud_request(app->handle(), request);
  ASSERT_FALSE(sent);
  // The request had reached the cloud when time ran out, so it must not be reported as unsent: the
  // song may already be in the making, and a new submission could pay for it twice.
  EXPECT_FALSE(sent.error().music_submission_unsent);
  EXPECT_EQ(transport_failure_text("POST", sent.error()), "cloud_unavailable: POST 请求超时；凭证和请求地址已隐藏");
  EXPECT_EQ(cloud.request_count(), 1u) << "no second attempt after a timeout";
}

TEST(CloudRecords, SlowFirstRouteAnswersAreRecorded) {
  test::FakeCloud cloud;
  // This clock moves only when the handler advances it, so the elapsed time is exact and the test
  // does not have to wait for it.
  auto clock = std::make_shared<core::ManualClock>(1'800'000'000'000);
  // Shared with the handler so that the test can change how long the next answer seems to take.
  auto step = std::make_shared<std::atomic<int>>(4);
  cloud.reply("GET", "/v1/account", [clock, step](const test::RecordedRequest&) {
    clock->advance(std::chrono::seconds(step->load()));
    return test::ScriptedResponse{.status = 200, .headers = {}, .body = "{}", .delay = {}, .fault = test::Fault::none};
  });
  auto app = app_on(cloud, {.environment = {}, .stored_proxy = {}, .clock = clock, .ca_file = {}});

  ASSERT_TRUE(execute_cloud_get(app->handle(), "/v1/account", "tok"));
  // The handler moved the clock by 4 s before answering, which gives exactly 4000 ms. That is slow
  // enough for even a successful first-route answer to be recorded.
  EXPECT_EQ(only_record(cloud, "cloud_http_response")["elapsedMs"], 4000);
  step->store(1);
  ASSERT_TRUE(execute_cloud_get(app->handle(), "/v1/account", "tok"));
  // The count is still one, the record left by the slow answer before it.
  EXPECT_EQ(cloud.diagnostics("cloud_http_response").size(), 1u) << "a 1 s answer is not recorded";
}

TEST(CloudRecords, QueryPathsAreOtherRequests) {
  test::FakeCloud cloud;
  // The route is set up without the query, and the fake cloud still matches the request that
  // carries one.
  cloud.reply("GET", "/v1/wallet/usage",
              test::ScriptedResponse{.status = 500, .headers = {}, .body = "", .delay = {}, .fault = test::Fault::none});
  auto app = app_on(cloud);
  EXPECT_EQ(execute_cloud_get(app->handle(), "/v1/wallet/usage?limit=50", "tok").error(),
            "cloud_request_failed: 云端请求失败（HTTP 500）：服务器没有返回错误正文");
  EXPECT_EQ(cloud.requests().at(0).target, "/v1/wallet/usage?limit=50");
  // The record names the operation and not the path, so the query does not get into it.
  EXPECT_EQ(only_record(cloud, "cloud_http_response")["operation"], "other_cloud_request");
}

TEST(CloudAnswers, UnreadableOrUndecodableBodies) {
  test::FakeCloud cloud;
  // Three ways for an answer to be useless: no body at all, extra text after a complete JSON
  // value, and a body cut off in transit. The first two arrive whole and fail to decode; the third
  // cannot be read to its end.
  cloud.reply("GET", "/v1/a", test::ScriptedResponse{.status = 204, .headers = {}, .body = "", .delay = {},
                                                     .fault = test::Fault::none});
  cloud.reply("GET", "/v1/b", test::ScriptedResponse{.status = 200, .headers = {}, .body = "{\"a\":1} tail",
                                                     .delay = {}, .fault = test::Fault::none});
  cloud.reply("GET", "/v1/c", test::ScriptedResponse{.status = 200, .headers = {}, .body = R"({"images":[1,2,3,4]})",
                                                     .delay = {}, .fault = test::Fault::truncated_body});
  auto app = app_on(cloud);
  EXPECT_EQ(execute_cloud_get(app->handle(), "/v1/a", "tok").error(), invalid_cloud_answer_text());
  EXPECT_EQ(execute_cloud_get(app->handle(), "/v1/b", "tok").error(), invalid_cloud_answer_text());
  // The reader's own detail follows the fixed start of the text and may be worded differently, so
  // the start is checked and then the absence of the server's address.
  const std::string cut = execute_cloud_get(app->handle(), "/v1/c", "tok").error();
  EXPECT_TRUE(cut.starts_with("cloud_invalid_response: 无法读取额度服务器响应：")) << cut;
  EXPECT_EQ(cut.find("127.0.0.1"), std::string::npos) << cut;
  // Just the cut body leaves a record of this kind; the two answers that failed to decode do not.
  const core::Json record = only_record(cloud, "cloud_response_failure");
  EXPECT_EQ(record, core::Json::parse(R"({"category":"response_body","httpStatus":200,"operation":"other_cloud_request"})"));
}

// An image answer of 96 MiB (decoded) in about 100 KiB of gzip: over the
// bound, refused as unreadable, never handed on; one within it is decoded.
TEST(CloudAnswers, CompressedAnswersAreBoundedByTheirDecodedSize) {
  test::FakeCloud cloud;
  // The filler forms one long string inside the images list, so the decoded answer is valid JSON
  // and its size is the only thing that can be wrong with it.
  const auto gzip_answer = [](std::uint64_t filler_mib) {
    return test::ScriptedResponse{
        .status = 200,
        .headers = {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}},
        .body = test::gzip_bomb({.prefix = R"({"images":[")", .filler_mib = filler_mib,
                                 .suffix = R"("],"provider":"p","model":"m","chargedCredits":"1"})"}),
        .delay = {},
        .fault = test::Fault::none};
  };
  // The bound in the message, 67108864 bytes, is 64 MiB, so 96 MiB of filler is over it and 1 MiB
  // far below. Counting the compressed bytes would let both through.
  cloud.reply("POST", "/v1/ai/images/generations", gzip_answer(96));
  cloud.reply("POST", "/v1/ai/videos", gzip_answer(1));
  auto app = app_on(cloud);
  EXPECT_EQ(execute_cloud_post(app->handle(), "/v1/ai/images/generations", "tok", kBody, 900s).error(),
            "cloud_invalid_response: 无法读取额度服务器响应：error reading response body: response body larger "
            "than 67108864 bytes");
  EXPECT_EQ(only_record(cloud, "cloud_response_failure"),
            core::Json::parse(R"({"category":"response_body","httpStatus":200,"operation":"image_generate"})"));
  const auto small = execute_cloud_post(app->handle(), "/v1/ai/videos", "tok", kBody, 60s);
  ASSERT_TRUE(small) << small.error();
  // One MiB of filler gives a string of exactly 1048576 characters, so the answer was decoded
  // whole and not cut short.
  EXPECT_EQ(small->at("images").at(0).get<std::string>().size(), std::size_t{1} << 20);
  // The client names the encodings it accepts, and the fake cloud sees that header on the first
  // request as well.
  EXPECT_EQ(*cloud.requests().at(0).header("accept-encoding"), "gzip, deflate");
}

TEST(CloudAnswers, TheTokenNeverReachesTextsOrRecords) {
  test::FakeCloud cloud;
  // This server repeats the token in a plain-text body, which the error text would otherwise quote
  // to the user.
  cloud.reply("GET", "/v1/account",
              test::ScriptedResponse{.status = 500, .headers = {}, .body = "rejected Bearer tok-secret-77 for you",
                                     .delay = {}, .fault = test::Fault::none});
  cloud.reply_json("GET", "/v1/wallet/usage", 400, {{"error", "bad_token"}, {"message", "令牌tok-secret-77无效"}});
  auto app = app_on(cloud);
  const std::string text = execute_cloud_get(app->handle(), "/v1/account", "tok-secret-77").error();
  EXPECT_EQ(text, "cloud_request_failed: 云端请求失败（HTTP 500）：rejected Bearer [已隐藏] for you");
  // Here the token stands directly between Chinese characters, so it has to be found as a plain
  // substring and not as a separate word.
  EXPECT_EQ(execute_cloud_get(app->handle(), "/v1/wallet/usage", "tok-secret-77").error(),
            "bad_token: 令牌[已隐藏]无效");
  // Searches the log file itself, and for a shorter piece of the token, so that a partly hidden
  // one would be noticed too.
  EXPECT_EQ(test::read_file_text(cloud.logs_dir() / "renderer-diagnostics.jsonl").find("tok-secret"), std::string::npos);
}

TEST(CloudRequestBuild, AnUnsendableTokenFailsBeforeAnythingIsSent) {
  test::FakeCloud cloud;
  auto app = app_on(cloud);
  // The line break in the token would end the authorization header and begin another one, so the
  // request is refused while it is being built.
  EXPECT_EQ(execute_cloud_get(app->handle(), "/v1/account", "tok\r\nX-Evil: 1").error(),
            "cloud_unavailable: GET 请求构造失败；凭证和请求地址已隐藏");
  EXPECT_EQ(cloud.request_count(), 0u);
  const core::Json record = only_record(cloud, "cloud_transport_failure");
  // A failure in the build phase has no finished URL, which is why the recorded length is null.
  EXPECT_EQ(record["phase"], "build");
  EXPECT_EQ(record["operation"], "request_build");
  EXPECT_EQ(record["requestUrlLength"], nullptr);
  EXPECT_EQ(execute_cloud_get(app->handle(), "@127.0.0.1:1/v1/account", "tok").error(),
            "cloud_unavailable: GET 请求构造失败；凭证和请求地址已隐藏")
      << "a path must not be able to name another host";
  EXPECT_EQ(cloud.request_count(), 0u);
}

TEST(CloudRedirects, AuthorizationStaysWithTheCloudOrigin) {
  test::FakeCloud cloud;
  // A second server on its own port is a different origin, although the machine is the same.
  test::LoopbackHttpServer elsewhere;
  elsewhere.route("GET", "/landing", test::ScriptedResponse{.status = 200, .headers = {}, .body = "{}", .delay = {},
                                                            .fault = test::Fault::none});
  cloud.reply("GET", "/v1/ai/catalog", test::redirect_to(elsewhere.url("/landing")));
  auto app = app_on(cloud);
  // The redirect is followed, in contrast to the music submission, and the answer of the second
  // server counts as the result.
  ASSERT_TRUE(execute_cloud_get(app->handle(), "/v1/ai/catalog", "tok"));
  ASSERT_EQ(elsewhere.request_count(), 1u);
  // header() gives a null pointer for an absent header, so this checks that the token was dropped
  // before the request left the cloud's origin.
  EXPECT_EQ(elsewhere.requests()[0].header("authorization"), nullptr);
}

TEST(CloudAuthPost, AddsTheServerClockAndSendsNoToken) {
  test::FakeCloud cloud;
  // The Date header is passed here because the client takes the server's clock from it and not
  // from the body.
  cloud.reply_json("POST", "/v1/auth/email/send-code", 200, {{"sent", true}},
                   {{"Date", "Tue, 15 Dec 2026 14:01:19 GMT"}});
  cloud.reply_json("POST", "/v1/auth/email/verify", 200, {{"__clientServerTime", 5}});
  auto app = app_on(cloud);
  const auto answer = execute_cloud_auth_post(app->handle(), "/v1/auth/email/send-code", {{"email", "a@b.c"}});
  ASSERT_TRUE(answer) << answer.error();
  // The Date header above, in whole seconds since the Unix epoch.
  EXPECT_EQ((*answer)["__clientServerTime"], 1'797'343'279);
  // These requests are made before the user has a token, so the header must be missing and not
  // just empty.
  EXPECT_EQ(cloud.requests().at(0).header("authorization"), nullptr);
  const auto without_date = execute_cloud_auth_post(app->handle(), "/v1/auth/email/verify", core::Json::object());
  // The body claimed the value 5 and there is no Date header. The member is overwritten with null
  // in that case, so the field holds either the time from the header or nothing.
  EXPECT_EQ((*without_date)["__clientServerTime"], nullptr) << "the service cannot set the client's clock";
}

TEST(CloudImageTiming, PrintsItsTimingLine) {
  test::FakeCloud cloud;
  cloud.reply_json("POST", std::string(kImageGenerationPath), 200, {{"images", core::Json::array()}});
  auto app = app_on(cloud);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(execute_cloud_post(app->handle(), kImageGenerationPath, "tok", kBody, 900s));
  const std::string console = ::testing::internal::GetCapturedStderr();
  // The three times differ from run to run, so just their names are checked, and the first also
  // shows that nothing is printed before this line.
  EXPECT_TRUE(console.starts_with("[cloud_image_http_timing] responseWaitMs=")) << console;
  EXPECT_NE(console.find(" bodyReadMs="), std::string::npos);
  EXPECT_NE(console.find(" totalMs="), std::string::npos);
  EXPECT_EQ(console.find("[cloud_transport]"), std::string::npos) << "only the music submission prints those";
}

TEST(CloudGetLimit, FollowsThePath) {
  // Reading a music result may take 900 s, as long as the submissions above are given. A canvas
  // layer result gets 60 s and the catalog 30 s.
  EXPECT_EQ(cloud_get_limit("/v1/ai/music/generations/by-request/x"), 900s);
  EXPECT_EQ(cloud_get_limit("/v1/ai/canvas-layers/by-request/x"), 60s);
  EXPECT_EQ(cloud_get_limit("/v1/ai/catalog"), 30s);
}

TEST(CloudRouteName, ExactPathsThenPrefixes) {
  // The cases come in pairs around each rule. A path below /v1/ai/videos/ counts as video_status
  // even when it asks for an upload ticket, while the bare submission path has no name of its own.
  // account_sync needs the exact path, so one more segment makes it an other request, yet an image
  // submission keeps its name with a query attached.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/v1/ai/tasks", "task_submit"},           {"/v1/ai/tasks/abc", "task_status"},
      {"/v1/ai/videos", "other_cloud_request"},  {"/v1/ai/videos/reference-upload-ticket", "video_status"},
      {"/v1/ai/images/generations?x=1", "image_generate"},
      {"/v1/ai/images/generations/by-request/r", "image_status"},
      {"/v1/ai/music/generations/by-request/r", "music_status"},
      {"/v1/ai/canvas-layers", "other_cloud_request"}, {"/v1/account", "other_cloud_request"},
      {"/v1/auth/email/sync", "account_sync"},   {"/v1/auth/email/sync/more", "other_cloud_request"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(cloud_route_name(path), name) << path;
}

TEST(CloudPathSegment, EncodesOneSegmentAndRefusesDotIds) {
  // Letters, digits and the marks - . _ ~ may stand in a URL path as they are, so ordinary ids
  // come through unchanged.
  EXPECT_EQ(cloud_path_segment("req-1.a_b~c").value(), "req-1.a_b~c");
  // The encoded slash keeps the id within one segment, and the encoded ? and # keep it from
  // starting a query or a fragment. The percent sign is encoded as well, so an id that looks
  // already encoded is not decoded into something else.
  EXPECT_EQ(cloud_path_segment("a:b/c?d#e f%").value(), "a%3Ab%2Fc%3Fd%23e%20f%25");
  // The character is encoded byte by byte from its UTF-8 form, three bytes here.
  EXPECT_EQ(cloud_path_segment("图").value(), "%E5%9B%BE");
  EXPECT_EQ(cloud_path_segment("..a").value(), "..a") << "dots with something else are kept";
  // A segment of one or two dots is a step within the path for URL handling, and an empty one
  // would leave the path without an id. Either way the request would go to another address. Longer
  // runs of dots are refused with them.
  for (const char* id : {"", ".", "..", "...."}) EXPECT_FALSE(cloud_path_segment(id)) << id;
}

}  // namespace
}  // namespace velmora::cloud
