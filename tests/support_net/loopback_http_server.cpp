#include "support_net/loopback_http_server.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <mutex>
#include <stdexcept>

#include "support_net/connection_set.hpp"
#include "support_net/http_stream.hpp"
#include "support_net/test_certificate.hpp"

namespace velmora::test {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

struct Route {
  std::string method;
  std::string path;
  RouteHandler handler;
};

SSL_CTX* make_tls_context() {
  const auto& files = test_certificate();
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (!context || SSL_CTX_use_certificate_chain_file(context, files.certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, files.private_key.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("cannot load the test certificate");
  }
  return context;
}

// The status line and the scripted header lines, nothing added.
std::string scripted_head_lines(const ScriptedResponse& response) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + detail::reason_phrase(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  return head;
}

std::string response_head(const ScriptedResponse& response, std::size_t body_length, bool keep_alive) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + detail::reason_phrase(response.status) + "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : response.headers) {
    // A scripted Transfer-Encoding means the scripted body carries its own framing.
    has_length = has_length || same_name(name, "content-length") || same_name(name, "transfer-encoding");
    head += name + ": " + value + "\r\n";
  }
  if (!has_length) head += "Content-Length: " + std::to_string(body_length) + "\r\n";
  return head + (keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n");
}

}  // namespace

const std::string* RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return &value;
  }
  return nullptr;
}

ScriptedResponse redirect_to(std::string location, int status) {
  ScriptedResponse response;
  response.status = status;
  response.headers = {{"Location", std::move(location)}};
  return response;
}

struct LoopbackHttpServer::State {
  SSL_CTX* tls = nullptr;
  bool keep_alive = false;
  mutable std::mutex mutex;
  std::vector<Route> routes;
  std::vector<RecordedRequest> log;
  std::unique_ptr<detail::ConnectionSet> connections;

  ~State() {
    connections.reset();
    if (tls) SSL_CTX_free(tls);
  }

  RouteHandler find(const RecordedRequest& request) const {
    std::lock_guard lock(mutex);
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
      if ((it->method == "*" || it->method == request.method) && (it->path == "*" || it->path == request.path)) {
        return it->handler;
      }
    }
    return nullptr;
  }

  void serve(int fd) {
    detail::HttpStream stream(fd, tls);
    struct Untrack {
      detail::ConnectionSet& set;
      int fd;
      ~Untrack() { set.untrack(fd); }
    } untrack{*connections, fd};
    if (!stream.ok()) return;
    std::string buffer;
    for (std::size_t served = 0; serve_one(stream, buffer, served); ++served) {
    }
  }

  // Serves one request; true when the connection stays open for the next.
  bool serve_one(detail::HttpStream& stream, std::string& buffer, std::size_t earlier) {
    auto request = detail::read_request(stream, buffer);
    if (!request) {
      // What a plain HTTP server says to a TLS handshake.
      if (earlier == 0 && !buffer.empty() && buffer.front() == '\x16') {
        stream.write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        stream.finish_after_peer();
      }
      return false;
    }
    request->tls = tls != nullptr;
    request->earlier_on_connection = earlier;
    {
      std::lock_guard lock(mutex);
      log.push_back(*request);
    }
    const RouteHandler handler = find(*request);
    ScriptedResponse response;
    if (handler) {
      response = handler(*request);
    } else {
      response.status = 404;
      response.body = "no route";
    }
    if (response.delay.count() > 0 && !connections->wait(response.delay)) return false;
    switch (response.fault) {
      case Fault::close_before_head: return false;
      case Fault::reset: stream.reset(); return false;
      case Fault::never_answer: connections->wait_for_stop(); return false;
      case Fault::truncated_body:
        stream.write(response_head(response, response.body.size(), false) +
                     response.body.substr(0, response.body.size() / 2));
        return false;
      case Fault::cut_head:
        stream.write(scripted_head_lines(response));
        return false;
      case Fault::endless_head:
        if (!stream.write(scripted_head_lines(response))) return false;
        for (int line = 0; connections->wait(std::chrono::milliseconds(50)); ++line)
          if (!stream.write("X-Wait: " + std::to_string(line) + "\r\n")) return false;
        return false;
      case Fault::none: break;
    }
    const std::string* connection = request->header("connection");
    const bool stay = keep_alive && !(connection != nullptr && same_name(*connection, "close"));
    return stream.write(response_head(response, response.body.size(), stay) +
                        (request->method == "HEAD" ? "" : response.body)) &&
           stay;
  }
};

LoopbackHttpServer::LoopbackHttpServer(HttpServerOptions options) : state_(std::make_shared<State>()) {
  if (options.tls) state_->tls = make_tls_context();
  state_->keep_alive = options.keep_alive;
  State* state = state_.get();
  state_->connections = std::make_unique<detail::ConnectionSet>([state](int fd) { state->serve(fd); });
}

LoopbackHttpServer::~LoopbackHttpServer() { stop(); }

std::uint16_t LoopbackHttpServer::port() const { return state_->connections->port(); }

std::string LoopbackHttpServer::origin() const {
  return std::string(state_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::string LoopbackHttpServer::url(std::string_view path_and_query) const { return origin() + std::string(path_and_query); }

void LoopbackHttpServer::route(std::string method, std::string path, ScriptedResponse response) {
  route(std::move(method), std::move(path), [response](const RecordedRequest&) { return response; });
}

void LoopbackHttpServer::route(std::string method, std::string path, RouteHandler handler) {
  std::lock_guard lock(state_->mutex);
  state_->routes.push_back(Route{std::move(method), std::move(path), std::move(handler)});
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::size_t LoopbackHttpServer::request_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->log.size();
}

void LoopbackHttpServer::stop() { state_->connections->stop(); }

}  // namespace velmora::test
