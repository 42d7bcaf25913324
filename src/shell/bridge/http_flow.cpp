// The HTTP flow of one connection: a request's head through the guard, its
// body read straight into the call's bytes, its call handed to the host (its
// arguments parsed aside when large), a page served, an events socket opened.
#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <iterator>
#include <string>

#include "context/frontend_request.hpp"
#include "core/text.hpp"
#include "shell/bridge/answers_after_dispatch.hpp"
#include "shell/bridge/event_socket.hpp"
#include "shell/bridge/http_connection.hpp"
#include "shell/bridge/out_of_descriptors.hpp"
#include "shell/bridge/page_scripts.hpp"

namespace velmora::shell::bridge {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// The first read of a request waits for whatever the peer has sent.
constexpr std::size_t kFirstReadBytes = 4096;
// A chunked body goes through Beast, which reads into the free room of the
// buffer (at least 512 bytes, at most 64 KiB a read): room for the largest
// read saves a socket read and handler per few hundred bytes.
constexpr std::size_t kChunkedReadRoom = 64 * 1024;
// A JSON body this long or longer is parsed off the io thread, whose other
// connections would wait for the parse (about a millisecond a quarter
// megabyte): work whose cost grows with a request's size is not done where
// other callers are served.
constexpr std::size_t kParsedAsideBytes = 256 * 1024;

// The fields the bridge itself reads, each the first of its name (as a
// lookup by name finds it), taken in one pass over the head.
struct HeadFields {
  std::optional<std::string_view> host, origin, cookie, token_header, fetch_site, content_type;
};

HeadFields head_fields(const Request& request) {
  HeadFields out;
  const auto keep_first = [](std::optional<std::string_view>& slot, const auto& field) {
    if (!slot) slot = std::string_view(field.value().data(), field.value().size());
  };
  for (const auto& field : request) {
    switch (field.name()) {
      case http::field::host: keep_first(out.host, field); break;
      case http::field::origin: keep_first(out.origin, field); break;
      case http::field::cookie: keep_first(out.cookie, field); break;
      case http::field::sec_fetch_site: keep_first(out.fetch_site, field); break;
      case http::field::content_type: keep_first(out.content_type, field); break;
      case http::field::unknown:
        if (core::equals_ignore_ascii_case(std::string_view(field.name_string().data(), field.name_string().size()),
                                           "Velmora-Token"))
          keep_first(out.token_header, field);
        break;
      default: break;
    }
  }
  return out;
}

bool is_parse_error(const beast::error_code& error) {
  return error.category() == beast::error_code(http::error::bad_target).category();
}

}  // namespace

HttpSession::HttpSession(asio::ip::tcp::socket socket, ServerContext& server, SessionLength length)
    : server_(server), stream_(std::move(socket)), one_request_(length == SessionLength::one_request) {
  // Reads and writes are tried at once (read_request, send) before they
  // wait; asynchronous operations are not affected.
  beast::error_code ignored;
  stream_.socket().non_blocking(true, ignored);
}

void HttpSession::start() {
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->step([&] { self->read_request(); }); });
}

void HttpSession::refuse_busy() {
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
    self->step([&] { self->refuse(http::status::service_unavailable, "Too many connections"); });
  });
}

void HttpSession::evict() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] { self->end(); });
}

// A browser keeps idle connections open for reuse: the wait for a
// request's first byte is long. Once it has begun, its head must arrive
// within the short head deadline, so half-sent heads free their place.
void HttpSession::read_request() {
  server_.spare_memory->restore();
  answer_begun_ = false;
  // The last request's fields go back to the arena first, leaving it empty.
  parser_.reset();
  parser_.emplace(std::piecewise_construct, std::make_tuple(), std::make_tuple(HeadAllocator<char>(head_arena_)));
  request_complete_ = false;
  // Only the answer to a page load that showed the token sets the cookie.
  set_cookie_ = false;
  parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(server_.options.max_head_bytes, UINT32_MAX)));
  parser_->body_limit(server_.options.max_body_bytes);
  if (buffer_.size() > 0) return read_head();
  watch_idle();
  // Straight on the socket: the stream's deadline is not used here, and its
  // wrapper would hand the completion through one more handler. The reactor
  // tries the read once before it waits, so a request that has already
  // arrived is taken with no wait (a read of our own first would only add
  // a system call to every wait).
  stream_.expires_never();
  stream_.socket().async_read_some(buffer_.prepare(kFirstReadBytes),
                                   [self = shared_from_this()](beast::error_code error, std::size_t got) {
                                     self->idle_ = false;
                                     if (error) return self->end();
                                     self->buffer_.commit(got);
                                     self->step([&] { self->read_head(); });
                                   });
}

// The wait for a request's first byte has a deadline that moves with every
// wait. Re-arming a timer per request would cost system calls and a
// cancelled handler each time; instead one timer stays armed and, when it
// fires, closes the connection if it is still waiting past its deadline,
// or waits again for the deadline that has moved on. A session's waits all
// have the same length, so the deadline never moves back.
void HttpSession::watch_idle() {
  idle_ = true;
  idle_deadline_ =
      std::chrono::steady_clock::now() + (one_request_ ? server_.options.head_timeout : server_.options.idle_timeout);
  if (!idle_timer_armed_) arm_idle_timer();
}

void HttpSession::arm_idle_timer() {
  idle_timer_armed_ = true;
  idle_timer_.expires_at(idle_deadline_);
  idle_timer_.async_wait([self = shared_from_this()](beast::error_code error) {
    self->idle_timer_armed_ = false;
    if (error || self->ended_ || !self->idle_) return;
    if (std::chrono::steady_clock::now() >= self->idle_deadline_) return self->end();
    self->arm_idle_timer();
  });
}

void HttpSession::read_head() {
  // A head that has already arrived whole is parsed here, with no read
  // operation and no completion handler; a partial one is read on below.
  if (buffer_.size() > 0) {
    beast::error_code error;
    buffer_.consume(parser_->put(buffer_.data(), error));
    if (!error && parser_->is_header_done()) return on_header(error, 0);
    if (error && error != http::error::need_more) return on_header(error, 0);
  }
  stream_.expires_after(server_.options.head_timeout);
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code error, std::size_t got) {
                            self->step([&] { self->on_header(error, got); });
                          });
}

void HttpSession::on_header(beast::error_code error, std::size_t) {
  if (error == http::error::header_limit)
    return refuse(http::status::request_header_fields_too_large, "Request head too large");
  // A declared Content-Length over the limit is caught with the head.
  if (error == http::error::body_limit) return refuse(http::status::payload_too_large, "Request body too large");
  if (error && error != http::error::end_of_stream && is_parse_error(error))
    return refuse(http::status::bad_request, "Bad request");
  if (error) return end();

  const Request& request = parser_->get();
  version_ = request.version();
  keep_alive_ = request.keep_alive() && !one_request_;
  request_complete_ = parser_->is_done();
  target_ = parse_bridge_target(std::string_view(request.target().data(), request.target().size()));
  const HeadFields fields = head_fields(request);
  json_body_ = is_json_media_type(fields.content_type.value_or(""));

  const GuardVerdict verdict = server_.guard.check({
      .host = fields.host,
      .origin = fields.origin,
      .query_token = target_.token,
      .cookie = fields.cookie,
      .token_header = fields.token_header,
      .fetch_site = fields.fetch_site,
  });
  if (!verdict.admitted) return refuse(http::status::forbidden, verdict.refusal);
  set_cookie_ = verdict.set_cookie;
  if (!proven_) server_.registry->mark_proven(this);
  proven_ = true;

  switch (target_.kind) {
    case BridgeTarget::Kind::Invoke:
      if (request.method() != http::verb::post) return refuse(http::status::method_not_allowed, "Calls use POST");
      if (json_body_) {
        // A JSON document takes many times its size once parsed.
        const std::uint64_t limit = server_.options.max_json_body_bytes;
        if (parser_->content_length().value_or(0) > limit)
          return refuse(http::status::payload_too_large, "JSON body too large");
        parser_->body_limit(limit);
      }
      if (!take_body_share()) return refuse(http::status::service_unavailable, kBudgetBusyText);
      return read_body();
    case BridgeTarget::Kind::Events:
      return open_event_socket();
    case BridgeTarget::Kind::UnknownReserved:
      return refuse(http::status::not_found, "Not found");
    case BridgeTarget::Kind::Page:
      if (request.method() != http::verb::get) return refuse(http::status::method_not_allowed, "Pages use GET");
      return serve_page();
  }
}

// The body's memory is counted before a byte of it is read: its announced
// length, or for a chunked body the most it may grow to.
bool HttpSession::take_body_share() {
  std::uint64_t bytes = 0;
  if (!parser_->is_done()) bytes = parser_->content_length().value_or(body_limit());
  auto share = server_.budget->take(bytes, call_size(bytes));
  if (!share) return false;
  body_share_ = std::move(*share);
  return true;
}

std::uint64_t HttpSession::body_limit() const {
  return json_body_ ? server_.options.max_json_body_bytes
             : server_.options.max_body_bytes;
}

void HttpSession::read_body() {
  // The head deadline does not apply to the body, which may be large.
  stream_.expires_after(server_.options.idle_timeout);
  if (parser_->is_done()) return dispatch_call(RawBody());
  if (const auto length = parser_->content_length()) return read_sized_body(*length);
  buffer_.reserve(buffer_.size() + kChunkedReadRoom);
  http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, std::size_t got) {
    self->step([&] { self->on_chunked_body(error, got); });
  });
}

// The announced length is within the limits (the parser checked it with
// the head), so the body is given its full size at once and the socket
// reads straight into it, as much as each read brings: no copy through the
// parser's buffer and no growing string.
void HttpSession::read_sized_body(std::uint64_t length) {
  // Not zeroed: the reads below fill it. Memory the system cannot give
  // now is a busy answer, never a connection left waiting.
  try {
    body_ = RawBody(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    return refuse(http::status::service_unavailable, kBudgetBusyText);
  }
  // What came with the head is already here; past the body it belongs to the next request.
  body_read_ = std::min<std::size_t>(buffer_.size(), body_.size());
  asio::buffer_copy(asio::buffer(body_.data(), body_read_), buffer_.data());
  buffer_.consume(body_read_);
  read_body_rest();
}

void HttpSession::read_body_rest() {
  if (body_read_ == body_.size()) {
    request_complete_ = true;
    return dispatch_call(std::move(body_));
  }
  stream_.async_read_some(asio::buffer(body_.data() + body_read_, body_.size() - body_read_),
                          [self = shared_from_this()](beast::error_code error, std::size_t got) {
                            if (error) return self->end();
                            self->body_read_ += got;
                            self->step([&] { self->read_body_rest(); });
                          });
}

void HttpSession::on_chunked_body(beast::error_code error, std::size_t) {
  if (error == http::error::body_limit) return refuse(http::status::payload_too_large, "Request body too large");
  if (error && is_parse_error(error)) return refuse(http::status::bad_request, "Bad request");
  if (error) return end();
  request_complete_ = true;
  dispatch_call(std::move(parser_->get().body()));
}

// A call whose arguments or record the system has no memory for is
// answered busy: until the command has it, nothing else would answer.
// Once bytes of an answer may have gone out, the step ends the connection.
void HttpSession::dispatch_call(RawBody body) {
  call_dispatched_ = false;
  try {
    dispatch_call_now(std::move(body));
  } catch (const std::bad_alloc&) {
    if (call_dispatched_) return;
    if (answer_begun_) throw;
    reply_text(http::status::service_unavailable, kBudgetBusyText, true);
  }
}

void HttpSession::dispatch_call_now(RawBody body) {
  // Whatever happens below, this request's share ends with it or goes
  // along with the call.
  BodyBudget::Share body_memory = std::move(body_share_);
  Request& request = parser_->get();
  if (!target_.window || target_.window->empty()) return send_json(http::status::bad_request, "missing window label");
  if (target_.command.empty()) return send_json(http::status::not_found, "missing command name");

  Headers headers;
  headers.reserve(static_cast<std::size_t>(std::distance(request.begin(), request.end())));
  for (const auto& field : request) {
    std::string name = core::ascii_lower(std::string_view(field.name_string().data(), field.name_string().size()));
    if (header_reaches_commands(name)) headers.emplace_back(std::move(name), std::string(field.value()));
  }
  IncomingCall call{
      .command = target_.command,
      // Every page we serve is our own front end, so the call is local;
      // a page names its window, which is also the label of its view.
      .webview = {.label = *target_.window, .window_label = *target_.window, .origin = context::CallOrigin::local()},
      .payload = core::Json(),
      .headers = std::move(headers),
      .answer = nullptr,
      // The connection waits for this answer anyway; the io thread's other
      // connections wait while an inline command runs here.
      .may_run_on_caller = true,
  };

  body_memory.shrink_to(body.size());
  if (!json_body_) {
    call.payload = std::move(body);
    return hand_to_host(std::move(call), std::move(body_memory));
  }
  if (body.empty()) {
    call.payload = core::Json::object();
    return hand_to_host(std::move(call), {});
  }
  if (body.size() >= kParsedAsideBytes) return parse_aside(std::move(call), std::move(body), std::move(body_memory));
  BodyBudget::Share memory;
  auto arguments = parse_call_arguments(*server_.budget, server_.options.max_json_value_bytes, body, memory);
  // The text is spent either way.
  body = RawBody();
  body_memory = {};
  dispatch_parsed(std::move(call), std::move(arguments), std::move(memory));
}

// The body's text goes to the host's blocking work with its share of the
// budget; the parsed arguments come back to this connection's io thread,
// which dispatches the call as any other. Nothing of the session is touched
// there: the job holds the registry, the budget and the session's weak
// handle only, so a connection that ended meanwhile drops the call. The
// connection waits for the job with no deadline, so a job that fails (the
// system has no memory for the parse or for handing its result on) still
// sends it the busy answer.
void HttpSession::parse_aside(IncomingCall call, RawBody body, BodyBudget::Share body_memory) {
  stream_.expires_never();
  server_.host.run_aside([budget = server_.budget, most = server_.options.max_json_value_bytes,
                          registry = server_.registry, spare = server_.spare_memory, session = weak_from_this(),
                          call = std::move(call), body = std::move(body),
                          body_memory = std::move(body_memory)]() mutable {
    try {
      BodyBudget::Share memory;
      auto arguments = parse_call_arguments(*budget, most, body, memory);
      body = RawBody();
      body_memory = {};
      registry->post(session, [call = std::move(call), arguments = std::move(arguments),
                               memory = std::move(memory)](HttpSession& connection) mutable {
        if (connection.ended_) return;
        connection.step([&] {
          connection.call_dispatched_ = false;
          try {
            connection.dispatch_parsed(std::move(call), std::move(arguments), std::move(memory));
          } catch (const std::bad_alloc&) {
            if (connection.call_dispatched_ || connection.answer_begun_) throw;
            connection.reply_text(http::status::service_unavailable, kBudgetBusyText, true);
          }
        });
      });
    } catch (const std::exception&) {
      // Nothing was handed on (a post that fails queues nothing).
      body = RawBody();
      body_memory = {};
      spare->release();
      try {
        registry->post(session, [](HttpSession& connection) {
          if (!connection.ended_) connection.recover_from_failed_step();
        });
      } catch (const std::exception&) {
        // Not even that could be handed on.
      }
    }
  });
  // From here the job answers (or drops the call with the connection).
  call_dispatched_ = true;
}

void HttpSession::dispatch_parsed(IncomingCall&& call, std::expected<core::Json, ArgumentsRefusal> arguments,
                                  BodyBudget::Share memory) {
  if (!arguments) return refuse_arguments(arguments.error());
  call.payload = std::move(*arguments);
  hand_to_host(std::move(call), std::move(memory));
}

void HttpSession::hand_to_host(IncomingCall&& call, BodyBudget::Share memory) {
  auto pending = std::make_shared<PendingAnswer>(server_.registry, weak_from_this(), std::move(memory));
  call.answer = [pending](bool ok, core::Json value) { pending->deliver(ok, std::move(value)); };
  // The answer may take as long as the command does.
  stream_.expires_never();
  call_dispatched_ = true;
  std::optional<AnswersAfterDispatch::Answer> own;
  {
    AnswersAfterDispatch answers_meanwhile(weak_from_this());
    try {
      server_.host.dispatch(std::move(call));
    } catch (const std::exception& failure) {
      pending->deliver(false, core::Json(std::string("the call failed: ") + failure.what()));
    }
    own = answers_meanwhile.take_own();
  }
  // Answered while it was dispatched (the call ran here, on the loop's
  // role, now given back): written at once and the next request read, as
  // other connections' answers wait only for the hand-overs above. Queued
  // behind this thread's other ready handlers, each of which may run a
  // command, such an answer made the slowest calls' tail.
  if (own && !ended_) {
    // The answer is in hand, no longer the host's to give.
    call_dispatched_ = false;
    CallAnswer answer = call_answer(own->ok, own->value);
    send(answer.fields, std::move(answer.body), false);
  }
}

void HttpSession::serve_page() {
  auto asset = context::resolve_frontend_request(server_.host.frontend_assets(), target_.path);
  if (!asset) return refuse(http::status::not_found, asset.error());
  const std::string_view file(reinterpret_cast<const char*>(asset->body.data()), asset->body.size());
  std::string body = asset->content_type.starts_with("text/html")
                         ? inject_page_scripts(file, server_.host.page_scripts())
                         : std::string(file);
  send({http::status::ok, asset->content_type, /*page=*/true}, std::move(body), false);
}

void HttpSession::open_event_socket() {
  Request& request = parser_->get();
  if (!beast::websocket::is_upgrade(request)) return refuse(http::status::bad_request, "Expected a WebSocket upgrade");
  if (!target_.window || target_.window->empty()) return refuse(http::status::bad_request, "Missing window label");
  // An events socket stays open for the page's life: not on the spare.
  if (one_request_) return refuse(http::status::service_unavailable, kOutOfDescriptorsText);
  // The stream moves to the event socket; this session is over.
  ended_ = true;
  idle_timer_.cancel();
  server_.registry->remove(this);
  stream_.expires_never();
  // The upgrade request has no body; the socket takes a copy of its head,
  // whose fields here live in this session's arena.
  http::request<http::string_body> upgrade(request.method(), request.target(), request.version());
  for (const auto& field : request) upgrade.insert(field.name_string(), field.value());
  start_event_socket(std::move(stream_), server_, *target_.window, std::move(upgrade));
}

}  // namespace velmora::shell::bridge
