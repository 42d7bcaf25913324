#include "support_net/gzip_bomb.hpp"

#include <zlib.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "support_net/connection_set.hpp"
#include "support_net/http_stream.hpp"

namespace velmora::test {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;
// Filler MiB handed out per piece: about 64 KiB on the wire.
constexpr std::uint64_t kFillerPerPiece = 64;

class Deflater {
 public:
  Deflater() {
    // windowBits 31: a gzip header and trailer around the deflate stream.
    if (deflateInit2(&stream_, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("deflateInit2 failed");
    }
  }
  ~Deflater() { deflateEnd(&stream_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // `input` compressed and fully flushed: the dictionary starts empty after
  // it, so the same input always gives the same bytes from here on.
  std::string flushed(std::string_view input) {
    std::string out;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream_.avail_in = static_cast<uInt>(input.size());
    char buffer[16384];
    do {
      stream_.next_out = reinterpret_cast<Bytef*>(buffer);
      stream_.avail_out = sizeof buffer;
      if (deflate(&stream_, Z_FULL_FLUSH) == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
      out.append(buffer, sizeof buffer - stream_.avail_out);
    } while (stream_.avail_out == 0);
    return out;
  }

 private:
  z_stream stream_{};
};

void append_le32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

}  // namespace

GzipBomb::GzipBomb(GzipBombShape shape) : shape_(std::move(shape)) {
  const std::string mib(kMiB, 'A');
  Deflater deflater;
  head_ = deflater.flushed(shape_.prefix);
  filler_ = deflater.flushed(mib);
  if (deflater.flushed(mib) != filler_) throw std::runtime_error("a flushed MiB does not compress alike twice");
  tail_ = deflater.flushed(shape_.suffix);
  // The last block (final, fixed codes, empty), then CRC-32 and size of all.
  tail_ += std::string("\x03\x00", 2);
  const std::uint32_t mib_crc = crc_of(mib);
  uLong crc = crc_of(shape_.prefix);
  for (std::uint64_t i = 0; i < shape_.filler_mib; ++i) crc = crc32_combine(crc, mib_crc, kMiB);
  crc = crc32_combine(crc, crc_of(shape_.suffix), static_cast<z_off_t>(shape_.suffix.size()));
  append_le32(tail_, static_cast<std::uint32_t>(crc));
  const std::uint64_t size = shape_.prefix.size() + shape_.filler_mib * kMiB + shape_.suffix.size();
  append_le32(tail_, static_cast<std::uint32_t>(size & 0xFFFFFFFFu));
}

std::string GzipBomb::next() {
  if (stage_ == 0) {
    ++stage_;
    return head_;
  }
  if (stage_ == 1 && filler_sent_ < shape_.filler_mib) {
    const std::uint64_t count = std::min(kFillerPerPiece, shape_.filler_mib - filler_sent_);
    filler_sent_ += count;
    std::string piece;
    for (std::uint64_t i = 0; i < count; ++i) piece += filler_;
    return piece;
  }
  if (stage_ == 1) {
    ++stage_;
    return tail_;
  }
  return {};
}

std::uint64_t GzipBomb::compressed_size() const {
  return head_.size() + filler_.size() * shape_.filler_mib + tail_.size();
}

std::string gzip_bomb(GzipBombShape shape) {
  GzipBomb bomb(std::move(shape));
  std::string body;
  for (std::string piece; !(piece = bomb.next()).empty();) body += piece;
  return body;
}

struct GzipBombServer::State {
  GzipBombShape shape;
  std::string content_type;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::uint64_t sent = 0;
  std::size_t answers = 0;  // answers begun
  bool sending = false;
  bool completed = false;
  std::unique_ptr<detail::ConnectionSet> connections;

  void serve(int fd) {
    detail::HttpStream stream(fd, nullptr);
    struct Untrack {
      detail::ConnectionSet& set;
      int fd;
      ~Untrack() { set.untrack(fd); }
    } untrack{*connections, fd};
    std::string buffer;
    if (!detail::read_request(stream, buffer)) return;
    {
      std::lock_guard lock(mutex);
      sent = 0;
      ++answers;
      sending = true;
      completed = false;
    }
    bool whole = stream.write("HTTP/1.1 200 OK\r\nContent-Type: " + content_type +
                              "\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n");
    GzipBomb bomb(shape);
    for (std::string piece = bomb.next(); whole && !piece.empty(); piece = bomb.next()) {
      whole = stream.write(piece);
      if (whole) {
        std::lock_guard lock(mutex);
        sent += piece.size();
      }
    }
    std::lock_guard lock(mutex);
    sending = false;
    completed = whole;
    changed.notify_all();
  }
};

GzipBombServer::GzipBombServer(GzipBombShape shape, std::string content_type) : state_(std::make_shared<State>()) {
  state_->shape = std::move(shape);
  state_->content_type = std::move(content_type);
  State* state = state_.get();
  state_->connections = std::make_unique<detail::ConnectionSet>([state](int fd) { state->serve(fd); });
}

GzipBombServer::~GzipBombServer() { state_->connections->stop(); }

std::string GzipBombServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(state_->connections->port()) + std::string(path);
}

std::uint64_t GzipBombServer::body_bytes_sent() const {
  std::lock_guard lock(state_->mutex);
  return state_->sent;
}

bool GzipBombServer::completed() const {
  std::lock_guard lock(state_->mutex);
  return state_->completed;
}

void GzipBombServer::wait_until_done() const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [this] { return state_->answers > 0 && !state_->sending; });
}

}  // namespace velmora::test
