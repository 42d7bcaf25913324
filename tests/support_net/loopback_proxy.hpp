#pragma once
// A small forward HTTP proxy on 127.0.0.1 for tests of proxy routes: plain
// requests in absolute form are forwarded, CONNECT opens a tunnel. It only
// ever connects to 127.0.0.1 (other targets get 403), and it logs each
// request it received (method and target).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora::test {

struct ProxyLogEntry {
  std::string method;
  std::string target;  // "http://127.0.0.1:p/x" or "127.0.0.1:p" for CONNECT
};

struct ProxyOptions {
  // Answer every CONNECT with this status instead of opening the tunnel (0: tunnel).
  int refuse_connect_status = 0;
};

class LoopbackProxy {
 public:
  explicit LoopbackProxy(ProxyOptions options = {});
  ~LoopbackProxy();
  LoopbackProxy(const LoopbackProxy&) = delete;
  LoopbackProxy& operator=(const LoopbackProxy&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>", the proxy URL clients are given.
  std::string url() const;
  std::vector<ProxyLogEntry> log() const;
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velmora::test
