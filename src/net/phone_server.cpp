#include "net/phone_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <iostream>
#include <set>
#include <thread>

#include "core/random.hpp"
#include "core/text.hpp"
#include "net/network_environment.hpp"
#include "net/phone_payloads.hpp"
#include "net/phone_request.hpp"
#include "platform/os_error.hpp"

namespace velmora::net {
namespace {

constexpr std::chrono::milliseconds kAcceptRetryPause{50};

bool keys_match(std::string_view given, std::string_view expected) {
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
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
  std::set<int> connections;

  State(shell::AppHandle handle, PhoneServerOptions opts)
      : app(std::move(handle)), options(std::move(opts)), log(options.log ? *options.log : std::cerr) {}

  // One request, one response, on the connection's own thread.
  PhoneResponse answer(int fd) {
    set_timeouts(fd, options.io_timeout);
    PhoneRequestReader reader(options.max_body_bytes);
    char chunk[kPhoneReadChunk];
    while (reader.state() == PhoneRequestReader::State::need_head ||
           reader.state() == PhoneRequestReader::State::need_body) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (n < 0 && errno == ESHUTDOWN)) {
        if (reader.finish() != PhoneRequestReader::State::complete) return phone_failure("400 Bad Request", "empty request");
        break;
      }
      if (n < 0) return phone_failure("400 Bad Request", platform::os_error_text(errno));
      reader.feed(std::string_view(chunk, static_cast<std::size_t>(n)));
    }
    if (reader.state() == PhoneRequestReader::State::head_too_large) {
      return phone_failure("400 Bad Request", "request headers too large");
    }
    if (reader.state() == PhoneRequestReader::State::body_too_large) {
      return phone_failure("413 Payload Too Large", "request body too large");
    }
    PhoneRequest request = reader.take_request();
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
    (void)app.emit("mobile-connected", core::Json(nullptr));
    const PhoneOutcome outcome = method == "GET" ? handle_mobile_query(app, query)
                                                 : handle_mobile_body(app, request.headers, query, request.body);
    if (!outcome) return phone_failure("500 Internal Server Error", outcome.error());
    return phone_success(*outcome);
  }

  void serve(int fd) {
    send_response(fd, answer(fd));
    // Notified under the lock: once stop() sees no connection the state may go.
    std::lock_guard lock(mutex);
    connections.erase(fd);
    ::close(fd);
    idle.notify_all();
  }

  void accept_loop() {
    while (true) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      std::unique_lock lock(mutex);
      if (stopping) {
        if (fd >= 0) ::close(fd);
        return;
      }
      if (fd < 0) {
        if (errno == EINTR) continue;
        log << "mobile server accept error: " << platform::os_error_text(errno) << "\n";
        // A failure such as running out of descriptors lasts a while: pause
        // rather than spin, then go on accepting.
        lock.unlock();
        std::this_thread::sleep_for(kAcceptRetryPause);
        continue;
      }
      if (connections.size() >= options.max_connections) {
        lock.unlock();
        set_timeouts(fd, std::chrono::milliseconds(200));
        send_response(fd, phone_failure("503 Service Unavailable", "too many connections"));
        ::close(fd);
        continue;
      }
      connections.insert(fd);
      try {
        std::thread([this, fd] { serve(fd); }).detach();
      } catch (const std::system_error&) {
        connections.erase(fd);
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
      for (const int fd : connections) ::shutdown(fd, SHUT_RDWR);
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
    if (fd < 0) {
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
