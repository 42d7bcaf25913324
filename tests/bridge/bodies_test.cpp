// How call bodies are read: large ones, in pieces, several requests written
// at once on one connection, chunked; and the memory limit of JSON arguments.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "bridge/bridge_fixture.hpp"
#include "bridge/failing_allocation.hpp"

namespace velmora::test {
namespace {

// Bytes that differ from place to place, so a piece read twice, dropped or
// put in the wrong place shows.
std::string patterned_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

std::string bytes_of(const shell::Payload& payload) {
  const auto* raw = std::get_if<shell::RawBody>(&payload);
  return raw ? std::string(raw->begin(), raw->end()) : "(not raw: " + std::get<core::Json>(payload).dump() + ")";
}

class BodiesTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    host_.answer_with([](shell::IncomingCall& call) { resolve_call(call, call.command); });
  }

  // A request head as a page sends it, for requests the test writes itself.
  std::string head(std::string_view command, std::string_view fields) const {
    return "POST /__velmora/invoke/" + std::string(command) + "?window=main HTTP/1.1\r\nHost: 127.0.0.1:" +
           std::to_string(port_) + "\r\nCookie: " + cookie() + "\r\nSec-Fetch-Site: same-origin\r\n" +
           std::string(fields) + "Connection: close\r\n\r\n";
  }
};

TEST_F(BodiesTest, LargeBodiesArriveWholeHoweverTheyAreCut) {
  // Past the size that gets a mapping of its own, and under it.
  for (const std::size_t size : {std::size_t{3} << 20, std::size_t{300'001}}) {
    SCOPED_TRACE(size);
    const std::string body = patterned_bytes(size);
    RawConnection connection(port_);
    connection.send(head("whole", "Content-Type: application/octet-stream\r\nContent-Length: " +
                                      std::to_string(size) + "\r\n") + body.substr(0, 1000));
    connection.send(body.substr(1000, size / 2));
    connection.send(body.substr(1000 + size / 2));
    EXPECT_TRUE(connection.read_until_closed().starts_with("HTTP/1.1 200 OK\r\n"));
  }
  const auto seen = host_.calls_seen();
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_TRUE(bytes_of(seen[0].payload) == patterned_bytes(std::size_t{3} << 20));
  EXPECT_TRUE(bytes_of(seen[1].payload) == patterned_bytes(300'001));
}

// A large JSON body is parsed off the io thread: while its parse is held,
// another connection of the same (only) io thread is answered; the held
// call is answered with its arguments once the parse runs.
TEST_F(BodiesTest, ALargeJsonBodyIsParsedAsideWhileItsIoThreadServesOthers) {
  bridge_.stop();
  shell::BridgeOptions one_thread = options();
  one_thread.io_threads = 1;
  start_bridge(std::move(one_thread));
  host_.answer_with([](shell::IncomingCall& call) {
    const auto& arguments = std::get<core::Json>(call.payload);
    resolve_call(call, arguments["data"].get_ref<const std::string&>().size());
  });
  host_.hold_aside();
  const std::string data(std::size_t{1} << 20, 'a');
  auto large = std::async(std::launch::async, [&] { return invoke("large", "main", R"({"data":")" + data + R"("})"); });
  std::optional<shell::Task> parse = host_.take_aside();
  ASSERT_TRUE(parse.has_value()) << "the large body was not handed aside";
  const HttpReply small = invoke("small", "main", R"({"data":"abc"})");
  EXPECT_EQ(small.status, 200u);
  EXPECT_EQ(small.body, "3");
  EXPECT_EQ(large.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  (*parse)();
  const HttpReply answered = large.get();
  EXPECT_EQ(answered.status, 200u);
  EXPECT_EQ(answered.body, std::to_string(data.size()));
}

// A large body's parse that the system has no memory for still answers
// its call (busy), on a connection that would otherwise wait for good.
TEST_F(BodiesTest, AParseAsideWithoutMemoryAnswersBusy) {
  host_.hold_aside();
  const std::string data(std::size_t{1} << 20, 'a');
  auto large = std::async(std::launch::async, [&] { return invoke("large", "main", R"({"data":")" + data + R"("})"); });
  std::optional<shell::Task> parse = host_.take_aside();
  ASSERT_TRUE(parse.has_value()) << "the large body was not handed aside";
  std::thread([&] {
    fail_next_allocation_from(data.size());
    (*parse)();
  }).join();
  ASSERT_EQ(large.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the call was never answered";
  const HttpReply answered = large.get();
  EXPECT_EQ(answered.status, 503u) << answered.body;
  EXPECT_TRUE(host_.calls_seen().empty());
  // The bridge serves the next call as before.
  EXPECT_EQ(invoke("small", "main", R"({"data":"abc"})").status, 200u);
}

TEST_F(BodiesTest, RequestsWrittenAtOnceKeepTheirOwnBodies) {
  const std::string large = patterned_bytes(70'000);
  const auto call = [&](std::string command, std::string type, std::string body) {
    HeaderList headers = page_credentials();
    headers.emplace_back("Content-Type", std::move(type));
    return HttpRequest{.method = "POST",
                       .target = "/__velmora/invoke/" + command + "?window=main",
                       .headers = std::move(headers),
                       .body = std::move(body)};
  };
  const std::vector<HttpReply> replies = send_requests(
      port_, {call("small", "text/plain", "first"), call("large", "application/octet-stream", large),
              call("json", "application/json", R"({"n":3})"), call("empty", "application/json", ""),
              {.method = "GET", .target = "/note", .headers = page_credentials(), .body = {}}});
  ASSERT_EQ(replies.size(), 5U);
  EXPECT_EQ(replies[0].body, R"("small")");
  EXPECT_EQ(replies[1].body, R"("large")");
  EXPECT_EQ(replies[2].body, R"("json")");
  EXPECT_EQ(replies[3].body, R"("empty")");
  EXPECT_EQ(replies[4].status, 200);
  EXPECT_EQ(replies[4].header("Content-Type"), "text/html");

  const auto seen = host_.calls_seen();
  ASSERT_EQ(seen.size(), 4U);
  EXPECT_EQ(bytes_of(seen[0].payload), "first");
  EXPECT_TRUE(bytes_of(seen[1].payload) == large);
  EXPECT_EQ(std::get<core::Json>(seen[2].payload), core::Json({{"n", 3}}));
  EXPECT_EQ(std::get<core::Json>(seen[3].payload), core::Json::object());
}

TEST_F(BodiesTest, ChunkedBodiesAreJoined) {
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  RawConnection bytes(port_);
  bytes.send(head("bytes", "Content-Type: application/octet-stream\r\n" + chunked) + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  EXPECT_TRUE(bytes.read_until_closed().starts_with("HTTP/1.1 200 OK\r\n"));
  RawConnection json(port_);
  json.send(head("json", "Content-Type: application/json\r\n" + chunked) + "4\r\n{\"a\"\r\n3\r\n:1}\r\n0\r\n\r\n");
  EXPECT_TRUE(json.read_until_closed().starts_with("HTTP/1.1 200 OK\r\n"));

  const auto seen = host_.calls_seen();
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(bytes_of(seen[0].payload), "hello world");
  EXPECT_EQ(std::get<core::Json>(seen[1].payload), core::Json({{"a", 1}}));
}

class JsonMemoryTest : public BodiesTest {
 protected:
  shell::BridgeOptions options() const override {
    shell::BridgeOptions options = BodiesTest::options();
    options.max_body_bytes = 64 * 1024;
    options.max_json_body_bytes = 4096;
    options.max_json_value_bytes = 16 * 1024;
    return options;
  }
};

TEST_F(JsonMemoryTest, ArgumentsThatParseTooLargeAreRefusedAndTheConnectionGoesOn) {
  // 2,000 small numbers take about 32 KiB once parsed; 4,000 bytes of text about 4 KiB.
  std::string numbers = R"({"n":[1)";
  while (numbers.size() < 4000) numbers += ",1";
  numbers += "]}";
  const std::string text = R"({"t":")" + std::string(3990, 't') + "\"}";
  const auto json_call = [&](std::string body) {
    HeaderList headers = page_credentials();
    headers.emplace_back("Content-Type", "application/json");
    return HttpRequest{.method = "POST", .target = "/__velmora/invoke/a?window=main", .headers = std::move(headers), .body = std::move(body)};
  };
  const std::vector<HttpReply> replies = send_requests(port_, {json_call(numbers), json_call(text)});
  ASSERT_EQ(replies.size(), 2U);
  EXPECT_EQ(replies[0].status, 413);
  EXPECT_TRUE(replies[0].body.starts_with("JSON body too large once parsed: value exceeds the memory limit at line 1 column "))
      << replies[0].body;
  EXPECT_EQ(replies[1].status, 200);

  const auto seen = host_.calls_seen();
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(std::get<core::Json>(seen[0].payload), core::Json({{"t", std::string(3990, 't')}}));
}

class CallMemoryTest : public BodiesTest {
 protected:
  shell::BridgeOptions options() const override {
    shell::BridgeOptions options = BodiesTest::options();
    options.max_call_memory_bytes = 4 << 20;
    options.small_call_memory_bytes = 1 << 20;
    return options;
  }
};

// Calls in flight share one memory budget: while a large call waits for its
// answer, a call that would pass the budget is refused (before its body is
// read, or before its arguments are built), small calls still go through,
// and once the large call is answered its memory is free again.
TEST_F(CallMemoryTest, CallsPastTheBudgetGet503UntilTheHeldOnesAreAnswered) {
  host_.answer_with(nullptr);  // held until the test answers
  const std::string large(3 << 20, 'b');
  // 200 KB of text that parses into more than the megabyte left.
  std::string numbers = R"({"n":[1)";
  while (numbers.size() < 200'000) numbers += ",1";
  numbers += "]}";
  auto first = std::async(std::launch::async, [&] { return invoke("upload", "main", large, "application/octet-stream"); });
  auto held = host_.take_call();
  ASSERT_TRUE(held);

  constexpr std::string_view kBusy = "Too many large calls at once; try again in a moment\n";
  const HttpReply raw_refused = invoke("upload", "main", large, "application/octet-stream");
  EXPECT_EQ(raw_refused.status, 503);
  EXPECT_EQ(raw_refused.body, kBusy);
  const HttpReply json_refused = invoke("save", "main", numbers);
  EXPECT_EQ(json_refused.status, 503);
  EXPECT_EQ(json_refused.body, kBusy);
  host_.answer_with([](shell::IncomingCall& call) { resolve_call(call, call.command); });
  EXPECT_EQ(invoke("list", "main", R"({"a":1})").status, 200);

  resolve_call(*held, "done");
  EXPECT_EQ(first.get().status, 200);
  EXPECT_EQ(invoke("upload", "main", large, "application/octet-stream").status, 200);
  EXPECT_EQ(invoke("save", "main", numbers).status, 200);
}

// Large calls hold at most what the small calls' share leaves them: while
// they hold all of it, one more large call is refused and a small call is
// still answered.
TEST_F(CallMemoryTest, LargeCallsNeverTakeTheSmallCallsShare) {
  host_.answer_with(nullptr);  // held until the test answers
  auto first = std::async(std::launch::async, [&] {
    return invoke("upload", "main", std::string(3 << 20, 'b'), "application/octet-stream");
  });
  auto held = host_.take_call();
  ASSERT_TRUE(held);
  const HttpReply refused = invoke("upload", "main", std::string(1 << 20, 'c'), "application/octet-stream");
  EXPECT_EQ(refused.status, 503);
  host_.answer_with([](shell::IncomingCall& call) { resolve_call(call, call.command); });
  const HttpReply small = invoke("save", "main", R"({"a":1})");
  EXPECT_EQ(small.status, 200) << small.body;
  resolve_call(*held, "done");
  EXPECT_EQ(first.get().status, 200);
}

}  // namespace
}  // namespace velmora::test
