#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests of anything that makes
// requests: routes answer with a chosen status, headers, body and delay, or
// with a fault; every request is logged for assertions. With `tls` it serves
// HTTPS with test_certificate(). One request per connection ("Connection:
// close") unless the options keep connections alive. Stopping (or dropping)
// the server ends every waiting connection.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::test {

using TestHeaders = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: origin-form, or absolute-form through a proxy
  std::string path;    // target without query
  std::string query;   // after '?', without it
  TestHeaders headers;
  std::string body;
  bool tls = false;
  // Requests the same connection carried before this one (0 on a fresh one).
  std::size_t earlier_on_connection = 0;
  const std::string* header(std::string_view name) const;
};

enum class Fault {
  none,
  close_before_head,  // read the request, close without a byte
  reset,              // read the request, reset the connection
  truncated_body,     // announce the body's length, send half of it, close
  never_answer,       // read the request and wait until the server stops
  cut_head,           // the status line and the scripted headers, no blank line, close
  endless_head,       // the status line and headers, then one more header line every 50 ms until stopped
};

struct ScriptedResponse {
  int status = 200;
  // Sent as given; a Content-Length is added unless a Content-Length or a
  // Transfer-Encoding (the body then framed by the script) is among them.
  TestHeaders headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // before the first byte of the answer
  Fault fault = Fault::none;
};

// A response redirecting to `location`.
ScriptedResponse redirect_to(std::string location, int status = 302);

using RouteHandler = std::function<ScriptedResponse(const RecordedRequest&)>;

struct HttpServerOptions {
  bool tls = false;
  // Answers with "Connection: keep-alive" and reads the next request from
  // the same connection, until the client closes it or an answer is a fault.
  bool keep_alive = false;
};

class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(HttpServerOptions options = {});
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" (https with tls).
  std::string origin() const;
  std::string url(std::string_view path_and_query) const;

  // Method "*" matches any method, path "*" any path; the path is matched
  // without the query.
  // A later route for the same method and path replaces the earlier one.
  // Requests nobody routed get 404.
  void route(std::string method, std::string path, ScriptedResponse response);
  void route(std::string method, std::string path, RouteHandler handler);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;

  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velmora::test
