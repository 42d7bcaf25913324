#include "net/phone_server.hpp"

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <map>
#include <mutex>

#include "core/random.hpp"
#include "core/sha.hpp"
#include "core/text.hpp"
#include "net/network_environment.hpp"
#include "net/phone_payloads.hpp"
#include "net/phone_request.hpp"
#include "platform/os_error.hpp"
#include "shell/bridge/local_server.hpp"

namespace velmora::net {
namespace {

constexpr std::string_view kPhoneDeadlineText = "request took too long";

bool keys_match(std::string_view given, std::string_view expected) {
  return core::constant_time_equal(given, expected);
}

}  // namespace

std::string PhonePairing::current_key() const {
  std::lock_guard lock(mutex);
  return key;
}

std::string PhonePairing::current_failure() const {
  std::lock_guard lock(mutex);
  return failure;
}

std::string phone_pairing_url(std::string_view address, std::uint16_t port, std::string_view key) {
  std::string url = "http://" + std::string(address) + ":" + std::to_string(port) + "/pair";
  if (!key.empty()) url += "?key=" + std::string(key);
  return url;
}

// A connection's seat: the peer address (IPv4, network order) and whether
// it is a shared one (neither from a paired address nor proved by the key
// yet). Seats are taken and given back on the server's thread only.
struct PhoneSeat {
  std::uint32_t address = 0;
  bool shared = true;
};

struct PhoneServer::State {
  shell::AppHandle app;
  PhoneServerOptions options;
  std::ostream& log;
  std::uint16_t port = 0;

  std::map<std::uint32_t, std::size_t> per_address;
  std::size_t open_seats = 0;
  std::size_t shared_seats = 0;
  // Addresses that showed the pairing key this run, most recent last; a few
  // only (a phone changes address now and then), and only the key adds one.
  static constexpr std::size_t kPairedAddressesKept = 4;
  std::vector<std::uint32_t> paired_addresses;
  // Last: its connections give their seats back to the members above.
  std::unique_ptr<shell::LocalServer> server;

  State(shell::AppHandle handle, PhoneServerOptions opts)
      : app(std::move(handle)), options(std::move(opts)), log(options.log ? *options.log : std::cerr) {}

  // One whole line: the server's thread (failed accepts) and the starting
  // thread both write.
  void write_log(const std::string& line) {
    std::lock_guard lock(log_mutex);
    log << line << "\n" << std::flush;
  }
  std::mutex log_mutex;

  bool is_paired_address(std::uint32_t address) const {
    return std::find(paired_addresses.begin(), paired_addresses.end(), address) != paired_addresses.end();
  }

  // Whether a new connection from `address` gets a seat.
  bool admits(std::uint32_t address, bool paired) const {
    const auto from_address = per_address.find(address);
    const std::size_t address_count = from_address == per_address.end() ? 0 : from_address->second;
    if (open_seats >= options.max_connections || address_count >= options.max_connections_per_address) {
      return false;
    }
    // At least one seat stays shared, so a phone can pair in the first place.
    const std::size_t most_reserved = options.max_connections > 0 ? options.max_connections - 1 : 0;
    const std::size_t reserved = std::min(options.reserved_for_paired, most_reserved);
    const std::size_t shared_limit = options.max_connections - reserved;
    return paired || shared_seats < shared_limit;
  }

  PhoneSeat take_seat(std::uint32_t address, bool paired) {
    ++open_seats;
    ++per_address[address];
    if (!paired) ++shared_seats;
    return PhoneSeat{address, !paired};
  }

  // A connection showed the key: it leaves the shared seats, and its address
  // is the paired phone's from now on.
  void mark_proved(PhoneSeat& seat) {
    if (seat.shared) {
      seat.shared = false;
      --shared_seats;
    }
    std::erase(paired_addresses, seat.address);
    paired_addresses.push_back(seat.address);
    if (paired_addresses.size() > kPairedAddressesKept) paired_addresses.erase(paired_addresses.begin());
  }

  void release(const PhoneSeat& seat) {
    if (const auto count = per_address.find(seat.address); count != per_address.end() && --count->second == 0) {
      per_address.erase(count);
    }
    if (seat.shared) --shared_seats;
    --open_seats;
  }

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

  // The answer once the whole request is in.
  PhoneResponse answer(PhoneRequest request) {
    const bool is_get = core::ascii_upper(request.method) == "GET";
    const FormFields query = query_fields(request.target);
    (void)app.emit("mobile-connected", core::Json(nullptr));
    const PhoneOutcome outcome = is_get ? handle_mobile_query(app, query)
                                        : handle_mobile_body(app, request.headers, query, request.body);
    if (!outcome) return phone_failure("500 Internal Server Error", outcome.error());
    return phone_success(*outcome);
  }

  shell::LocalAdmission admit(const shell::LocalPeer& peer);
};

namespace {

std::string too_many_connections() {
  return serialize_phone_response(phone_failure("503 Service Unavailable", "too many connections"));
}

// One phone request on one connection, holding its seat until it closes.
class PhoneExchange final : public shell::LocalExchange {
 public:
  PhoneExchange(PhoneServer::State& state, PhoneSeat seat)
      : state_(state), seat_(seat), reader_(state.options.max_body_bytes) {}
  ~PhoneExchange() override { state_.release(seat_); }

  std::optional<std::string> feed(std::string_view bytes) override {
    reader_.feed(bytes);
    if (!head_judged_ && reader_.has_head()) {
      head_judged_ = true;
      if (auto refusal = state_.judge_head(reader_.request())) return serialize_phone_response(*refusal);
      state_.mark_proved(seat_);
    }
    return settled();
  }

  std::string end_of_stream() override {
    if (!reader_.has_head()) return serialize_phone_response(phone_failure("400 Bad Request", "empty request"));
    reader_.finish();
    return settled().value_or(std::string());
  }

  std::string timed_out(shell::LocalTimeout why) override {
    // A peer that stops sending (head or body) has timed out, not sent a
    // bad request: 408, with the socket error's own text.
    const std::string text = why == shell::LocalTimeout::stalled ? platform::os_error_text(EAGAIN)
                                                                 : std::string(kPhoneDeadlineText);
    return serialize_phone_response(phone_failure("408 Request Timeout", text));
  }

  bool has_head() const override { return reader_.has_head(); }

 private:
  // The answer once the reader has settled the request; nullopt while it
  // needs more bytes.
  std::optional<std::string> settled() {
    switch (reader_.state()) {
      case PhoneRequestReader::State::need_head:
      case PhoneRequestReader::State::need_body:
        return std::nullopt;
      case PhoneRequestReader::State::head_too_large:
        return serialize_phone_response(phone_failure("400 Bad Request", "request headers too large"));
      case PhoneRequestReader::State::body_too_large:
        return serialize_phone_response(phone_failure("413 Payload Too Large", "request body too large"));
      case PhoneRequestReader::State::bad_request:
        return serialize_phone_response(phone_failure("400 Bad Request", reader_.error()));
      case PhoneRequestReader::State::complete:
        break;
    }
    return serialize_phone_response(state_.answer(reader_.take_request()));
  }

  PhoneServer::State& state_;
  PhoneSeat seat_;
  PhoneRequestReader reader_;
  bool head_judged_ = false;
};

PhonePairing* phone_pairing_of(const shell::AppHandle& app) {
  if (PhonePairing* pairing = app.try_state<PhonePairing>()) return pairing;
  (void)app.manage(std::make_unique<PhonePairing>());
  return app.try_state<PhonePairing>();
}

// The pairing commands then answer why instead of an address where no
// server of ours listens (another program may).
void record_phone_failure(const shell::AppHandle& app, const std::string& why) {
  if (PhonePairing* pairing = phone_pairing_of(app)) {
    std::lock_guard lock(pairing->mutex);
    pairing->failure = std::string(kPhoneServerDownPrefix) + why;
    pairing->port = 0;
  }
}

}  // namespace

shell::LocalAdmission PhoneServer::State::admit(const shell::LocalPeer& peer) {
  const bool paired = is_paired_address(peer.ipv4);
  if (!admits(peer.ipv4, paired)) return {nullptr, too_many_connections()};
  return {std::make_unique<PhoneExchange>(*this, take_seat(peer.ipv4, paired)), {}};
}

PhoneServer::PhoneServer(std::shared_ptr<State> state) : state_(std::move(state)) {}
PhoneServer::~PhoneServer() { stop(); }
std::uint16_t PhoneServer::port() const { return state_->port; }
std::string PhoneServer::pairing_key() const { return state_->options.pairing_key; }
void PhoneServer::stop() {
  if (state_->server) state_->server->stop();
}

std::unique_ptr<PhoneServer> start_phone_upload_server(shell::AppHandle app, PhoneServerOptions options) {
  if (options.pairing_key.empty()) options.pairing_key = app.random().hex(16);
  auto state = std::make_shared<PhoneServer::State>(app, std::move(options));
  auto& opts = state->options;

  platform::UniqueFd listener;
  std::string bind_failures;
  for (const std::uint16_t port : opts.ports) {
    // A restarted application takes its port back while connections of the
    // previous run linger in TIME_WAIT; pairing addresses stay valid.
    auto bound = shell::listen_tcp(opts.bind_address, port, /*reuse_address=*/true);
    if (bound) {
      // Port 0 in the list lets the system choose; publish the one it chose.
      state->port = shell::bound_port(bound->get()).value_or(0);
      listener = std::move(*bound);
      break;
    }
    state->write_log("mobile server bind " + opts.bind_address + ":" + std::to_string(port) + " failed: " + bound.error());
    if (!bind_failures.empty()) bind_failures += "；";
    bind_failures += std::to_string(port) + "（" + bound.error() + "）";
  }
  if (!listener) {
    state->write_log("mobile server failed: no available port");
    record_phone_failure(app, "没有可用的端口：" + bind_failures);
    return std::unique_ptr<PhoneServer>(new PhoneServer(std::move(state)));
  }

  shell::LocalServerOptions serving;
  serving.max_connections = opts.max_connections;
  serving.full_answer = too_many_connections();
  serving.io_timeout = opts.io_timeout;
  serving.head_deadline = opts.head_deadline;
  serving.request_deadline = opts.request_deadline;
  serving.read_unit = kPhoneReadChunk;
  PhoneServer::State* raw = state.get();
  serving.accept_failed = [raw](const std::string& error) { raw->write_log("mobile server accept error: " + error); };
  auto server = shell::LocalServer::start(app.process_tree(), std::move(listener), std::move(serving),
                                          [raw](const shell::LocalPeer& peer) { return raw->admit(peer); });
  if (!server) {
    state->write_log("mobile server failed: " + server.error());
    record_phone_failure(app, server.error());
    state->port = 0;
    return std::unique_ptr<PhoneServer>(new PhoneServer(std::move(state)));
  }
  state->server = std::move(*server);

  if (PhonePairing* pairing = phone_pairing_of(app)) {
    std::lock_guard lock(pairing->mutex);
    pairing->key = opts.pairing_key;
    pairing->failure.clear();
    pairing->port = state->port;
  }
  const auto address = network_environment(app).local_address();
  (void)app.emit("mobile-server-ready",
                 core::Json(address ? phone_pairing_url(*address, state->port, opts.pairing_key) : std::string()));
  state->write_log("mobile server listening on " + opts.bind_address + ":" + std::to_string(state->port));
  return std::unique_ptr<PhoneServer>(new PhoneServer(std::move(state)));
}

}  // namespace velmora::net
