#pragma once
// A loopback HTTP server for the benches that load pages in the program's
// tabs, on a port of its own and a thread of its own: GET /page answers the
// page it was given, GET /loaded answers "ok" (a page fetches it from its
// load event), both counted; anything else is 404. Every answer closes its
// connection. Connections are served side by side (a connection WebKit opens
// ahead and writes nothing on holds up no other).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace velmora::bench {

// A line of text, and a fetch of /loaded once its load event has fired.
inline constexpr std::string_view kLoadReportingPage =
    "<!doctype html><html><head><title>a page</title></head><body><p>a page</p><script>"
    "addEventListener('load', () => fetch('/loaded', {cache: 'no-store'}));"
    "</script></body></html>";

class PageServer {
 public:
  explicit PageServer(std::string_view page = kLoadReportingPage);
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;
  ~PageServer();

  std::string url(std::string_view path) const;
  long loaded() const { return loaded_.load(); }
  long pages() const { return pages_.load(); }

  // Waits until /loaded has been asked for `count` times; false after `patience`.
  bool wait_for_loaded(long count, std::chrono::milliseconds patience = std::chrono::seconds(30)) const;

 private:
  void serve();
  void answer(int fd, const std::string& request);

  std::string page_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<long> loaded_{0};
  std::atomic<long> pages_{0};
  std::thread thread_;
};

}  // namespace velmora::bench
