#pragma once
// Compression bombs for tests and benchmarks of answer bounds: gzip bodies
// that decode to `prefix`, then `filler_mib` MiB of 'A', then `suffix`, at
// about a thousandth of that on the wire. The filler is one compressed MiB
// repeated (each MiB is compressed after a full flush, so its bytes are the
// same every time): producing a body costs no more than sending it, and no
// memory grows with its decoded size.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::test {

struct GzipBombShape {
  std::string prefix;
  std::uint64_t filler_mib = 0;
  std::string suffix;
};

// The body piece by piece.
class GzipBomb {
 public:
  explicit GzipBomb(GzipBombShape shape);
  // The next piece of the gzip stream; empty after the trailer.
  std::string next();
  // Bytes on the wire for the whole body.
  std::uint64_t compressed_size() const;

 private:
  GzipBombShape shape_;
  std::string head_;    // gzip header and the compressed prefix
  std::string filler_;  // one compressed MiB of 'A'
  std::string tail_;    // the compressed suffix, the last block and the trailer
  std::uint64_t filler_sent_ = 0;
  int stage_ = 0;
};

// The whole body at once (for answers small on the wire).
std::string gzip_bomb(GzipBombShape shape);

// A loopback HTTP server answering every request with one such body
// ("Content-Encoding: gzip", no length, the connection closed at its end),
// produced while it is sent. It stops sending when the client goes away.
class GzipBombServer {
 public:
  explicit GzipBombServer(GzipBombShape shape, std::string content_type = "application/json");
  ~GzipBombServer();
  GzipBombServer(const GzipBombServer&) = delete;
  GzipBombServer& operator=(const GzipBombServer&) = delete;

  std::string url(std::string_view path) const;
  // Body bytes written to the last connection, and whether all were written.
  std::uint64_t body_bytes_sent() const;
  bool completed() const;
  // Waits until an answer was begun and has ended, either way.
  void wait_until_done() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velmora::test
