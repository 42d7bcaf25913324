// The HTTP client against the loopback servers: routes, redirects, proxies,
// TLS and every failure stage, and that no error text names the address.
#include <gtest/gtest.h>

#include <cerrno>

#include "net/client_builders.hpp"
#include "net/http_client.hpp"
#include "net/media_redirect.hpp"
#include "net/network_error.hpp"
#include "support_net/gzip_bomb.hpp"
#include "support_net/loopback_http_server.hpp"
#include "support_net/loopback_proxy.hpp"
#include "support_net/socket_io.hpp"
#include "support_net/test_certificate.hpp"

namespace velmora::net {
namespace {

using namespace std::chrono_literals;
using test::Fault;
using test::LoopbackHttpServer;
using test::LoopbackProxy;
using test::ScriptedResponse;

// Base settings for the tests here: short limits so that a hang ends as a failure, and the test
// certificate as the trusted authority so that the loopback TLS servers are accepted. Tests change
// their own copy.
ClientConfig quick_config(std::chrono::milliseconds total = 5s) {
  ClientConfig config;
  config.connect_timeout = 2s;
  config.total_timeout = total;
  config.ca_file = test::test_certificate().certificate;
  return config;
}

// For configurations that create accepts. A refused one has no client to return, so the refusal
// test calls HttpClient::create itself.
SharedHttpClient make_client(ClientConfig config) {
  auto client = HttpClient::create(std::move(config));
  EXPECT_TRUE(client) << client.error();
  return *client;
}

// If the request succeeded after all, the test is marked failed and an empty HttpError comes back,
// so the caller's checks can run on without reading an error that is not there.
HttpError expect_failure(const HttpResult& result) {
  EXPECT_FALSE(result.has_value());
  return result ? HttpError{} : result.error();
}

// Neither the message nor the user text may name the request address.
void expect_no_address(const HttpError& error, std::uint16_t port) {
  for (const auto& text : {error.message, classify_network_error(error)}) {
    EXPECT_EQ(text.find("127.0.0.1"), std::string::npos) << text;
    EXPECT_EQ(text.find(std::to_string(port)), std::string::npos) << text;
  }
}

TEST(HttpClient, SendsTheRequestAndReadsTheAnswer) {
  LoopbackHttpServer server;
  // Sends the request body back in a header, so one answer proves both that the body arrived and
  // that response headers are kept.
  server.route("POST", "/echo", [](const test::RecordedRequest& request) {
    return ScriptedResponse{.status = 201, .headers = {{"X-Seen", request.body}}, .body = "made", .delay = {}, .fault = {}};
  });
  const auto client = make_client(quick_config());
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/echo?x=1");
  request.headers = {{"Content-Type", "text/plain"}};
  request.body = "payload";
  const auto result = client->send(request);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->status, 201);
  EXPECT_EQ(result->body, "made");
  // The server wrote X-Seen: names are looked up without regard to case. A missing header gives a
  // null pointer, hence the assertion before it is dereferenced.
  ASSERT_NE(result->header("x-seen"), nullptr);
  EXPECT_EQ(*result->header("x-seen"), "payload");

  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.target, "/echo?x=1");
  EXPECT_EQ(*seen.header("user-agent"), "velmora");
  EXPECT_EQ(*seen.header("accept"), "*/*");
  EXPECT_EQ(seen.header("expect"), nullptr);
}

TEST(HttpClient, StreamsTheBodyToASinkAndCapsIt) {
  LoopbackHttpServer server;
  server.route("GET", "/big", ScriptedResponse{.status = 200, .headers = {}, .body = std::string(100'000, 'b'), .delay = {}, .fault = {}});
  const auto client = make_client(quick_config());

  std::size_t received = 0;
  HttpRequest streamed = get_request(server.url("/big"));
  // Chunks may come in any sizes, so they are added up. An empty result from the sink means go on.
  streamed.body_sink = [&](std::string_view chunk) -> core::Result<void> {
    received += chunk.size();
    return {};
  };
  const auto result = client->send(streamed);
  ASSERT_TRUE(result);
  EXPECT_EQ(received, 100'000u);
  // What went to the sink is not also kept in the result.
  EXPECT_TRUE(result->body.empty());

  HttpRequest capped = get_request(server.url("/big"));
  // The body is 100 times this cap. The request must fail in the body stage, not return the first
  // 1000 bytes as if they were all.
  capped.max_body_bytes = 1000;
  const auto error = expect_failure(client->send(capped));
  EXPECT_EQ(error.stage, NetworkStage::body);

  HttpRequest refused = get_request(server.url("/big"));
  refused.body_sink = [](std::string_view) -> core::Result<void> { return core::fail("写入下载文件失败：disk full"); };
  const auto sink_error = expect_failure(client->send(refused));
  // The flag separates a failure on the caller's side, such as a full disk, from a network error,
  // and the sink's message comes through without a prefix.
  EXPECT_TRUE(sink_error.sink_failed);
  EXPECT_EQ(sink_error.message, "写入下载文件失败：disk full");
}

TEST(HttpClient, FollowsAtMostTenRedirectsAndDropsCredentialsAcrossOrigins) {
  LoopbackHttpServer server;
  LoopbackHttpServer other;
  // /r0 to /r10 each lead to the next, so reaching /r11 takes ten redirects from /r1 and eleven
  // from /r0.
  for (int i = 0; i < 11; ++i) server.route("GET", "/r" + std::to_string(i), test::redirect_to("/r" + std::to_string(i + 1)));
  server.route("GET", "/r11", ScriptedResponse{.status = 200, .headers = {}, .body = "end", .delay = {}, .fault = {}});
  server.route("GET", "/away", test::redirect_to(other.url("/landed"), 307));
  other.route("GET", "/landed", ScriptedResponse{.status = 200, .headers = {}, .body = "ok", .delay = {}, .fault = {}});
  const auto client = make_client(quick_config());

  const auto ten = client->send(get_request(server.url("/r1")));
  ASSERT_TRUE(ten) << ten.error().message;
  EXPECT_EQ(ten->body, "end");
  // The result carries the final address, not the one first asked for.
  EXPECT_EQ(ten->url, server.url("/r11"));
  const auto eleven = expect_failure(client->send(get_request(server.url("/r0"))));
  EXPECT_EQ(eleven.stage, NetworkStage::other);

  // The second server has the same host but another port, which makes it another origin.
  // Authorization must stay behind while ordinary headers travel on.
  const auto moved = client->send(get_request(server.url("/away"), {{"Authorization", "Bearer s"}, {"X-Keep", "1"}}));
  ASSERT_TRUE(moved);
  const auto landed = other.requests().at(0);
  EXPECT_EQ(landed.header("authorization"), nullptr);
  EXPECT_NE(landed.header("x-keep"), nullptr);
}

TEST(HttpClient, NeverLeavesHttpsForPlainHttp) {
  LoopbackHttpServer secure(test::HttpServerOptions{.tls = true});
  LoopbackHttpServer plain;
  secure.route("GET", "/down", test::redirect_to(plain.url("/x")));
  const auto error = expect_failure(
      make_client(quick_config())->send(get_request(secure.url("/down"), {{"Authorization", "Bearer s"}})));
  EXPECT_EQ(error.message, "error following redirect: refused a redirect from https to http");
  // The refusal has to come before the next request: not even one without the credentials may
  // reach the plain server.
  EXPECT_EQ(plain.request_count(), 0u);
}

TEST(HttpClient, NeverFollowsWhenToldNotTo) {
  LoopbackHttpServer server;
  server.route("GET", "/r", test::redirect_to("/x"));
  auto config = quick_config();
  // Zero means redirects are not followed, not that they are errors: the 302 itself is the answer.
  config.max_redirects = 0;
  const auto result = make_client(config)->send(get_request(server.url("/r")));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 302);
  EXPECT_EQ(server.request_count(), 1u);
}

// Uses the media redirect policy over TLS, with a chain from /m0 to /m6. The servers are declared
// before the client, so the client is destroyed first, while both still run.
class MediaRedirects : public ::testing::Test {
 protected:
  MediaRedirects() : server_(test::HttpServerOptions{.tls = true}) {
    for (int i = 0; i < 6; ++i) server_.route("GET", "/m" + std::to_string(i), test::redirect_to("/m" + std::to_string(i + 1)));
    server_.route("GET", "/m6", ScriptedResponse{.status = 200, .headers = {}, .body = "img", .delay = {}, .fault = {}});
    server_.route("GET", "/plain", test::redirect_to(plain_.url("/m6")));
    // This address would answer with an image, so a client that followed the redirect would
    // succeed and the test would notice.
    plain_.route("GET", "/m6", ScriptedResponse{.status = 200, .headers = {}, .body = "img", .delay = {}, .fault = {}});
    auto config = quick_config();
    config.redirect_policy = media_redirect_policy();
    client_ = make_client(config);
  }
  LoopbackHttpServer server_;
  LoopbackHttpServer plain_;
  SharedHttpClient client_;
};

TEST_F(MediaRedirects, FollowFiveHttpsHopsAndRefuseTheSixth) {
  const auto five = client_->send(get_request(server_.url("/m1")));
  ASSERT_TRUE(five) << five.error().message;
  EXPECT_EQ(five->body, "img");

  const auto six = expect_failure(client_->send(get_request(server_.url("/m0"))));
  EXPECT_EQ(six.message, "error following redirect: media download exceeded the redirect limit");
  // The first run asks for /m1 to /m6, the second for /m0 to /m5. A seventh request in the second
  // run would mean that the limit was checked too late.
  EXPECT_EQ(server_.request_count(), 6u + 6u) << "six addresses each time, the sixth redirect never requested";
}

TEST_F(MediaRedirects, RefuseARedirectToPlainHttp) {
  const auto error = expect_failure(client_->send(get_request(server_.url("/plain"))));
  EXPECT_EQ(error.message, "error following redirect: media download redirects must use HTTPS");
  EXPECT_EQ(plain_.request_count(), 0u);
}

// Each route breaks at a different point of the exchange, and the stage must follow from that
// point, because the user's text is chosen by it.
TEST(HttpClientFailures, NameTheStageTheRequestFailedIn) {
  LoopbackHttpServer server;
  server.route("GET", "/silent", ScriptedResponse{.status = 200, .headers = {}, .body = {}, .delay = {}, .fault = Fault::never_answer});
  server.route("GET", "/closed", ScriptedResponse{.status = 200, .headers = {}, .body = {}, .delay = {}, .fault = Fault::close_before_head});
  server.route("GET", "/reset", ScriptedResponse{.status = 200, .headers = {}, .body = {}, .delay = {}, .fault = Fault::reset});
  server.route("GET", "/cut", ScriptedResponse{.status = 200, .headers = {}, .body = std::string(5000, 'x'), .delay = {}, .fault = Fault::truncated_body});
  // The short total limit is what ends the /silent request, so it also sets how long this test
  // takes.
  const auto client = make_client(quick_config(700ms));

  const auto silent = expect_failure(client->send(get_request(server.url("/silent"))));
  EXPECT_EQ(silent.stage, NetworkStage::timeout);
  EXPECT_TRUE(classify_network_error(silent).starts_with("超时错误")) << classify_network_error(silent);

  // Both connections were made but ended before a response head, so they count as a failure to
  // send, not to connect or to read the body.
  EXPECT_EQ(expect_failure(client->send(get_request(server.url("/closed")))).stage, NetworkStage::send_request);
  EXPECT_EQ(expect_failure(client->send(get_request(server.url("/reset")))).stage, NetworkStage::send_request);
  const auto cut = expect_failure(client->send(get_request(server.url("/cut"))));
  EXPECT_EQ(cut.stage, NetworkStage::body);
  EXPECT_EQ(cut.response_status, 200) << "a body cut short keeps the head that arrived";
  // Zero stands for no head received, which tells this case from a body cut short.
  EXPECT_EQ(silent.response_status, 0);
  EXPECT_TRUE(classify_network_error(cut).starts_with("传输响应体错误：")) << classify_network_error(cut);

  // Nothing listens on this port, so the connection is refused at once, before TLS or HTTP plays a
  // part.
  const std::uint16_t closed = test::closed_loopback_port();
  const auto refused = expect_failure(client->send(get_request("http://127.0.0.1:" + std::to_string(closed) + "/")));
  EXPECT_EQ(refused.stage, NetworkStage::connect);
  EXPECT_EQ(refused.connect_step, ConnectStep::tcp);
  // The text runs from the general to the specific: our own message, the transport's, then the
  // system's.
  EXPECT_EQ(classify_network_error(refused), "连接/DNS/TLS/代理错误：connection failed；Couldn't connect to server；Connection refused");
  expect_no_address(refused, closed);

  // An unsupported scheme is rejected while the request is being built, with no connection tried.
  const auto malformed = expect_failure(client->send(get_request("ftp://127.0.0.1/x")));
  EXPECT_EQ(malformed.stage, NetworkStage::build_request);
  for (const auto& error : {silent, cut}) expect_no_address(error, server.port());
}

TEST(HttpClientFailures, PlainTcpOnAnHttpsAddressIsATlsFailure) {
  LoopbackHttpServer plain;
  plain.route("GET", "/reset", ScriptedResponse{.status = 200, .headers = {}, .body = {}, .delay = {}, .fault = Fault::reset});
  const auto client = make_client(quick_config());
  // A reset first: its system error must not become the cause of the next failure.
  EXPECT_EQ(expect_failure(client->send(get_request(plain.url("/reset")))).os_errno, ECONNRESET);
  // The TCP connection succeeds and the handshake then meets a server that does not speak TLS, so
  // the step is tls and not tcp. The same client is used on purpose, as a new one could not carry
  // over the old error number.
  const auto error = expect_failure(client->send(get_request("https://127.0.0.1:" + std::to_string(plain.port()) + "/")));
  EXPECT_EQ(error.stage, NetworkStage::connect);
  EXPECT_EQ(error.connect_step, ConnectStep::tls);
  EXPECT_EQ(error.os_errno, 0);
  expect_no_address(error, plain.port());
}

TEST(HttpClientFailures, AnUntrustedCertificateIsATlsFailure) {
  LoopbackHttpServer server(test::HttpServerOptions{.tls = true});
  auto config = quick_config();
  config.ca_file.reset();  // the system store does not know the test certificate
  // No route is needed: the handshake fails before a request can be sent.
  const auto error = expect_failure(make_client(config)->send(get_request(server.url("/"))));
  EXPECT_EQ(error.connect_step, ConnectStep::tls);
}

TEST(HttpClientProxy, CarriesPlainRequestsAndTunnelsHttps) {
  LoopbackProxy proxy;
  LoopbackHttpServer plain;
  LoopbackHttpServer secure(test::HttpServerOptions{.tls = true});
  plain.route("GET", "/p", ScriptedResponse{.status = 200, .headers = {}, .body = "plain", .delay = {}, .fault = {}});
  secure.route("GET", "/s", ScriptedResponse{.status = 200, .headers = {}, .body = "secure", .delay = {}, .fault = {}});
  auto config = quick_config();
  config.proxy = proxy.url();
  const auto client = make_client(config);

  const auto first = client->send(get_request(plain.url("/p")));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->body, "plain");
  const auto second = client->send(get_request(secure.url("/s")));
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->body, "secure");

  const auto log = proxy.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  // A plain request reaches the proxy with the whole address as its target, since the proxy has to
  // know where to pass it on.
  EXPECT_EQ(log[0].target, plain.url("/p"));
  EXPECT_EQ(log[1].method, "CONNECT");
  // For HTTPS the proxy learns only host and port. The path /s travels encrypted inside the tunnel
  // and must not show up here.
  EXPECT_EQ(log[1].target, "127.0.0.1:" + std::to_string(secure.port()));
}

TEST(HttpClientProxy, NoProxyHostsGoDirect) {
  LoopbackProxy proxy;
  LoopbackHttpServer server;
  auto config = quick_config();
  config.proxy = proxy.url();
  config.no_proxy = "127.0.0.0/8";
  ASSERT_TRUE(make_client(config)->send(get_request(server.url("/"))));
  EXPECT_TRUE(proxy.log().empty());
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpClientProxy, FailuresOfTheProxyAreTheProxyStage) {
  LoopbackHttpServer secure(test::HttpServerOptions{.tls = true});
  auto config = quick_config();
  config.proxy = "http://127.0.0.1:" + std::to_string(test::closed_loopback_port());
  const auto closed = expect_failure(make_client(config)->send(get_request(secure.url("/"))));
  EXPECT_EQ(closed.stage, NetworkStage::connect);
  // The same refused connection is a tcp failure when made directly; here it is the proxy that
  // cannot be reached, and the step must say so.
  EXPECT_EQ(closed.connect_step, ConnectStep::proxy);

  // This proxy can be reached but answers CONNECT with 403, so the failure comes one step later
  // and is still the proxy's.
  LoopbackProxy refusing(test::ProxyOptions{.refuse_connect_status = 403});
  config.proxy = refusing.url();
  const auto refused = expect_failure(make_client(config)->send(get_request(secure.url("/"))));
  EXPECT_EQ(refused.connect_step, ConnectStep::proxy);
  EXPECT_NE(classify_network_error(refused).find("proxy refused the tunnel with status 403"), std::string::npos);
  EXPECT_EQ(secure.request_count(), 0u);
}

// The server reads a request that came on a kept-alive connection and then
// closes the connection without answering. The transport may repeat a GET on
// a new connection; any other method it must never send twice.
TEST(HttpClientResends, OnlyRepeatableMethodsAreSentAgainAfterAClosedKeptAliveConnection) {
  // Keep-alive has to be on, or each request would come on a new connection and the fault below
  // would never be triggered.
  LoopbackHttpServer server(test::HttpServerOptions{.tls = false, .keep_alive = true});
  server.route("*", "*", [](const test::RecordedRequest& request) {
    ScriptedResponse response{.status = 200, .headers = {}, .body = "done", .delay = {}, .fault = {}};
    // The first request on a connection is answered; a later one is recorded and then dropped
    // without a head.
    if (request.earlier_on_connection > 0) response.fault = Fault::close_before_head;
    return response;
  });
  const auto client = make_client(quick_config());
  // GET /second goes out on the connection that served /first, is dropped, and is repeated on a
  // new one: 2. The others must be answered with a single sending, which works only if they arrive
  // on a connection that has served nothing before.
  const struct {
    std::string method;
    std::size_t sent;  // times the second request reached the server
  } cases[] = {{"GET", 2}, {"POST", 1}, {"DELETE", 1}, {"PATCH", 1}};
  for (const auto& c : cases) {
    for (const std::string path : {"/first", "/second"}) {
      HttpRequest request = get_request(server.url("/" + c.method + path));
      request.method = c.method;
      if (c.method != "GET" && c.method != "DELETE") request.body = "{}";
      const auto answer = client->send(request);
      ASSERT_TRUE(answer) << c.method << path << ": " << answer.error().message;
    }
    // The method is part of the path, so requests of the other cases are not counted.
    std::size_t second = 0;
    for (const auto& request : server.requests()) second += request.path == "/" + c.method + "/second" ? 1 : 0;
    EXPECT_EQ(second, c.sent) << c.method;
  }
}

TEST(HttpClient, ARequestWithoutABodySendsNoBodyHeaders) {
  LoopbackHttpServer server;
  server.route("*", "*", ScriptedResponse{.status = 204, .headers = {}, .body = "", .delay = {}, .fault = {}});
  const auto client = make_client(quick_config());
  for (const std::string method : {"DELETE", "GET"}) {
    HttpRequest request = get_request(server.url("/x"));
    request.method = method;
    ASSERT_TRUE(client->send(request));
  }
  HttpRequest post = get_request(server.url("/x"));
  post.method = "POST";
  post.body = "raw";
  ASSERT_TRUE(client->send(post));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(seen[i].header("content-type"), nullptr) << seen[i].method;
    // The header must be absent altogether; a length of 0 would fail as well.
    EXPECT_EQ(seen[i].header("content-length"), nullptr) << seen[i].method;
  }
  EXPECT_EQ(seen[0].method, "DELETE");
  // A body without a stated type goes without one, not as a form.
  EXPECT_EQ(seen[2].header("content-type"), nullptr);
  EXPECT_EQ(seen[2].body, "raw");
}

// A gzip answer is counted as it decodes: reading stops at the bound, far
// short of what the server would send, whether or not the request named one.
TEST(HttpClientBounds, ACompressionBombStopsAtTheDecodedBound) {
  const test::GzipBombShape shape{.prefix = "", .filler_mib = 64 * 1024, .suffix = ""};  // 64 GiB decoded
  test::GzipBombServer server(shape);
  const auto client = make_client(quick_config(10s));
  std::uint64_t decoded = 0;
  HttpRequest streamed = get_request(server.url("/bomb"));
  // Accepts everything and sets no limit of its own, so whatever stops the transfer is the
  // client's default bound.
  streamed.body_sink = [&decoded](std::string_view chunk) -> core::Result<void> {
    decoded += chunk.size();
    return {};
  };
  const auto error = expect_failure(client->send(streamed));
  EXPECT_EQ(error.stage, NetworkStage::body);
  // 67108864 is 64 * 1024 * 1024, or 64 MiB of decoded data.
  EXPECT_EQ(error.message, "error reading response body: response body larger than 67108864 bytes");
  EXPECT_EQ(error.response_status, 200);
  EXPECT_LE(decoded, kDefaultMaxBodyBytes);
  // The sink must have received a good part of the body, which shows that the bound is applied
  // while streaming and not by refusing the answer up front.
  EXPECT_GT(decoded, kDefaultMaxBodyBytes / 2);
  // The server may still be writing when the client gives up, so its counters are read after it
  // has finished.
  server.wait_until_done();
  EXPECT_FALSE(server.completed());
  // 64 MiB is about a thousandth of the decoded size; a quarter leaves ample room for data already
  // sitting in socket buffers.
  EXPECT_LT(server.body_bytes_sent(), test::GzipBomb(shape).compressed_size() / 4);

  HttpRequest kept = get_request(server.url("/bomb"));
  // 1 << 20 is 1048576, the number in the message. With no sink, the bound limits what is held in
  // memory.
  kept.max_body_bytes = 1 << 20;
  EXPECT_EQ(expect_failure(client->send(kept)).message,
            "error reading response body: response body larger than 1048576 bytes");
}

TEST(HttpClientBounds, OnlyOfferedCodingsAreDecoded) {
  LoopbackHttpServer server;
  const auto coded = [&](std::string path, std::string coding, std::string body) {
    server.route("GET", path,
                 ScriptedResponse{.status = 200, .headers = {{"Content-Encoding", std::move(coding)}},
                                  .body = std::move(body), .delay = {}, .fault = {}});
  };
  // "gzip, br" is refused although gzip was offered: one coding that was not offered is enough.
  const std::vector<std::string> refused{"br", "zstd", "gzip, br", "compress"};
  for (std::size_t i = 0; i < refused.size(); ++i) coded("/r" + std::to_string(i), refused[i], "\x28\xb5\x2f\xfd bytes");
  // With no filler this is just a small gzip stream that decodes to the prefix and suffix joined,
  // "small answer".
  coded("/gzip", "gzip", test::gzip_bomb({.prefix = "small", .filler_mib = 0, .suffix = " answer"}));
  coded("/identity", "identity", "plain");
  const auto client = make_client(quick_config());
  for (std::size_t i = 0; i < refused.size(); ++i) {
    bool sunk = false;
    HttpRequest request = get_request(server.url("/r" + std::to_string(i)));
    request.body_sink = [&sunk](std::string_view) -> core::Result<void> {
      sunk = true;
      return {};
    };
    const auto error = expect_failure(client->send(request));
    EXPECT_EQ(error.stage, NetworkStage::decode) << refused[i];
    EXPECT_EQ(error.response_status, 200) << refused[i];
    // The coding must be judged from the head, before any body bytes are passed on, or a caller
    // could store undecoded data as the real content.
    EXPECT_FALSE(sunk) << refused[i];
  }
  const auto gzip = client->send(get_request(server.url("/gzip")));
  ASSERT_TRUE(gzip) << gzip.error().message;
  EXPECT_EQ(gzip->body, "small answer");
  const auto plain = client->send(get_request(server.url("/identity")));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body, "plain");
  // The header names exactly the codings the client can undo, which is why the others count as not
  // offered.
  EXPECT_EQ(*server.requests().at(0).header("accept-encoding"), "gzip, deflate");
}

TEST(HttpClient, RefusesAProxyItCannotUse) {
  ClientConfig config;
  // A scheme with no host. The error comes from create, so a bad proxy setting shows up before any
  // request is sent.
  config.proxy = "http://";
  EXPECT_FALSE(HttpClient::create(config));
}

}  // namespace
}  // namespace velmora::net
