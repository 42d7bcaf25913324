#include "support_net/loopback_proxy.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <mutex>

#include "support_net/connection_set.hpp"
#include "support_net/http_stream.hpp"

namespace velmora::test {
namespace {

// The port of "127.0.0.1:<port>" or "localhost:<port>"; 0 for any other host.
std::uint16_t loopback_port_of(std::string_view authority) {
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) return 0;
  const std::string_view host = authority.substr(0, colon);
  if (host != "127.0.0.1" && host != "localhost") return 0;
  return static_cast<std::uint16_t>(std::atoi(std::string(authority.substr(colon + 1)).c_str()));
}

// Copies bytes both ways until either side closes.
void relay(int a, int b) {
  char buffer[16384];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  while (::poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0 || !send_all(fds[1 - i].fd, std::string_view(buffer, static_cast<std::size_t>(n)))) return;
    }
  }
}

}  // namespace

struct LoopbackProxy::State {
  ProxyOptions options;
  mutable std::mutex mutex;
  std::vector<ProxyLogEntry> log;
  std::unique_ptr<detail::ConnectionSet> connections;

  void serve(int fd) {
    detail::HttpStream client(fd, nullptr);
    struct Untrack {
      detail::ConnectionSet& set;
      int fd;
      ~Untrack() { set.untrack(fd); }
    } untrack{*connections, fd};
    std::string buffer;
    auto request = detail::read_request(client, buffer);
    if (!request) return;
    {
      std::lock_guard lock(mutex);
      log.push_back({request->method, request->target});
    }
    if (request->method == "CONNECT") {
      if (options.refuse_connect_status != 0) {
        client.write("HTTP/1.1 " + std::to_string(options.refuse_connect_status) + " " +
                     detail::reason_phrase(options.refuse_connect_status) + "\r\nContent-Length: 0\r\n\r\n");
        return;
      }
      const std::uint16_t port = loopback_port_of(request->target);
      Socket upstream = port ? connect_loopback(port) : Socket();
      if (!upstream) {
        client.write(port ? "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"
                          : "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
        return;
      }
      connections->track(upstream.get());
      client.write("HTTP/1.1 200 Connection established\r\n\r\n");
      if (!buffer.empty()) send_all(upstream.get(), buffer);
      relay(client.fd(), upstream.get());
      connections->untrack(upstream.get());
      return;
    }
    // Absolute form: http://127.0.0.1:<port>/path
    const std::string& target = request->target;
    const auto scheme_end = target.find("://");
    const auto authority_start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    const auto path_start = target.find('/', authority_start);
    const std::uint16_t port =
        scheme_end == std::string::npos ? 0 : loopback_port_of(target.substr(authority_start, path_start - authority_start));
    Socket upstream = port ? connect_loopback(port) : Socket();
    if (!upstream) {
      client.write(port ? "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                        : "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    connections->track(upstream.get());
    std::string forwarded = request->method + " " + (path_start == std::string::npos ? "/" : target.substr(path_start)) +
                            " HTTP/1.1\r\n";
    for (const auto& [name, value] : request->headers) {
      if (name.starts_with("Proxy-") || name.starts_with("proxy-") || name == "Connection") continue;
      forwarded += name + ": " + value + "\r\n";
    }
    forwarded += "Connection: close\r\n\r\n" + request->body;
    if (send_all(upstream.get(), forwarded)) relay(client.fd(), upstream.get());
    connections->untrack(upstream.get());
  }
};

LoopbackProxy::LoopbackProxy(ProxyOptions options) : state_(std::make_shared<State>()) {
  state_->options = options;
  State* state = state_.get();
  state_->connections = std::make_unique<detail::ConnectionSet>([state](int fd) { state->serve(fd); });
}

LoopbackProxy::~LoopbackProxy() { stop(); }

std::uint16_t LoopbackProxy::port() const { return state_->connections->port(); }
std::string LoopbackProxy::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::vector<ProxyLogEntry> LoopbackProxy::log() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

void LoopbackProxy::stop() { state_->connections->stop(); }

}  // namespace velmora::test
