// The phone upload server on the wire: pairing, methods, limits, the bad
// requests, port choice and what the pairing commands report.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <filesystem>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <thread>
#include <vector>

#include "core/hash.hpp"
#include "net/phone_request.hpp"
#include "net/phone_server.hpp"
#include "net_app_fixture.hpp"
#include "phone_test_client.hpp"
#include "support/descriptor_limit.hpp"
#include "support/time_factor.hpp"
#include "support_net/socket_io.hpp"

namespace velmora::net {
namespace {

using namespace std::chrono_literals;
using test::exchange;
using test::parse_raw_response;

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

class PhoneServerTest : public ::testing::Test {
 protected:
  void start(PhoneServerOptions options = {}) {
    options.bind_address = "127.0.0.1";
    if (options.ports == PhoneServerOptions().ports) options.ports = {0};
    options.pairing_key = std::string(kKey);
    options.log = &log_;
    server_ = start_phone_upload_server(app_.handle(), std::move(options));
  }
  void SetUp() override { start(); }

  test::RawResponse send(std::string_view request, bool half_close = false) {
    const auto bytes = exchange(server_->port(), request, 10s, half_close);
    auto response = parse_raw_response(bytes);
    EXPECT_TRUE(response) << bytes;
    return response.value_or(test::RawResponse{});
  }
  static std::string get(std::string_view target) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: phone\r\n\r\n";
  }

  testing::NetApp app_;
  std::ostringstream log_;
  std::unique_ptr<PhoneServer> server_;
};

// A log the server's thread writes while the test reads it.
class SharedLog : public std::streambuf {
 public:
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  int_type overflow(int_type c) override {
    std::lock_guard lock(mutex_);
    if (c != traits_type::eof()) text_ += traits_type::to_char_type(c);
    return c;
  }
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    std::lock_guard lock(mutex_);
    text_.append(bytes, static_cast<std::size_t>(count));
    return count;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

// Out of descriptors, a failed accept leaves its line, and the waiting phone
// is served once descriptors are free again.
TEST(PhoneServerAtTheLimit, AFailedAcceptIsLoggedAndTheConnectionServedAfterIt) {
  testing::NetApp app;
  SharedLog shared;
  std::ostream log(&shared);
  PhoneServerOptions options;
  options.bind_address = "127.0.0.1";
  options.ports = {0};
  options.pairing_key = std::string(kKey);
  options.log = &log;
  auto server = start_phone_upload_server(app.handle(), options);
  ASSERT_NE(server->port(), 0);
  const std::string line = "mobile server accept error: Too many open files (os error 24)\n";
  // The socket is made before the limit; connect() takes no descriptor.
  test::Socket client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_GE(client.get(), 0);
  const timeval wait{static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(test::scaled(10s)).count()), 0};
  ASSERT_EQ(::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait), 0);
  const sockaddr_in address = test::loopback_address(server->port());
  {
    test::AtDescriptorLimit limit;
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const auto deadline = std::chrono::steady_clock::now() + test::scaled(10s);
    while (shared.text().find(line) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
  }
  EXPECT_NE(shared.text().find(line), std::string::npos) << shared.text();
  ASSERT_TRUE(test::send_all(client.get(), "OPTIONS /anything HTTP/1.1\r\n\r\n"));
  ::shutdown(client.get(), SHUT_WR);
  std::string bytes;
  char buffer[1024];
  for (ssize_t n; (n = ::recv(client.get(), buffer, sizeof buffer, 0)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
  EXPECT_TRUE(bytes.starts_with("HTTP/1.1 204 No Content\r\n")) << bytes;
}

TEST_F(PhoneServerTest, AnswersThePreflightWithoutOpeningTheDoorToOtherOrigins) {
  const auto response = send("OPTIONS /anything HTTP/1.1\r\nOrigin: http://evil.example\r\n\r\n");
  EXPECT_EQ(response.status_line, "HTTP/1.1 204 No Content");
  EXPECT_EQ(response.header("content-type"), "text/plain");
  EXPECT_EQ(response.header("content-length"), "0");
  EXPECT_EQ(response.header("access-control-allow-methods"), "GET,POST,PUT,OPTIONS");
  EXPECT_EQ(response.header("access-control-allow-headers"), "Content-Type, X-File-Name, X-Requested-With");
  EXPECT_EQ(response.header("connection"), "close");
  EXPECT_EQ(response.header("access-control-allow-origin"), std::nullopt);
  EXPECT_TRUE(app_.events("mobile-connected").empty());
}

TEST_F(PhoneServerTest, TakesTextFromAPairedPhoneOnceWithinTheDuplicateWindow) {
  const std::string request = get("/?text=hello&key=" + std::string(kKey));
  auto response = send(request);
  EXPECT_EQ(response.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(response.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(response.body, R"({"ok":true,"message":"text received"})");
  auto received = app_.events("mobile-data-received");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].payload["content"], "hello");
  EXPECT_EQ(received[0].payload["name"], "手机文本");
  EXPECT_EQ(received[0].payload["type"], "text");
  EXPECT_EQ(received[0].payload["isQuickAccess"], true);
  EXPECT_EQ(received[0].payload["mobileSignature"], "mobile-text:5:" + core::stable_hash_bytes("hello"));
  EXPECT_EQ(app_.events("mobile-connected").size(), 1u);

  app_.clock().advance(2400ms);
  EXPECT_EQ(send(request).body, R"({"ok":true,"message":"text received"})");
  EXPECT_EQ(app_.events("mobile-data-received").size(), 1u) << "a repeat within 2.5 s is announced once";
  app_.clock().advance(2400ms);
  send(request);
  EXPECT_EQ(app_.events("mobile-data-received").size(), 1u) << "every sighting restarts the window";
  app_.clock().advance(8001ms);
  send(request);
  EXPECT_EQ(app_.events("mobile-data-received").size(), 2u);
}

TEST_F(PhoneServerTest, RefusesRequestsWithoutThePairingKey) {
  for (const std::string& target : std::vector<std::string>{"/?text=hi", "/pair?text=hi&key=wrong", "/?key=" + std::string(kKey).substr(1)}) {
    const auto response = send(get(target));
    EXPECT_EQ(response.status, 403) << target;
    EXPECT_EQ(response.body, R"({"ok":false,"error":"pairing key required"})");
  }
  const auto post = send("POST / HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi");
  EXPECT_EQ(post.status, 403);
  EXPECT_TRUE(app_.events("mobile-connected").empty());
  EXPECT_TRUE(app_.events("mobile-data-received").empty());
}

TEST_F(PhoneServerTest, AnswersEveryPathAndRefusesOtherMethods) {
  for (const std::string path : {"/", "/pair", "/anything"}) {
    EXPECT_EQ(send(get(path + "?key=" + std::string(kKey))).body, R"({"ok":true,"message":"connected"})");
  }
  EXPECT_EQ(send("get /?key=" + std::string(kKey) + " HTTP/1.1\r\n\r\n").body, R"({"ok":true,"message":"connected"})");
  const auto head = send("HEAD / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(head.status_line, "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(head.body, R"({"ok":false,"error":"unsupported method: HEAD"})");
  EXPECT_EQ(send(" \t \r\n\r\n").body, R"({"ok":false,"error":"unsupported method: "})");
}

TEST_F(PhoneServerTest, AnswersUnreadableRequestsWith400) {
  const auto closed = send("GET / HTTP/1.1\r\n", true);
  EXPECT_EQ(closed.status_line, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(closed.header("content-type"), "application/json");
  EXPECT_EQ(closed.body, R"({"ok":false,"error":"empty request"})");
  EXPECT_EQ(send("GET / HTTP/1.1\n\n", true).body, R"({"ok":false,"error":"empty request"})")
      << "a head ended with LF alone never completes";

  std::string huge(kPhoneMaxHeadBytes + 1, 'a');
  EXPECT_EQ(send(huge).body, R"({"ok":false,"error":"request headers too large"})");
}

TEST_F(PhoneServerTest, EndsAStalledHeadOrBodyWith408AndTheSocketErrorText) {
  server_.reset();
  PhoneServerOptions options;
  options.io_timeout = 150ms;
  start(options);
  const std::string keyed_body = "POST /?key=" + std::string(kKey) + " HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc";
  for (const std::string& sent : {std::string(), std::string("GET /?key="), keyed_body}) {
    SCOPED_TRACE(sent);
    const auto response = send(sent);
    EXPECT_EQ(response.status, 408);
    EXPECT_EQ(response.body, R"x({"ok":false,"error":"Resource temporarily unavailable (os error 11)"})x");
  }
}

TEST_F(PhoneServerTest, RefusesBodiesAndConnectionsBeyondItsCaps) {
  server_.reset();
  PhoneServerOptions options;
  options.max_connections = 1;
  options.max_body_bytes = 16;
  start(options);
  const std::string post = "POST /?key=" + std::string(kKey) + " HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: ";
  EXPECT_EQ(send(post + "17\r\n\r\n").status, 413);
  // Saturating: a length near the 64-bit limit is refused, not wrapped.
  const auto wrapped = send(post + "18446744073709551615\r\n\r\n");
  EXPECT_EQ(wrapped.status, 413);
  EXPECT_EQ(wrapped.body, R"({"ok":false,"error":"request body too large"})");
  EXPECT_EQ(send(post + "5\r\n\r\nhello").body, R"({"ok":true,"message":"text received"})");

  test::Socket holder = test::connect_loopback(server_->port());
  ASSERT_TRUE(holder);
  test::send_all(holder.get(), "GET / HTTP/1.1\r\n");  // the one connection allowed, waiting for its head
  // Until the server has taken the holder in, a second request may still be served.
  int status = 0;
  for (const auto deadline = std::chrono::steady_clock::now() + 5s; status != 503 && std::chrono::steady_clock::now() < deadline;) {
    status = send(get("/?key=" + std::string(kKey))).status;
  }
  EXPECT_EQ(status, 503);
  holder.close();
}

TEST_F(PhoneServerTest, TakesTheBodyByItsContentLength) {
  const std::string head = "POST /?key=" + std::string(kKey) + " HTTP/1.1\r\nContent-Type: text/plain\r\n";
  EXPECT_EQ(send(head + "\r\nignored without a length").body, R"({"ok":false,"error":"empty mobile request"})");
  EXPECT_EQ(send(head + "Content-Length: +3\r\n\r\nabcdef").body, R"({"ok":true,"message":"text received"})");
  const auto received = app_.events("mobile-data-received");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].payload["content"], "abc");
}

// A peer learns nothing and sends nothing more before proving it is the
// paired phone: the answer comes from the head alone, with the announced body
// never sent.
TEST_F(PhoneServerTest, JudgesTheKeyAndMethodBeforeAnyBodyByte) {
  server_.reset();
  PhoneServerOptions options;
  options.max_body_bytes = 1000;
  start(options);
  const std::string key = "?key=" + std::string(kKey);
  const struct {
    std::string head;
    int status;
  } cases[] = {
      {"POST /upload HTTP/1.1\r\nContent-Length: 200000000\r\n\r\n", 403},
      {"PUT /?key=wrong HTTP/1.1\r\nContent-Length: 999\r\n\r\n", 403},
      {"POST /upload HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 403},
      {"DELETE /" + key + " HTTP/1.1\r\nContent-Length: 999\r\n\r\n", 500},
      {"OPTIONS / HTTP/1.1\r\nContent-Length: 999\r\n\r\n", 204},
      {"POST /" + key + " HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", 413},
  };
  for (const auto& [head, status] : cases) {
    test::Socket socket = test::connect_loopback(server_->port());
    ASSERT_TRUE(socket);
    ASSERT_TRUE(test::send_all(socket.get(), head));
    const auto response = parse_raw_response(testing::read_until_closed(socket.get(), 10s));
    ASSERT_TRUE(response) << head;
    EXPECT_EQ(response->status, status) << head;
  }
  EXPECT_TRUE(app_.events("mobile-connected").empty());
}

// The body must be framed by one readable Content-Length and arrive whole;
// anything else is refused and leaves nothing behind.
TEST_F(PhoneServerTest, RefusesBodiesThatAreCutShortOrAmbiguouslyFramed) {
  const std::string head = "POST /?name=cut.bin&key=" + std::string(kKey) + " HTTP/1.1\r\nContent-Type: application/octet-stream\r\n";
  const struct {
    std::string request;
    std::string_view error;
  } cases[] = {
      {head + "Content-Length: 1000\r\n\r\n0123456789", kPhoneBodyCutShortText},
      {head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", kPhoneTransferEncodingText},
      {head + "Content-Length: 5\r\nContent-Length: 3\r\n\r\nhello", kPhoneRepeatedFramingText},
      {head + "Content-Length: 5x\r\n\r\nhello", kPhoneBadLengthText},
  };
  for (const auto& [request, error] : cases) {
    const auto response = send(request, /*half_close=*/true);
    EXPECT_EQ(response.status, 400) << request;
    EXPECT_EQ(response.body, R"({"ok":false,"error":")" + std::string(error) + R"("})") << request;
  }
  EXPECT_FALSE(std::filesystem::exists(app_.data_dir() / "mobile_uploads"));
  EXPECT_TRUE(app_.events("mobile-data-received").empty());
}

// Slow peers are held to a deadline for the whole head and the whole
// request, not only per read: a byte now and then does not keep a seat.
TEST_F(PhoneServerTest, EndsADribblingRequestAtItsDeadline) {
  server_.reset();
  PhoneServerOptions options;
  options.io_timeout = 5s;
  options.head_deadline = 300ms;
  options.request_deadline = 600ms;
  start(options);
  const std::string body_head = "POST /?key=" + std::string(kKey) + " HTTP/1.1\r\nContent-Length: 100000\r\n\r\n";
  for (const std::string& opening : {std::string("GET /?key=") + std::string(kKey), body_head}) {
    test::Socket socket = test::connect_loopback(server_->port());
    ASSERT_TRUE(socket);
    ASSERT_TRUE(test::send_all(socket.get(), opening));
    // One more byte every 20 ms until the server answers (at most 10 s).
    bool answered = false;
    for (int i = 0; i < 500 && !answered; ++i) {
      answered = testing::answered_within(socket.get(), 20ms);
      if (!answered) test::send_all(socket.get(), "a");
    }
    ASSERT_TRUE(answered) << opening;
    const auto response = parse_raw_response(testing::read_until_closed(socket.get(), 10s));
    ASSERT_TRUE(response) << opening;
    EXPECT_EQ(response->status_line, "HTTP/1.1 408 Request Timeout");
    EXPECT_EQ(response->body, R"({"ok":false,"error":"request took too long"})");
  }
}

// Connections from one address cannot take every seat: another peer (the
// paired phone) is still served.
TEST_F(PhoneServerTest, SharesConnectionsPerPeerAddress) {
  server_.reset();
  PhoneServerOptions options;
  options.max_connections_per_address = 2;
  start(options);
  std::vector<test::Socket> holders;
  for (int i = 0; i < 2; ++i) {
    holders.push_back(testing::connect_from("127.0.0.2", server_->port()));
    ASSERT_TRUE(holders.back());
    ASSERT_TRUE(test::send_all(holders.back().get(), "GET / HTTP/1.1\r\n"));
  }
  test::Socket third = testing::connect_from("127.0.0.2", server_->port());
  ASSERT_TRUE(third);
  const auto refused = parse_raw_response(testing::read_until_closed(third.get(), 10s));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->body, R"({"ok":false,"error":"too many connections"})");
  EXPECT_EQ(send(get("/?text=still&key=" + std::string(kKey))).body, R"({"ok":true,"message":"text received"})");
}

// Peers that never showed the key share all but the reserved seats, however
// many addresses they come from: the paired phone still gets a seat, by its
// address once it has shown the key.
TEST_F(PhoneServerTest, ThePairedPhoneKeepsReservedSeatsAgainstManyAddresses) {
  server_.reset();
  PhoneServerOptions options;
  options.max_connections = 6;
  options.max_connections_per_address = 2;
  options.reserved_for_paired = 2;
  start(options);
  const auto phone_get = [&](std::string_view text) {
    test::Socket phone = testing::connect_from("127.0.0.9", server_->port());
    EXPECT_TRUE(phone && test::send_all(phone.get(), get("/?text=" + std::string(text) + "&key=" + std::string(kKey))));
    return parse_raw_response(testing::read_until_closed(phone.get(), 10s));
  };
  const auto paired = phone_get("hello");
  ASSERT_TRUE(paired);
  EXPECT_EQ(paired->status, 200);

  std::vector<test::Socket> holders;
  for (const char* source : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3"}) {
    holders.push_back(testing::connect_from(source, server_->port()));
    ASSERT_TRUE(holders.back());
    ASSERT_TRUE(test::send_all(holders.back().get(), "GET / HTTP/1.1\r\n"));
  }
  test::Socket outsider = testing::connect_from("127.0.0.4", server_->port());
  ASSERT_TRUE(outsider);
  const auto refused = parse_raw_response(testing::read_until_closed(outsider.get(), 10s));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);

  for (const char* text : {"again", "once-more"}) {
    const auto served = phone_get(text);
    ASSERT_TRUE(served) << text;
    EXPECT_EQ(served->body, R"({"ok":true,"message":"text received"})");
  }
}

// A restart takes its own port back although connections of the previous
// run linger in TIME_WAIT (the server closes first, so they are its own).
TEST_F(PhoneServerTest, ARestartedServerGetsItsPortBack) {
  const std::uint16_t port = server_->port();
  EXPECT_EQ(send(get("/?key=" + std::string(kKey))).status, 200);
  server_.reset();
  PhoneServerOptions options;
  options.ports = {port, 0};
  start(options);
  EXPECT_EQ(server_->port(), port) << log_.str();
}

// A name of wide characters is cut to what the file system takes, with its
// prefix, and the upload is stored whole under it with no twin left over.
TEST_F(PhoneServerTest, StoresAnUploadWithALongWideName) {
  std::string encoded;
  for (int i = 0; i < 82; ++i) encoded += "%E4%B8%AD";  // 中
  const std::string body = "png bytes";
  const auto response = send("POST /?name=" + encoded + ".png&key=" + std::string(kKey) +
                             " HTTP/1.1\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(response.body, R"({"ok":true,"message":"file received"})");
  std::vector<std::filesystem::path> stored;
  for (const auto& entry : std::filesystem::directory_iterator(app_.data_dir() / "mobile_uploads")) stored.push_back(entry.path());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_LE(stored[0].filename().native().size(), 255u);
  EXPECT_EQ(stored[0].extension(), ".png");
  EXPECT_EQ(std::filesystem::file_size(stored[0]), body.size());
}

TEST_F(PhoneServerTest, PublishesItsPortAndPairingAddress) {
  const auto ready = app_.events("mobile-server-ready");
  ASSERT_EQ(ready.size(), 1u);
  const std::string url = "http://127.0.0.1:" + std::to_string(server_->port()) + "/pair?key=" + std::string(kKey);
  EXPECT_EQ(ready[0].payload, url);
  EXPECT_EQ(app_.call("get_mobile_pair_url").value, url);
  EXPECT_EQ(app_.call("get_local_ip").value, "127.0.0.1");
  EXPECT_NE(log_.str().find("mobile server listening on 127.0.0.1:" + std::to_string(server_->port())), std::string::npos);
}

TEST(PhoneServerPorts, TakesTheFirstFreePortAndGivesUpWhenNoneIs) {
  testing::NetApp app;
  test::Socket busy = test::listen_loopback(0);
  const std::uint16_t taken = test::local_port(busy.get());
  std::ostringstream log;
  PhoneServerOptions options;
  options.bind_address = "127.0.0.1";
  options.ports = {taken, 0};
  options.log = &log;
  auto server = start_phone_upload_server(app.handle(), options);
  EXPECT_NE(server->port(), 0);
  EXPECT_NE(server->port(), taken);
  EXPECT_EQ(log.str().find("mobile server bind 127.0.0.1:" + std::to_string(taken) +
                           " failed: Address already in use (os error 98)\n"),
            0u);
  server.reset();

  testing::NetApp lonely;
  std::ostringstream none;
  options.ports = {taken, taken};
  options.log = &none;
  auto failed = start_phone_upload_server(lonely.handle(), options);
  EXPECT_EQ(failed->port(), 0);
  EXPECT_TRUE(none.str().ends_with("mobile server failed: no available port\n")) << none.str();
  EXPECT_TRUE(lonely.events("mobile-server-ready").empty());
  // No address while nothing of ours listens: the phone would reach
  // whatever holds the port. The answer says why, port by port.
  const std::string busy_text = std::to_string(taken) + "（Address already in use (os error 98)）";
  EXPECT_EQ(lonely.call("get_mobile_pair_url").error(),
            "手机上传服务没有运行：没有可用的端口：" + busy_text + "；" + busy_text);
}

TEST(PhonePairingCommands, ReportTheAddressLookupFailure) {
  testing::NetApp app;
  app.environment().local_address = []() -> core::Result<std::string> { return core::fail(std::string(kNoLocalAddressText)); };
  const std::string shown = "The Local IP Address wasn't available in the network interfaces list/table";
  EXPECT_EQ(app.call("get_local_ip").error(), shown);
  EXPECT_EQ(app.call("get_mobile_pair_url").error(), shown);
}

}  // namespace
}  // namespace velmora::net
