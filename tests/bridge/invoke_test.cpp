// Calls: what reaches the host, and how its answer reaches the page.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "bridge/bridge_fixture.hpp"

namespace velmora::test {
namespace {

using InvokeTest = BridgeTest;

TEST_F(InvokeTest, ResolveAndRejectBecome200And400WithJson) {
  host_.answer_with([](shell::IncomingCall& call) {
    if (call.command == "plugin:app|version") return resolve_call(call, core::Json{{"version", "10.1.8"}, {"n", 1}});
    reject_call(call, "Command " + call.command + " not allowed by ACL");
  });

  const HttpReply resolved = invoke("plugin%3Aapp%7Cversion", "note_2", R"({"a":[1,2]})", "application/json; charset=UTF-8");
  EXPECT_EQ(resolved.status, 200);
  EXPECT_EQ(resolved.header("Content-Type"), "application/json");
  EXPECT_EQ(resolved.body, R"({"version":"10.1.8","n":1})");

  const HttpReply rejected = invoke("nope", "main", "{}");
  EXPECT_EQ(rejected.status, 400);
  EXPECT_EQ(rejected.header("Content-Type"), "application/json");
  EXPECT_EQ(rejected.body, R"("Command nope not allowed by ACL")");

  const auto seen = host_.calls_seen();
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[0].command, "plugin:app|version");
  EXPECT_EQ(seen[0].webview.label, "note_2");
  EXPECT_EQ(seen[0].webview.window_label, "note_2");
  EXPECT_EQ(seen[0].webview.origin.kind, context::OriginKind::local);
  ASSERT_TRUE(std::holds_alternative<core::Json>(seen[0].payload));
  EXPECT_EQ(std::get<core::Json>(seen[0].payload), core::Json::parse(R"({"a":[1,2]})"));
}

TEST_F(InvokeTest, EmptyJsonBodyIsACallWithoutArguments) {
  host_.answer_with([](shell::IncomingCall& call) { resolve_call(call, nullptr); });
  const HttpReply reply = invoke("get_auto_start", "main", "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "null");
  ASSERT_EQ(host_.calls_seen().size(), 1U);
  EXPECT_EQ(std::get<core::Json>(host_.calls_seen()[0].payload), core::Json::object());
}

TEST_F(InvokeTest, InvalidJsonIsRefusedWithTheParseError) {
  host_.answer_with([](shell::IncomingCall& call) { resolve_call(call, true); });
  for (const std::string body : {R"({"limit": 5,})", R"({"id": 1, "id": 2})", "list please"}) {
    SCOPED_TRACE(body);
    const HttpReply reply = invoke("list_assets", "main", body);
    EXPECT_EQ(reply.status, 400);
    const core::Json text = core::Json::parse(reply.body);
    ASSERT_TRUE(text.is_string());
    EXPECT_TRUE(text.get<std::string>().starts_with("invalid JSON arguments: ")) << text;
    EXPECT_NE(text.get<std::string>().find(" at line 1 column "), std::string::npos) << text;
  }
  EXPECT_TRUE(host_.calls_seen().empty());
}

TEST_F(InvokeTest, JsonBodiesOtherThanAnObjectAreRefusedAsOnTheCommandLine) {
  host_.answer_with([](shell::IncomingCall& call) { resolve_call(call, true); });
  for (const std::string body : {"42", R"("x")", "[1,2]", "null", "true", " [] "}) {
    SCOPED_TRACE(body);
    const HttpReply reply = invoke("list_canvases", "main", body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"("the JSON arguments must be an object")");
  }
  EXPECT_TRUE(host_.calls_seen().empty());
}

TEST_F(InvokeTest, OtherBodiesReachTheHostAsBytesWithTheHeaders) {
  host_.answer_with([](shell::IncomingCall& call) { resolve_call(call, true); });
  const std::string bytes("\x00\xff\x89PNG\r\n{not json", 15);
  const HttpReply reply = invoke("chat_attachment_upload_chunk", "main", bytes, "application/octet-stream",
                                 {{"X-Upload-Id", "u-17"}, {"Velmora-Token", std::string(kTestToken)}});
  EXPECT_EQ(reply.status, 200);

  const auto seen = host_.calls_seen();
  ASSERT_EQ(seen.size(), 1U);
  ASSERT_TRUE(std::holds_alternative<shell::RawBody>(seen[0].payload));
  EXPECT_EQ(std::get<shell::RawBody>(seen[0].payload), shell::RawBody(bytes.begin(), bytes.end()));
  const auto has = [&](std::string_view name, std::string_view value) {
    for (const auto& [n, v] : seen[0].headers) {
      if (n == name && v == value) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("x-upload-id", "u-17"));
  EXPECT_TRUE(has("content-type", "application/octet-stream"));
  // The run's secret stays with the bridge.
  for (const auto& [name, value] : seen[0].headers) {
    EXPECT_NE(name, "cookie");
    EXPECT_NE(name, "velmora-token");
    EXPECT_EQ(value.find(kTestToken), std::string::npos) << name;
  }
}

TEST_F(InvokeTest, LateAnswerFromAnotherThreadIsDelivered) {
  // No rule: the host holds the call, as a task command does.
  auto reply = std::async(std::launch::async, [this] { return invoke("agent_openai_chat", "main", R"({"q":1})"); });
  std::optional<shell::IncomingCall> call = host_.take_call();
  ASSERT_TRUE(call.has_value());
  std::thread answerer([answer = std::move(call->answer)]() mutable { answer(true, core::Json{{"done", true}}); });
  answerer.join();
  const HttpReply got = reply.get();
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, R"({"done":true})");
}

TEST_F(InvokeTest, CallDroppedWithoutAnAnswerIsRejected) {
  host_.answer_with([](shell::IncomingCall& call) { call.answer = nullptr; });
  const HttpReply reply = invoke("list_assets", "main", "{}");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"("the call ended without an answer")");
}

TEST_F(InvokeTest, OnlyTheFirstAnswerCounts) {
  host_.answer_with([](shell::IncomingCall& call) {
    call.answer(false, "first");
    call.answer(true, "second");
  });
  const std::vector<HttpReply> replies = send_requests(
      port_, {{.method = "POST", .target = "/__velmora/invoke/a?window=main", .headers = page_credentials(), .body = "x"},
              {.method = "GET", .target = "/note", .headers = page_credentials(), .body = {}}});
  ASSERT_EQ(replies.size(), 2U);
  EXPECT_EQ(replies[0].status, 400);
  EXPECT_EQ(replies[0].body, R"("first")");
  // The second answer did not end up as the answer of the next request.
  EXPECT_EQ(replies[1].status, 200);
  EXPECT_EQ(replies[1].header("Content-Type"), "text/html");
}

TEST_F(InvokeTest, CallWithoutWindowOrCommandIsRefused) {
  host_.answer_with([](shell::IncomingCall& call) { resolve_call(call, true); });
  const HttpReply no_window = send_request(port_, {.method = "POST",
                                                   .target = "/__velmora/invoke/list_assets",
                                                   .headers = page_credentials(),
                                                   .body = "{}"});
  EXPECT_EQ(no_window.status, 400);
  EXPECT_EQ(no_window.body, R"("missing window label")");
  EXPECT_EQ(invoke("", "main", "{}").status, 404);
  EXPECT_TRUE(host_.calls_seen().empty());
}

class SmallLimitsTest : public BridgeTest {
 protected:
  shell::BridgeOptions options() const override {
    shell::BridgeOptions options = BridgeTest::options();
    options.max_head_bytes = 2048;
    options.max_body_bytes = 1024;
    options.max_json_body_bytes = 512;
    return options;
  }
};

TEST_F(SmallLimitsTest, OversizedHeadOrBodyIsRefused) {
  host_.answer_with([](shell::IncomingCall& call) { resolve_call(call, true); });
  EXPECT_EQ(invoke("a", "main", std::string(1024, 'x'), "text/plain").status, 200);
  EXPECT_EQ(invoke("a", "main", std::string(1025, 'x'), "text/plain").status, 413);
  EXPECT_EQ(get("/", {{"X-Padding", std::string(4096, 'p')}}).status, 431);
  EXPECT_EQ(host_.calls_seen().size(), 1U);
}

TEST_F(SmallLimitsTest, JsonBodiesHaveTheirOwnSmallerLimit) {
  host_.answer_with([](shell::IncomingCall& call) { resolve_call(call, true); });
  // An arguments object of exactly `size` bytes.
  const auto json_of_size = [](std::size_t size) { return R"({"k":")" + std::string(size - 8, 'j') + R"("})"; };
  EXPECT_EQ(invoke("a", "main", json_of_size(512)).status, 200);
  const HttpReply over = invoke("a", "main", json_of_size(513), "application/json; charset=utf-8");
  EXPECT_EQ(over.status, 413);
  EXPECT_NE(over.body.find("JSON body too large"), std::string::npos) << over.body;
  // The same bytes as data stay under the body limit.
  EXPECT_EQ(invoke("a", "main", json_of_size(900), "application/octet-stream").status, 200);
  EXPECT_EQ(host_.calls_seen().size(), 2U);
}

}  // namespace
}  // namespace velmora::test
