#include "wire/channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <thread>
#include <utility>

namespace zandel_pontis {

namespace {

constexpr std::uint32_t kForever = 0xFFFFFFFFu;
constexpr int kMaxDescriptors = 4;

using SteadyTime = std::chrono::steady_clock::time_point;

// Both clocks read together, just after a read: a kernel arrival stamp is on
// the wall clock, a packet's arrival on the steady one. A channel without
// arrival stamps needs only the steady clock.
struct ReadTime {
  explicit ReadTime(bool stamped) {
    if (stamped) ::clock_gettime(CLOCK_REALTIME, &wall);
  }
  SteadyTime steady = std::chrono::steady_clock::now();
  timespec wall{};
};

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A permanent wake-up: once signalled, every wait that includes it ends.
class Wake {
 public:
  Wake() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_) throw std::runtime_error("Cannot create pontis I/O wait events");
  }
  void signal() {
    signalled_.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(fd_.get(), &one, sizeof one);
  }
  bool signalled() const { return signalled_.load(std::memory_order_acquire); }
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
  std::atomic<bool> signalled_{false};
};

// 1 when `fd` is ready for `events`, 0 on time-out, -1 when woken or failed.
int wait_for(int fd, short events, const Wake& wake, std::uint32_t timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (wake.signalled()) return -1;
    int wait_ms = -1;
    if (timeout_ms != kForever) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait_ms = left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
    }
    pollfd fds[2] = {{fd, events, 0}, {wake.fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (fds[1].revents) return -1;
    if (ready == 0) return 0;
    return 1;  // readable, writable, or hung up: the call that follows finds out which
  }
}

sockaddr_un abstract_address(std::string_view name, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof address.sun_path) throw std::runtime_error("Invalid pontis endpoint");
  address.sun_path[0] = '\0';
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

bool peer_credentials(int fd, ucred& out) {
  socklen_t length = sizeof out;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &out, &length) == 0 && length == sizeof out;
}

class SocketChannel final : public Channel {
 public:
  SocketChannel(Fd socket, std::uint32_t peer) : socket_(std::move(socket)), peer_(peer) {}
  // A receiver's channel: the kernel stamps each packet as it arrives
  // (SO_TIMESTAMPNS), so its age is known however long it waits unread.
  static std::unique_ptr<SocketChannel> with_arrival_stamps(Fd socket, std::uint32_t peer) {
    const int on = 1;
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) return nullptr;
    auto channel = std::make_unique<SocketChannel>(std::move(socket), peer);
    channel->arrival_stamps_ = true;
    return channel;
  }
  // A producer's channel: receives that may wait block in recvmsg itself
  // (one call instead of a poll and a read), bounded by SO_RCVTIMEO, and the
  // interrupt shuts the socket's receiving side down, which ends such a
  // wait at once and every later one. Sends and receives without a wait
  // stay non-blocking (MSG_DONTWAIT).
  static std::unique_ptr<SocketChannel> with_blocking_receives(Fd socket, std::uint32_t peer) {
    const int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
      throw std::runtime_error("Pontis receiver unavailable");
    auto channel = std::make_unique<SocketChannel>(std::move(socket), peer);
    channel->blocking_receives_ = true;
    return channel;
  }
  // Shut down before it is closed: a duplicate of the socket held by a
  // watching loop would otherwise keep it open, and the peer would not see
  // the end, nor the watcher the hang-up that tells it to let go.
  ~SocketChannel() override {
    SocketChannel::interrupt();
    ::shutdown(socket_.get(), SHUT_RDWR);
  }

  void interrupt() override {
    wake_.signal();
    if (blocking_receives_) ::shutdown(socket_.get(), SHUT_RD);
  }
  std::uint32_t peer_pid() const override { return peer_; }
  int descriptor() const override { return socket_.get(); }

  int receive_packet(Received& out, std::uint32_t timeout_ms) override {
    if (wake_.signalled() || broken_) return -1;
    int wait = MSG_DONTWAIT;
    const SteadyTime before = read_started();
    if (timeout_ms != 0 && blocking_receives_) {
      if (!receive_timeout(timeout_ms)) return -1;
      wait = 0;
    } else if (timeout_ms != 0) {
      const int ready = wait_for(socket_.get(), POLLIN, wake_, timeout_ms);
      if (ready == 0) empty_since_ = before;
      if (ready <= 0) return ready;
    }
    iovec part{&out.packet, sizeof(Packet)};
    alignas(cmsghdr) char control[kControlSpace];
    msghdr message{};
    ssize_t got = -1;
    for (int attempt = 0; attempt < 2; ++attempt) {
      message = message_into(part, control);
      got = ::recvmsg(socket_.get(), &message, MSG_CMSG_CLOEXEC | wait);
      if (got >= 0 || errno != ECONNRESET) break;  // the reset is taken; what is behind it comes next
    }
    if (got < 0) {
      if (errno != EAGAIN && errno != EINTR) return -1;
      empty_since_ = before;
      return 0;
    }
    return take_message(message, static_cast<std::size_t>(got), out, ReadTime(arrival_stamps_)) ? 1 : -1;
  }

  int receive_waiting_packets(std::span<Received* const> out) override {
    if (wake_.signalled() || broken_) return -1;
    constexpr std::size_t kMost = 8;
    const std::size_t count = std::min(out.size(), kMost);
    iovec parts[kMost];
    alignas(cmsghdr) char controls[kMost][kControlSpace];
    mmsghdr messages[kMost] = {};
    for (std::size_t i = 0; i < count; ++i) {
      parts[i] = {&out[i]->packet, sizeof(Packet)};
      messages[i].msg_hdr = message_into(parts[i], controls[i]);
    }
    const SteadyTime before = read_started();
    int got = -1;
    for (int attempt = 0; attempt < 2; ++attempt) {
      got = ::recvmmsg(socket_.get(), messages, static_cast<unsigned>(count), MSG_CMSG_CLOEXEC | MSG_DONTWAIT,
                       nullptr);
      if (got >= 0 || errno != ECONNRESET) break;  // the reset is taken; what is behind it comes next
    }
    if (got < 0) {
      if (errno != EAGAIN && errno != EINTR) return -1;
      empty_since_ = before;
      return 0;
    }
    const ReadTime read(arrival_stamps_);
    for (int i = 0; i < got; ++i) {
      if (take_message(messages[i].msg_hdr, messages[i].msg_len, *out[i], read)) continue;
      // Nothing from the broken message on is kept; what came before it is
      // handled first, as it would be when read one by one.
      broken_ = true;
      for (int later = i + 1; later < got; ++later) close_descriptors(messages[later].msg_hdr);
      return i > 0 ? i : -1;
    }
    if (static_cast<std::size_t>(got) < count) empty_since_ = before;  // the read found the socket empty
    return got;
  }

  bool send_packet(const Packet& packet, std::uint64_t resource, const char* credential) override {
    std::lock_guard lock(write_mutex_);
    for (;;) {
      const int sent = send_without_waiting(packet, resource, credential);
      if (sent != 0) return sent == 1;
      if (wait_for(socket_.get(), POLLOUT, wake_, kForever) != 1) return false;
    }
  }

  int try_send_packet(const Packet& packet, std::uint64_t resource, const char* credential) override {
    std::unique_lock lock(write_mutex_, std::try_to_lock);
    return lock.owns_lock() ? send_without_waiting(packet, resource, credential) : 0;
  }

  bool readable_now() const override {
    if (wake_.signalled() || broken_) return true;
    pollfd ready{socket_.get(), POLLIN, 0};
    return ::poll(&ready, 1, 0) != 0;  // a packet, the end, an error (or a failed poll: let the read find out)
  }

 private:
  // 1 sent whole, 0 the socket is full, -1 interrupted or broken; write_mutex_ held.
  int send_without_waiting(const Packet& packet, std::uint64_t resource, const char* credential) {
    if (wake_.signalled()) return -1;
    // Gathered around the credential field, so a stamp costs no copy of the packet.
    auto* bytes = reinterpret_cast<char*>(const_cast<Packet*>(&packet));
    constexpr std::size_t kFrom = offsetof(Packet, credential);
    constexpr std::size_t kTo = kFrom + kCredentialSize;
    iovec parts[3] = {{bytes, kFrom},
                      {credential ? const_cast<char*>(credential) : bytes + kFrom, kCredentialSize},
                      {bytes + kTo, sizeof(Packet) - kTo}};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 3;
    if (resource != 0) {
      const int fd = static_cast<int>(resource);
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    }
    for (;;) {
      const ssize_t sent = ::sendmsg(socket_.get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent == static_cast<ssize_t>(sizeof(Packet))) return 1;
      if (sent >= 0) return -1;
      if (errno == EINTR) continue;
      return errno == EAGAIN ? 0 : -1;
    }
  }

  static constexpr std::size_t kControlSpace =
      CMSG_SPACE(sizeof(int) * kMaxDescriptors) + CMSG_SPACE(sizeof(timespec));

  static msghdr message_into(iovec& part, char* control) {
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = kControlSpace;
    return message;
  }

  // The descriptors a received message carries, at most kMaxDescriptors,
  // and its arrival stamp when it has one (`stamp` may be null).
  static int descriptors_of(msghdr& message, int (&descriptors)[kMaxDescriptors], timespec* stamp = nullptr) {
    int count = 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != SOL_SOCKET) continue;
      if (header->cmsg_type == SCM_TIMESTAMPNS && stamp && header->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
        std::memcpy(stamp, CMSG_DATA(header), sizeof(timespec));
        continue;
      }
      if (header->cmsg_type != SCM_RIGHTS) continue;
      const auto bytes = header->cmsg_len - CMSG_LEN(0);
      for (std::size_t i = 0; i < bytes / sizeof(int) && count < kMaxDescriptors; ++i)
        std::memcpy(&descriptors[count++], CMSG_DATA(header) + i * sizeof(int), sizeof(int));
    }
    return count;
  }

  static void close_descriptors(msghdr& message) {
    int descriptors[kMaxDescriptors];
    const int count = descriptors_of(message, descriptors);
    for (int i = 0; i < count; ++i) ::close(descriptors[i]);
  }

  // Fills `out` from one received message of `size` bytes; false (and
  // nothing kept) for an end of stream, a message of another size or more
  // than one surface: the peer is gone or broken.
  bool take_message(msghdr& message, std::size_t size, Received& out, const ReadTime& read) {
    int descriptors[kMaxDescriptors];
    timespec stamp{};
    const int count = descriptors_of(message, descriptors, &stamp);
    const bool whole = size == sizeof(Packet) && !(message.msg_flags & (MSG_TRUNC | MSG_CTRUNC));
    if (!whole || count > 1) {
      for (int i = 0; i < count; ++i) ::close(descriptors[i]);
      return false;
    }
    out.peer_pid = peer_;
    out.resource = 0;
    out.arrival = arrival_stamps_ && stamp.tv_sec != 0 ? arrival_of(stamp, read) : read.steady;
    if (count == 1) {
      int fd = descriptors[0];
      if (fd == 0) {  // 0 means "no resource": move it
        fd = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
        ::close(0);
        if (fd < 0) return false;
      }
      out.resource = static_cast<std::uint64_t>(fd);
    }
    return true;
  }

  // The steady-clock time of a wall-clock arrival stamp: the stamp's age at
  // `read`, kept between the last read that found the socket empty (nothing
  // waiting now came before it, whatever the wall clock did) and the read.
  SteadyTime arrival_of(const timespec& stamp, const ReadTime& read) const {
    const auto age = std::chrono::seconds(read.wall.tv_sec - stamp.tv_sec) +
                     std::chrono::nanoseconds(read.wall.tv_nsec - stamp.tv_nsec);
    const SteadyTime arrival = read.steady - std::chrono::duration_cast<SteadyTime::duration>(age);
    return std::clamp(arrival, std::min(empty_since_, read.steady), read.steady);
  }

  // When a read began: with arrival stamps, the bound of those read after a
  // read that found the socket empty (empty_since_); without, not needed.
  SteadyTime read_started() const {
    return arrival_stamps_ ? std::chrono::steady_clock::now() : SteadyTime{};
  }

  // Sets SO_RCVTIMEO when it differs from the last one set (callers mostly
  // pass the same slice). Reads happen on one thread at a time.
  bool receive_timeout(std::uint32_t timeout_ms) {
    if (timeout_ms == receive_timeout_ms_) return true;
    const std::uint32_t bounded = timeout_ms == kForever ? 0 : timeout_ms;  // 0: no limit
    timeval limit{static_cast<time_t>(bounded / 1000), static_cast<suseconds_t>(bounded % 1000 * 1000)};
    if (::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return false;
    receive_timeout_ms_ = timeout_ms;
    return true;
  }

  Fd socket_;
  std::uint32_t peer_;
  Wake wake_;
  std::mutex write_mutex_;
  bool blocking_receives_ = false;
  bool arrival_stamps_ = false;  // SO_TIMESTAMPNS: every packet carries its arrival
  bool broken_ = false;  // a batch met a broken message: reading has ended
  std::uint32_t receive_timeout_ms_ = 0;
  SteadyTime empty_since_ = std::chrono::steady_clock::now();  // under the reading thread
};

class SocketListener final : public Listener {
 public:
  SocketListener(const Endpoint& endpoint, std::uint32_t hello_timeout_ms) : hello_timeout_ms_(hello_timeout_ms) {
    socket_ = Fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    socklen_t length = 0;
    const sockaddr_un address = abstract_address(endpoint.name, length);
    if (!socket_ || ::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(socket_.get(), 16) != 0)
      throw std::runtime_error("Cannot listen on pontis endpoint");
  }
  ~SocketListener() override { wake_.signal(); }

  void interrupt() override { wake_.signal(); }

  int accept(Candidate& out, std::uint32_t timeout_ms) override {
    const int ready = wait_for(socket_.get(), POLLIN, wake_, timeout_ms);
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    Fd peer(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!peer) return 0;
    ucred credentials{};
    if (!peer_credentials(peer.get(), credentials) || credentials.uid != ::geteuid() || credentials.pid <= 0)
      return 0;  // another user's process never reaches the hello check
    // The hello wait ends on the listener's interrupt as well: a silent local
    // connection cannot hold up close or the environment's teardown.
    const int hello = wait_for(peer.get(), POLLIN, wake_, hello_timeout_ms_);
    if (hello < 0) return wake_.signalled() ? -1 : 0;
    if (hello == 0) return 0;
    auto channel = SocketChannel::with_arrival_stamps(std::move(peer), static_cast<std::uint32_t>(credentials.pid));
    if (!channel) return 0;
    out.received.reset();
    if (channel->receive_packet(out.received, 0) != 1) return 0;
    if (out.received.resource != 0) {  // a hello carries no surface
      release_resource(out.received.resource);
      out.received.resource = 0;
      return 0;
    }
    out.channel = std::move(channel);
    return 1;
  }

 private:
  Fd socket_;
  Wake wake_;
  std::uint32_t hello_timeout_ms_;
};

}  // namespace

void Channel::bind_connection(std::uint64_t id) {
  connection = id;
  std::memset(connection_text, 0, sizeof connection_text);
  const std::string text = std::to_string(id);
  std::memcpy(connection_text, text.data(), std::min(text.size(), sizeof connection_text - 1));
}

int Channel::receive(Received& out, std::uint32_t timeout_ms) {
  if (foreign_pending_) return refuse_foreign();
  const int result = receive_packet(out, timeout_ms);
  if (result != 1 || connection == 0) return result;
  if (std::strncmp(out.packet.credential, connection_text, kCredentialSize) == 0) return 1;
  release_resource(out.resource);
  out.resource = 0;
  return refuse_foreign();
}

int Channel::receive_waiting(std::span<Received* const> out) {
  if (foreign_pending_) return refuse_foreign();
  const int result = receive_waiting_packets(out);
  if (result <= 0 || connection == 0) return result;
  for (int i = 0; i < result; ++i) {
    if (std::strncmp(out[i]->packet.credential, connection_text, kCredentialSize) == 0) continue;
    for (int foreign = i; foreign < result; ++foreign) {
      release_resource(out[foreign]->resource);
      out[foreign]->resource = 0;
    }
    if (i == 0) return refuse_foreign();
    // The packets before it are handled as if read one by one; the
    // connection learns of the foreign one at its next read.
    foreign_pending_ = true;
    return i;
  }
  return result;
}

int Channel::refuse_foreign() {
  foreign_connection.store(true, std::memory_order_release);
  interrupt();
  return -1;
}

bool Channel::send(const Packet& packet, std::uint64_t resource) { return send_packet(packet, resource, stamp()); }

int Channel::try_send(const Packet& packet, std::uint64_t resource) {
  return try_send_packet(packet, resource, stamp());
}

std::unique_ptr<Listener> listen(const Endpoint& endpoint, std::uint32_t hello_timeout_ms) {
  return std::make_unique<SocketListener>(endpoint, hello_timeout_ms);
}

std::unique_ptr<Channel> connect_channel(const Endpoint& endpoint, const std::function<bool()>& cancelled) {
  socklen_t length = 0;
  const sockaddr_un address = abstract_address(endpoint.name, length);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    Fd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) throw std::runtime_error("Pontis receiver unavailable");
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) {
      ucred credentials{};
      if (!peer_credentials(socket.get(), credentials) || credentials.pid <= 0 ||
          static_cast<std::uint32_t>(credentials.pid) != endpoint.pid || credentials.uid != ::geteuid())
        throw std::runtime_error("Pontis receiver identity mismatch");
      return SocketChannel::with_blocking_receives(std::move(socket), endpoint.pid);
    }
    if (errno != EAGAIN && errno != EINTR) throw std::runtime_error("Pontis receiver unavailable");
    // The receiver's backlog is full: try again in 100 ms slices.
    if (cancelled ? cancelled() : std::chrono::steady_clock::now() >= give_up)
      throw std::runtime_error(cancelled ? "Pontis connection cancelled or timed out" : "Pontis receiver unavailable");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

void release_resource(std::uint64_t resource) {
  if (resource != 0) ::close(static_cast<int>(resource));
}

std::string transport_name(std::string_view token_text) { return "velmora-render-" + std::string(token_text); }

std::string token() {
  unsigned char bytes[32];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("Cannot generate render authentication secret");
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (unsigned char byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text;
}

}  // namespace zandel_pontis
