#include "net/phone_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <iostream>
#include <map>
#include <thread>

#include "core/random.hpp"
#include "core/sha.hpp"
#include "core/text.hpp"
#include "net/network_environment.hpp"
#include "net/phone_payloads.hpp"
#include "net/phone_request.hpp"
#include "platform/descriptor_reserve.hpp"
#include "platform/os_error.hpp"

namespace velmora::net {
namespace {

constexpr std::string_view kPhoneDeadlineText = "request took too long";

using SteadyTime = std::chrono::steady_clock::time_point;

// What one wait for bytes gave: some bytes, the peer's end, or a failure
// (errno, or ETIMEDOUT when the deadline passed first).
struct PhoneRead {
  ssize_t count = 0;
  int error = 0;
  bool deadline_passed = false;
};

// A read that waits at most `io_timeout` and never past `deadline`.
PhoneRead read_before(int fd, char* buffer, std::size_t size, std::chrono::milliseconds io_timeout, SteadyTime deadline) {
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {0, ETIMEDOUT, true};
    const auto wait = std::min(left, io_timeout);
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(wait.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return {0, errno, false};
    if (ready == 0) {
      if (wait < io_timeout) continue;  // the deadline check above ends it
      return {0, EAGAIN, false};       // a stalled read, as the socket time-out reports it
    }
    const ssize_t n = ::recv(fd, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {0, errno, false};
    return {n, 0, false};
  }
}

bool keys_match(std::string_view given, std::string_view expected) {
  return core::constant_time_equal(given, expected);
}

void send_response(int fd, const PhoneResponse& response) {
  const std::string bytes = serialize_phone_response(response);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;  // a failed or short write is the phone's loss only
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

}  // namespace

std::string PhonePairing::current_key() const {
  std::lock_guard lock(mutex);
  return key;
}

std::string phone_pairing_url(std::string_view address, std::uint16_t port, std::string_view key) {
  std::string url = "http://" + std::string(address) + ":" + std::to_string(port) + "/pair";
  if (!key.empty()) url += "?key=" + std::string(key);
  return url;
}

struct PhoneServer::State {
  shell::AppHandle app;
  PhoneServerOptions options;
  std::ostream& log;
  int listener = -1;
  std::uint16_t port = 0;
  std::thread acceptor;

  std::mutex mutex;
  std::condition_variable idle;
  bool stopping = false;
  // Open connections: the peer address (IPv4, network order) of each, and
  // whether it sits on a shared seat (neither from a paired address nor
  // proved by the key yet).
  struct Seat {
    std::uint32_t address = 0;
    bool shared = true;
  };
  std::map<int, Seat> connections;
  std::map<std::uint32_t, std::size_t> per_address;
  std::size_t shared_seats = 0;
  // Addresses that showed the pairing key this run, most recent last; a few
  // only (a phone changes address now and then), and only the key adds one.
  static constexpr std::size_t kPairedAddressesKept = 4;
  std::vector<std::uint32_t> paired_addresses;

  bool is_paired_address(std::uint32_t address) const {
    return std::find(paired_addresses.begin(), paired_addresses.end(), address) != paired_addresses.end();
  }

  // Whether a new connection from `address` gets a seat; under the lock.
  bool admits(std::uint32_t address, bool paired) const {
    const auto from_address = per_address.find(address);
    const std::size_t address_count = from_address == per_address.end() ? 0 : from_address->second;
    if (connections.size() >= options.max_connections || address_count >= options.max_connections_per_address) {
      return false;
    }
    // At least one seat stays shared, so a phone can pair in the first place.
    const std::size_t most_reserved = options.max_connections > 0 ? options.max_connections - 1 : 0;
    const std::size_t reserved = std::min(options.reserved_for_paired, most_reserved);
    const std::size_t shared_limit = options.max_connections - reserved;
    return paired || shared_seats < shared_limit;
  }

  // A connection showed the key: it leaves the shared seats, and its address
  // is the paired phone's from now on.
  void mark_proved(int fd) {
    std::lock_guard lock(mutex);
    const auto found = connections.find(fd);
    if (found == connections.end()) return;
    if (found->second.shared) {
      found->second.shared = false;
      --shared_seats;
    }
    const std::uint32_t address = found->second.address;
    std::erase(paired_addresses, address);
    paired_addresses.push_back(address);
    if (paired_addresses.size() > kPairedAddressesKept) paired_addresses.erase(paired_addresses.begin());
  }

  // Forgets a connection; under the lock.
  void release(int fd) {
    const auto found = connections.find(fd);
    if (found == connections.end()) return;
    if (const auto count = per_address.find(found->second.address); count != per_address.end() && --count->second == 0) {
      per_address.erase(count);
    }
    if (found->second.shared) --shared_seats;
    connections.erase(found);
  }

  State(shell::AppHandle handle, PhoneServerOptions opts)
      : app(std::move(handle)), options(std::move(opts)), log(options.log ? *options.log : std::cerr) {}

  // The answer a request gets from its head alone, before any body byte is
  // read: preflights, other methods and peers without the key never get to
  // send a body.
  std::optional<PhoneResponse> judge_head(const PhoneRequest& request) const {
    const std::string method = core::ascii_upper(request.method);
    if (method == "OPTIONS") return phone_no_content();
    if (method != "GET" && method != "POST" && method != "PUT") {
      return phone_failure("500 Internal Server Error", "unsupported method: " + request.method);
    }
    const FormFields query = query_fields(request.target);
    const auto key = query.find("key");
    if (key == query.end() || !keys_match(key->second, options.pairing_key)) {
      return phone_failure("403 Forbidden", "pairing key required");
    }
    return std::nullopt;
  }

  // One request, one response, on the connection's own thread.
  PhoneResponse answer(int fd) {
    set_timeouts(fd, options.io_timeout);
    const auto started = std::chrono::steady_clock::now();
    const SteadyTime head_deadline = started + std::min(options.head_deadline, options.request_deadline);
    const SteadyTime request_deadline = started + options.request_deadline;
    PhoneRequestReader reader(options.max_body_bytes);
    bool head_judged = false;
    char chunk[kPhoneReadChunk];
    while (reader.state() == PhoneRequestReader::State::need_head ||
           reader.state() == PhoneRequestReader::State::need_body) {
      const SteadyTime deadline = reader.has_head() ? request_deadline : head_deadline;
      const PhoneRead read = read_before(fd, chunk, sizeof chunk, options.io_timeout, deadline);
      if (read.deadline_passed) return phone_failure("408 Request Timeout", kPhoneDeadlineText);
      if (read.count == 0 && (read.error == 0 || read.error == ESHUTDOWN)) {
        if (!reader.has_head()) return phone_failure("400 Bad Request", "empty request");
        reader.finish();
        break;
      }
      // A peer that stops sending (head or body) has timed out, not sent a
      // bad request: 408, with the socket error's own text.
      if (read.error == EAGAIN) return phone_failure("408 Request Timeout", platform::os_error_text(read.error));
      if (read.error != 0) return phone_failure("400 Bad Request", platform::os_error_text(read.error));
      reader.feed(std::string_view(chunk, static_cast<std::size_t>(read.count)));
      if (!head_judged && reader.has_head()) {
        head_judged = true;
        if (auto refusal = judge_head(reader.request())) return std::move(*refusal);
        mark_proved(fd);
      }
    }
    switch (reader.state()) {
      case PhoneRequestReader::State::head_too_large:
        return phone_failure("400 Bad Request", "request headers too large");
      case PhoneRequestReader::State::body_too_large:
        return phone_failure("413 Payload Too Large", "request body too large");
      case PhoneRequestReader::State::bad_request:
        return phone_failure("400 Bad Request", reader.error());
      default:
        break;
    }
    PhoneRequest request = reader.take_request();
    const bool is_get = core::ascii_upper(request.method) == "GET";
    const FormFields query = query_fields(request.target);
    (void)app.emit("mobile-connected", core::Json(nullptr));
    const PhoneOutcome outcome = is_get ? handle_mobile_query(app, query)
                                        : handle_mobile_body(app, request.headers, query, request.body);
    if (!outcome) return phone_failure("500 Internal Server Error", outcome.error());
    return phone_success(*outcome);
  }

  void serve(int fd) {
    send_response(fd, answer(fd));
    // Notified under the lock: once stop() sees no connection the state may go.
    std::lock_guard lock(mutex);
    release(fd);
    ::close(fd);
    idle.notify_all();
  }

  void accept_loop() {
    while (true) {
      sockaddr_in peer{};
      socklen_t peer_length = sizeof peer;
      const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC);
      std::unique_lock lock(mutex);
      if (stopping) {
        if (fd >= 0) ::close(fd);
        return;
      }
      if (fd < 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        log << "mobile server accept error: " << platform::os_error_text(error) << "\n";
        // Running out of descriptors lasts a while: pause rather than spin,
        // then go on accepting.
        lock.unlock();
        std::this_thread::sleep_for(platform::accept_retry_pause(error));
        continue;
      }
      const std::uint32_t address = peer.sin_addr.s_addr;
      const bool paired = is_paired_address(address);
      if (!admits(address, paired)) {
        lock.unlock();
        set_timeouts(fd, std::chrono::milliseconds(200));
        send_response(fd, phone_failure("503 Service Unavailable", "too many connections"));
        ::close(fd);
        continue;
      }
      connections.emplace(fd, Seat{address, !paired});
      ++per_address[address];
      if (!paired) ++shared_seats;
      try {
        std::thread([this, fd] { serve(fd); }).detach();
      } catch (const std::system_error&) {
        release(fd);
        ::close(fd);
      }
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      stopping = true;
      if (listener >= 0) ::shutdown(listener, SHUT_RDWR);
      for (const auto& [fd, seat] : connections) ::shutdown(fd, SHUT_RDWR);
    }
    if (acceptor.joinable()) acceptor.join();
    std::unique_lock lock(mutex);
    idle.wait(lock, [this] { return connections.empty(); });
    if (listener >= 0) ::close(listener);
    listener = -1;
  }
};

PhoneServer::PhoneServer(std::shared_ptr<State> state) : state_(std::move(state)) {}
PhoneServer::~PhoneServer() { stop(); }
std::uint16_t PhoneServer::port() const { return state_->port; }
std::string PhoneServer::pairing_key() const { return state_->options.pairing_key; }
void PhoneServer::stop() { state_->stop(); }

std::unique_ptr<PhoneServer> start_phone_upload_server(shell::AppHandle app, PhoneServerOptions options) {
  if (options.pairing_key.empty()) options.pairing_key = app.random().hex(16);
  auto state = std::make_shared<PhoneServer::State>(app, std::move(options));
  auto& opts = state->options;

  for (const std::uint16_t port : opts.ports) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    int error = 0;
    // A restarted application takes its port back while connections of the
    // previous run linger in TIME_WAIT; pairing addresses stay valid.
    const int reuse = 1;
    if (fd < 0) {
      error = errno;
    } else if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
      error = errno;
    } else if (::inet_pton(AF_INET, opts.bind_address.c_str(), &address.sin_addr) != 1) {
      error = EINVAL;
    } else if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0) {
      error = errno;
    }
    if (error == 0) {
      state->listener = fd;
      // Port 0 in the list lets the system choose; publish the one it chose.
      sockaddr_in bound{};
      socklen_t length = sizeof bound;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
      state->port = ntohs(bound.sin_port);
      break;
    }
    if (fd >= 0) ::close(fd);
    state->log << "mobile server bind " << opts.bind_address << ":" << port
               << " failed: " << platform::os_error_text(error) << "\n";
  }
  if (state->listener < 0) {
    state->log << "mobile server failed: no available port\n";
    return std::unique_ptr<PhoneServer>(new PhoneServer(std::move(state)));
  }

  PhonePairing* pairing = app.try_state<PhonePairing>();
  if (!pairing) {
    (void)app.manage(std::make_unique<PhonePairing>());
    pairing = app.try_state<PhonePairing>();
  }
  if (pairing) {
    std::lock_guard lock(pairing->mutex);
    pairing->key = opts.pairing_key;
    pairing->port = state->port;
  }
  const auto address = network_environment(app).local_address();
  (void)app.emit("mobile-server-ready",
                 core::Json(address ? phone_pairing_url(*address, state->port, opts.pairing_key) : std::string()));
  state->log << "mobile server listening on " << opts.bind_address << ":" << state->port << "\n";
  PhoneServer::State* raw = state.get();
  state->acceptor = std::thread([raw] { raw->accept_loop(); });
  return std::unique_ptr<PhoneServer>(new PhoneServer(std::move(state)));
}

}  // namespace velmora::net
