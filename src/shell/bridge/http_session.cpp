#include "shell/bridge/http_session.hpp"
#include "shell/bridge/page_scripts.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/vector_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "context/frontend_request.hpp"
#include "core/bytes.hpp"
#include "core/json/raw_bytes.hpp"
#include "core/json/write.hpp"
#include "core/text.hpp"
#include "platform/allocator_arenas.hpp"
#include "shell/bridge/body_budget.hpp"
#include "shell/bridge/bridge_target.hpp"
#include "shell/bridge/call_payload.hpp"
#include "shell/bridge/event_socket.hpp"
#include "shell/bridge/out_of_descriptors.hpp"
#include "shell/command_call.hpp"
#include "shell/event_loop.hpp"

namespace velmora::shell::bridge {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// After refusing a request whose body we did not read, how long we keep
// reading (and dropping) what the client still sends before closing.
constexpr auto kLingerTimeout = std::chrono::seconds(5);
// The first read of a request waits for whatever the peer has sent.
constexpr std::size_t kFirstReadBytes = 4096;
// A chunked body goes through Beast, which reads into the free room of the
// buffer (at least 512 bytes, at most 64 KiB a read): room for the largest
// read saves a socket read and handler per few hundred bytes.
constexpr std::size_t kChunkedReadRoom = 64 * 1024;
// A JSON body first asks the budget for this much per byte (most documents
// parse into a few times their size); a parse that needs more asks for all
// that a call may take.
constexpr std::uint64_t kParseAllowancePerByte = 16;
constexpr std::uint64_t kParseAllowanceBase = 64 * 1024;
// Answers written at once that may follow one another on the stack.
constexpr int kMaxWrittenDepth = 8;
// Answers up to this long, given by a worker, are written by that thread
// (HttpSession::write_answer); writing their text takes it a few microseconds.
constexpr std::size_t kWrittenWhereAnsweredBytes = 16 * 1024;
constexpr std::string_view kBudgetBusyText = "Too many large calls at once; try again in a moment";

// The parser's own body holds only chunked bodies: a body of announced size
// is read straight into the call's bytes (HttpSession::read_sized_body).
using ChunkedBody = http::vector_body<std::uint8_t, RawBody::allocator_type>;
using Request = http::request<ChunkedBody>;

// What tells one answer's head from another's.
struct AnswerFields {
  http::status status;
  std::string_view content_type;
  bool page = false;  // pages also carry Referrer-Policy
};

// The head of an answer, written straight into one string: the same bytes
// Beast's serializer would write for a response given these fields in this
// order, without building a field list for every answer.
std::string answer_head(const AnswerFields& fields, unsigned version, bool close, const std::string* set_cookie,
                        std::size_t length) {
  const beast::string_view reason = http::obsolete_reason(fields.status);
  std::string head;
  head.reserve(256 + (set_cookie ? set_cookie->size() : 0));
  head += "HTTP/";
  head += static_cast<char>('0' + version / 10);
  head += '.';
  head += static_cast<char>('0' + version % 10);
  head += ' ';
  head += std::to_string(static_cast<unsigned>(fields.status));
  head += ' ';
  head.append(reason.data(), reason.size());
  head += "\r\nContent-Type: ";
  head += fields.content_type;
  if (fields.page) head += "\r\nReferrer-Policy: no-referrer";
  // HTTP/1.1 keeps a connection unless told otherwise; HTTP/1.0 closes it.
  if (version >= 11 && close) head += "\r\nConnection: close";
  if (version < 11 && !close) head += "\r\nConnection: keep-alive";
  // No other page may frame ours: a frame would carry the cookie.
  head += "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff"
          "\r\nContent-Security-Policy: frame-ancestors 'none'\r\nX-Frame-Options: DENY";
  if (set_cookie) {
    head += "\r\nSet-Cookie: ";
    head += *set_cookie;
  }
  head += "\r\nContent-Length: ";
  head += std::to_string(length);
  head += "\r\n\r\n";
  return head;
}

// A call's answer: the fields of its head, and its body.
struct CallAnswer {
  AnswerFields fields;
  std::string body;
};

// A large answer's tree and text are freed once it is written: the
// allocator is told, so that their memory goes back to the system.
CallAnswer call_answer(bool ok, const core::Json& value) {
  CallAnswer answer;
  if (const auto* bytes = ok ? core::raw_bytes_of(value) : nullptr) {
    answer = {{http::status::ok, "application/octet-stream"}, std::string(bytes->begin(), bytes->end())};
  } else {
    const bool no_memory = !ok && value.is_string() && value.get_ref<const std::string&>() == kNoMemoryForCallText;
    const http::status status = ok ? http::status::ok : no_memory ? http::status::service_unavailable : http::status::bad_request;
    answer = {{status, "application/json"}, json_text(value)};
  }
  platform::give_back_memory_after(answer.body.size());
  return answer;
}

bool written_where_answered(bool ok, const core::Json& value) {
  if (const auto* bytes = ok ? core::raw_bytes_of(value) : nullptr) return bytes->size() <= kWrittenWhereAnsweredBytes;
  return core::json_text_at_most(value, kWrittenWhereAnsweredBytes);
}

// An answer's bytes on their way out, and whether the connection closes
// after them.
struct Outgoing {
  std::string head;
  std::string body;
  std::size_t written = 0;  // of head, then body
  bool close = false;
  std::array<asio::const_buffer, 2> rest() const {
    const std::size_t of_head = std::min(written, head.size());
    return {asio::buffer(head) + of_head, asio::buffer(body) + (written - of_head)};
  }
};

std::optional<std::string_view> field_of(const Request& request, http::field name) {
  auto found = request.find(name);
  if (found == request.end()) return std::nullopt;
  return std::string_view(found->value().data(), found->value().size());
}

std::optional<std::string_view> field_of(const Request& request, std::string_view name) {
  auto found = request.find(beast::string_view(name.data(), name.size()));
  if (found == request.end()) return std::nullopt;
  return std::string_view(found->value().data(), found->value().size());
}

bool is_parse_error(const beast::error_code& error) {
  return error.category() == beast::error_code(http::error::bad_target).category();
}

class HttpSession;

// The io context an io thread of the bridge runs (run_io_thread); null on
// every other thread.
thread_local asio::io_context* this_thread_io = nullptr;

// Answers given while an io thread dispatches a call: handed to their
// connections once the dispatch returns. An io thread holding the loop's
// role runs other connections' calls too (EventLoop::run_here_or_post), and
// the hand-over wakes the io thread of such a connection: a woken thread
// that took this one's processor would hold up every inline call waiting
// for the role meanwhile. The short answer of the dispatching connection's
// own call is kept apart (`own`): that connection writes it itself once the
// dispatch returns, before this thread runs its next ready handler.
class AnswersAfterDispatch {
 public:
  struct Answer {
    bool ok;
    core::Json value;
  };

  // `dispatching`: the connection whose call is being dispatched.
  explicit AnswersAfterDispatch(std::weak_ptr<const void> dispatching)
      : outer_(std::exchange(current_, this)), dispatching_(std::move(dispatching)) {}
  ~AnswersAfterDispatch() {
    current_ = outer_;
    for (auto& next : waiting_) {
      try {
        next();
      } catch (const std::exception&) {
        // Out of memory for a hand-over: that page's call ends unanswered.
      }
    }
  }
  AnswersAfterDispatch(const AnswersAfterDispatch&) = delete;
  AnswersAfterDispatch& operator=(const AnswersAfterDispatch&) = delete;

  // The innermost dispatch on the calling thread, or null.
  static AnswersAfterDispatch* current() { return current_; }
  void add(std::function<void()> hand_over) { waiting_.push_back(std::move(hand_over)); }

  // By owner, so a connection gone since its call began never matches one
  // made later at its address.
  template <class C>
  bool dispatches(const std::weak_ptr<C>& connection) const {
    return !connection.owner_before(dispatching_) && !dispatching_.owner_before(connection);
  }
  // The dispatching connection's answer, given once (its sink answers once).
  void keep_own(bool ok, core::Json value) { own_.emplace(Answer{ok, std::move(value)}); }
  std::optional<Answer> take_own() { return std::exchange(own_, std::nullopt); }

 private:
  static thread_local AnswersAfterDispatch* current_;
  AnswersAfterDispatch* const outer_;
  const std::weak_ptr<const void> dispatching_;
  std::vector<std::function<void()>> waiting_;
  std::optional<Answer> own_;
};

thread_local AnswersAfterDispatch* AnswersAfterDispatch::current_ = nullptr;

// The answer of one call. Whoever holds the sink answers once; if every copy
// of the sink is dropped unanswered, the page still gets a rejection rather
// than a request that never ends.
class PendingAnswer {
 public:
  // Made on the connection's own io thread, when the call is dispatched.
  PendingAnswer(std::shared_ptr<ConnectionRegistry> registry, std::weak_ptr<HttpSession> session,
                BodyBudget::Share memory)
      : registry_(std::move(registry)), session_(std::move(session)), owner_(this_thread_io), memory_(std::move(memory)) {}
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  ~PendingAnswer() { deliver(false, core::Json("the call ended without an answer")); }

  void deliver(bool ok, core::Json value);

 private:
  static void write_here(const std::shared_ptr<ConnectionRegistry>& registry, const std::weak_ptr<HttpSession>& session,
                         bool ok, const core::Json& value);

  std::shared_ptr<ConnectionRegistry> registry_;
  std::weak_ptr<HttpSession> session_;
  // The io context of the connection's io thread.
  asio::io_context* const owner_;
  // The call's body or parsed arguments, counted until the call is answered.
  BodyBudget::Share memory_;
  std::atomic<bool> delivered_ = false;
};

class HttpSession final : public Connection, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(asio::ip::tcp::socket socket, ServerContext& server, SessionLength length)
      : server_(server), stream_(std::move(socket)), one_request_(length == SessionLength::one_request) {
    // Reads and writes are tried at once (read_request, send) before they
    // wait; asynchronous operations are not affected.
    beast::error_code ignored;
    stream_.socket().non_blocking(true, ignored);
  }

  asio::any_io_executor executor() { return stream_.get_executor(); }
  void release_host() override {}

  void start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->step([&] { self->read_request(); }); });
  }

  // Full of pages: say so rather than close without a word.
  void refuse_busy() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      self->step([&] { self->refuse(http::status::service_unavailable, "Too many connections"); });
    });
  }

  void evict() override {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->end(); });
  }

  // On the connection's io thread, once per call.
  void answer_call(bool ok, const core::Json& value) {
    if (ended_) return;
    step([&] {
      CallAnswer answer = call_answer(ok, value);
      send(answer.fields, std::move(answer.body), false);
    });
  }

  // What the io thread does after write_answer: the next request, the rest
  // of the answer, or the end.
  struct AfterWrite {
    Outgoing out;
    beast::error_code error;
    void operator()(HttpSession& session) {
      if (!session.ended_) session.step([&] { session.go_on(std::move(out), error, /*on_stack=*/false); });
    }
  };

  // Writes a call's answer from the thread that answers it, so the page
  // has it without waiting for the io thread to wake. Runs under the
  // registry's lock while the call awaits its answer: the io thread then
  // neither reads nor writes the socket, and the fields the head is made
  // of were set before the call was dispatched.
  AfterWrite write_answer(CallAnswer answer) {
    Outgoing out = compose(answer.fields, std::move(answer.body), false);
    answer_begun_ = true;
    std::lock_guard lock(socket_mutex_);
    if (socket_closed_) return {std::move(out), asio::error::operation_aborted};
    const beast::error_code error = write_at_once(out);
    return {std::move(out), error};
  }

 private:
  // Runs one step of the connection's work on its io thread. A step that
  // fails (memory the system cannot give for a buffer, a handler or an
  // answer) must not leave the connection waiting for nothing, with the
  // page waiting for an answer that never comes: a request not answered yet
  // gets the busy answer, and the connection closes after it; when that
  // fails too, or an answer was already on its way, the connection ends.
  template <class Step>
  void step(Step&& run) {
    try {
      run();
    } catch (const std::exception&) {
      server_.spare_memory->release();
      try {
        if (!ended_ && !answer_begun_) return reply_text(http::status::service_unavailable, kBudgetBusyText, true);
        if (!ended_ && lingering_) return drain();
      } catch (const std::exception&) {
        // Not even the busy answer or the next read could be made.
      }
      end();
    }
  }

  // A browser keeps idle connections open for reuse: the wait for a
  // request's first byte is long. Once it has begun, its head must arrive
  // within the short head deadline, so half-sent heads free their place.
  void read_request() {
    server_.spare_memory->restore();
    answer_begun_ = false;
    parser_.emplace();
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
    stream_.socket().async_read_some(buffer_.prepare(kFirstReadBytes), [self = shared_from_this()](beast::error_code error, std::size_t got) {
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
  void watch_idle() {
    idle_ = true;
    idle_deadline_ = std::chrono::steady_clock::now() + (one_request_ ? server_.options.head_timeout : server_.options.idle_timeout);
    if (!idle_timer_armed_) arm_idle_timer();
  }

  void arm_idle_timer() {
    idle_timer_armed_ = true;
    idle_timer_.expires_at(idle_deadline_);
    idle_timer_.async_wait([self = shared_from_this()](beast::error_code error) {
      self->idle_timer_armed_ = false;
      if (error || self->ended_ || !self->idle_) return;
      if (std::chrono::steady_clock::now() >= self->idle_deadline_) return self->end();
      self->arm_idle_timer();
    });
  }

  void read_head() {
    // A head that has already arrived whole is parsed here, with no read
    // operation and no completion handler; a partial one is read on below.
    if (buffer_.size() > 0) {
      beast::error_code error;
      buffer_.consume(parser_->put(buffer_.data(), error));
      if (!error && parser_->is_header_done()) return on_header(error, 0);
      if (error && error != http::error::need_more) return on_header(error, 0);
    }
    stream_.expires_after(server_.options.head_timeout);
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, std::size_t got) {
      self->step([&] { self->on_header(error, got); });
    });
  }

  void on_header(beast::error_code error, std::size_t) {
    if (error == http::error::header_limit) return refuse(http::status::request_header_fields_too_large, "Request head too large");
    // A declared Content-Length over the limit is caught with the head.
    if (error == http::error::body_limit) return refuse(http::status::payload_too_large, "Request body too large");
    if (error && error != http::error::end_of_stream && is_parse_error(error)) return refuse(http::status::bad_request, "Bad request");
    if (error) return end();

    const Request& request = parser_->get();
    version_ = request.version();
    keep_alive_ = request.keep_alive() && !one_request_;
    request_complete_ = parser_->is_done();
    target_ = parse_bridge_target(std::string_view(request.target().data(), request.target().size()));

    const GuardVerdict verdict = server_.guard.check({
        .host = field_of(request, http::field::host),
        .origin = field_of(request, http::field::origin),
        .query_token = target_.token,
        .cookie = field_of(request, http::field::cookie),
        .token_header = field_of(request, "Velmora-Token"),
        .fetch_site = field_of(request, "Sec-Fetch-Site"),
    });
    if (!verdict.admitted) return refuse(http::status::forbidden, verdict.refusal);
    set_cookie_ = verdict.set_cookie;
    if (!proven_) server_.registry->mark_proven(this);
    proven_ = true;

    switch (target_.kind) {
      case BridgeTarget::Kind::Invoke:
        if (request.method() != http::verb::post) return refuse(http::status::method_not_allowed, "Calls use POST");
        if (is_json_media_type(field_of(request, http::field::content_type).value_or(""))) {
          // A JSON document takes many times its size once parsed.
          const std::uint64_t limit = server_.options.max_json_body_bytes;
          if (parser_->content_length().value_or(0) > limit) return refuse(http::status::payload_too_large, "JSON body too large");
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
  bool take_body_share() {
    std::uint64_t bytes = 0;
    if (!parser_->is_done()) bytes = parser_->content_length().value_or(body_limit());
    auto share = server_.budget->take(bytes);
    if (!share) return false;
    body_share_ = std::move(*share);
    return true;
  }

  std::uint64_t body_limit() const {
    return is_json_media_type(field_of(parser_->get(), http::field::content_type).value_or(""))
               ? server_.options.max_json_body_bytes
               : server_.options.max_body_bytes;
  }

  void read_body() {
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
  void read_sized_body(std::uint64_t length) {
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

  void read_body_rest() {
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

  void on_chunked_body(beast::error_code error, std::size_t) {
    if (error == http::error::body_limit) return refuse(http::status::payload_too_large, "Request body too large");
    if (error && is_parse_error(error)) return refuse(http::status::bad_request, "Bad request");
    if (error) return end();
    request_complete_ = true;
    dispatch_call(std::move(parser_->get().body()));
  }

  // A call whose arguments or record the system has no memory for is
  // answered busy: until the command has it, nothing else would answer.
  // Once bytes of an answer may have gone out, the step ends the connection.
  void dispatch_call(RawBody body) {
    call_dispatched_ = false;
    try {
      dispatch_call_now(std::move(body));
    } catch (const std::bad_alloc&) {
      if (call_dispatched_) return;
      if (answer_begun_) throw;
      reply_text(http::status::service_unavailable, kBudgetBusyText, true);
    }
  }

  void dispatch_call_now(RawBody body) {
    // Whatever happens below, this request's share ends with it or goes
    // along with the call.
    BodyBudget::Share body_memory = std::move(body_share_);
    Request& request = parser_->get();
    if (!target_.window || target_.window->empty()) return send_json(http::status::bad_request, "missing window label");
    if (target_.command.empty()) return send_json(http::status::not_found, "missing command name");

    const std::string_view content_type = field_of(request, http::field::content_type).value_or("");
    body_memory.shrink_to(body.size());
    BodyBudget::Share memory;
    std::optional<Payload> payload;
    if (!is_json_media_type(content_type)) {
      payload.emplace(std::move(body));
      memory = std::move(body_memory);
    } else if (body.empty()) {
      payload.emplace(core::Json::object());
    } else {
      auto arguments = parse_arguments(body, memory);
      // The text is spent either way.
      body = RawBody();
      body_memory = {};
      if (!arguments) {
        const ArgumentsRefusal& refusal = arguments.error();
        if (refusal.busy) return reply_text(http::status::service_unavailable, kBudgetBusyText, false);
        if (refusal.body.too_large) return reply_text(http::status::payload_too_large, refusal.body.text, false);
        return send_json(http::status::bad_request, refusal.body.text);
      }
      payload.emplace(std::move(*arguments));
    }

    Headers headers;
    headers.reserve(static_cast<std::size_t>(std::distance(request.begin(), request.end())));
    for (const auto& field : request) {
      std::string name = core::ascii_lower(std::string_view(field.name_string().data(), field.name_string().size()));
      if (header_reaches_commands(name)) headers.emplace_back(std::move(name), std::string(field.value()));
    }

    auto pending = std::make_shared<PendingAnswer>(server_.registry, weak_from_this(), std::move(memory));
    IncomingCall call{
        .command = target_.command,
        // Every page we serve is our own front end, so the call is local;
        // a page names its window, which is also the label of its view.
        .webview = {.label = *target_.window, .window_label = *target_.window, .origin = context::CallOrigin::local()},
        .payload = std::move(*payload),
        .headers = std::move(headers),
        .answer = [pending](bool ok, core::Json value) { pending->deliver(ok, std::move(value)); },
        // The connection waits for this answer anyway; the io thread's other
        // connections wait while an inline command runs here.
        .may_run_on_caller = true,
    };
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

  struct ArgumentsRefusal {
    BodyRefusal body;
    bool busy = false;  // the budget, not the call, is short
  };

  // Parses JSON arguments within the memory the budget can give them, which
  // `memory` then holds (shrunk to what the value was counted at).
  std::expected<core::Json, ArgumentsRefusal> parse_arguments(const RawBody& body, BodyBudget::Share& memory) {
    const std::uint64_t most = server_.options.max_json_value_bytes;
    std::uint64_t wanted = std::min(most, body.size() * kParseAllowancePerByte + kParseAllowanceBase);
    while (true) {
      memory = server_.budget->take_up_to(wanted);
      std::size_t counted = 0;
      auto value = json_arguments(core::char_view(body), static_cast<std::size_t>(memory.bytes()), &counted);
      if (value) {
        memory.shrink_to(counted);
        return std::move(*value);
      }
      if (!value.error().too_large || memory.bytes() >= most) return std::unexpected(ArgumentsRefusal{value.error()});
      memory = {};
      if (wanted == most) return std::unexpected(ArgumentsRefusal{value.error(), true});
      wanted = most;
    }
  }

  void serve_page() {
    auto asset = context::resolve_frontend_request(server_.host.frontend_assets(), target_.path);
    if (!asset) return refuse(http::status::not_found, asset.error());
    const std::string_view file(reinterpret_cast<const char*>(asset->body.data()), asset->body.size());
    std::string body = asset->content_type.starts_with("text/html") ? inject_page_scripts(file, server_.host.page_scripts())
                                                                    : std::string(file);
    send({http::status::ok, asset->content_type, /*page=*/true}, std::move(body), false);
  }

  void open_event_socket() {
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
    // The upgrade request has no body; the socket takes its head.
    start_event_socket(std::move(stream_), server_, *target_.window,
                       http::request<http::string_body>(std::move(parser_->release().base())));
  }

  void send_json(http::status status, const core::Json& value) {
    send({status, "application/json"}, json_text(value), false);
  }

  // Refusals leave the rest of the request unread, so they close the connection.
  void refuse(http::status status, std::string_view text) { reply_text(status, text, true); }

  void reply_text(http::status status, std::string_view text, bool close_after) {
    send({status, "text/plain; charset=utf-8"}, std::string(text) + "\n", close_after);
  }

  void send(const AnswerFields& fields, std::string body, bool close_after) {
    Outgoing out = compose(fields, std::move(body), close_after);
    answer_begun_ = true;
    const beast::error_code error = write_at_once(out);
    go_on(std::move(out), error, /*on_stack=*/true);
  }

  Outgoing compose(const AnswerFields& fields, std::string body, bool close_after) const {
    const bool close = close_after || !keep_alive_ || !request_complete_;
    std::optional<std::string> cookie;
    if (set_cookie_) cookie = server_.guard.set_cookie_header();
    std::string head = answer_head(fields, version_, close, cookie ? &*cookie : nullptr, body.size());
    return {std::move(head), std::move(body), 0, close};
  }

  // Most answers fit in the socket's send buffer: written at once, they
  // need no deadline and no completion handler. When the socket takes only
  // part, the error is would_block and `out.written` says how much it took.
  beast::error_code write_at_once(Outgoing& out) {
    beast::error_code error;
    out.written = asio::write(stream_.socket(), out.rest(), error);
    return error;
  }

  // After write_at_once: the next request, or the rest of the answer written
  // asynchronously from where the socket stopped taking it, or the end.
  // `on_stack`: called from the handler that read the request.
  void go_on(Outgoing out, beast::error_code error, bool on_stack) {
    if (!error) return on_stack ? continue_written(out.close) : after_send(out.close);
    if (error != asio::error::would_block && error != asio::error::try_again) return end();
    auto rest = std::make_shared<Outgoing>(std::move(out));
    stream_.expires_after(server_.options.idle_timeout);
    asio::async_write(stream_, rest->rest(), [self = shared_from_this(), rest](beast::error_code failed, std::size_t) {
      if (failed) return self->end();
      self->step([&] { self->after_send(rest->close); });
    });
  }

  // An answer written at once goes on to the next request at once, which
  // may be answered at once too: requests a client pipelined would deepen
  // the stack with each one, so past a few in a row the next one starts
  // from the io context instead.
  void continue_written(bool close) {
    if (written_depth_ >= kMaxWrittenDepth) {
      asio::post(stream_.get_executor(), [self = shared_from_this(), close] { self->step([&] { self->after_send(close); }); });
      return;
    }
    ++written_depth_;
    after_send(close);
    --written_depth_;
  }

  void after_send(bool close) {
    if (!close) return read_request();
    // On the spare descriptor the next waiting connection needs this one
    // back: a request read whole leaves nothing unread to reset the answer,
    // so it closes at once instead of waiting for the peer to go.
    beast::error_code unknown;
    const bool nothing_unread = request_complete_ && buffer_.size() == 0 && stream_.socket().available(unknown) == 0;
    if (one_request_ && nothing_unread && !unknown) return end();
    linger();
  }

  // Closing a socket that still holds unread bytes resets the connection,
  // which can destroy our answer before the client reads it: half-close and
  // drop what the client still sends until it closes its side.
  void linger() {
    lingering_ = true;
    beast::error_code ignored;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTimeout);
    drain();
  }

  void drain() {
    stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) return self->end();
      self->step([&] { self->drain(); });
    });
  }

  void end() {
    if (ended_) return;
    ended_ = true;
    idle_timer_.cancel();
    {
      // An answering thread may be writing to the socket (write_answer).
      std::lock_guard lock(socket_mutex_);
      socket_closed_ = true;
      beast::error_code ignored;
      stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      stream_.close();
    }
    server_.registry->remove(this);
    server_.connection_ended();
  }

  ServerContext& server_;
  beast::tcp_stream stream_;
  // The deadline of the wait for a request (watch_idle).
  asio::steady_timer idle_timer_{stream_.get_executor()};
  std::chrono::steady_clock::time_point idle_deadline_;
  bool idle_ = false;
  bool idle_timer_armed_ = false;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<ChunkedBody>> parser_;
  // The body of the call being read, its share of the budget, and how much
  // of it has arrived.
  RawBody body_;
  BodyBudget::Share body_share_;
  std::size_t body_read_ = 0;
  // The whole request has been read, so the connection can carry the next one.
  bool request_complete_ = false;
  // The request in hand went to the host, which answers it from then on.
  bool call_dispatched_ = false;
  std::array<char, 4096> scratch_{};
  BridgeTarget target_;
  unsigned version_ = 11;
  const bool one_request_;
  bool keep_alive_ = true;
  bool set_cookie_ = false;
  // The registry knows this connection has shown the token.
  bool proven_ = false;
  bool ended_ = false;
  // Bytes of this request's answer may have gone out: a failure from here
  // on ends the connection rather than answer it twice.
  bool answer_begun_ = false;
  // The answer is out and the connection closes once the client has sent all.
  bool lingering_ = false;
  // How many answers written at once are on the stack (continue_written).
  int written_depth_ = 0;
  // Keeps end() from closing the socket while write_answer writes to it.
  std::mutex socket_mutex_;
  bool socket_closed_ = false;  // guarded by socket_mutex_
};

void PendingAnswer::deliver(bool ok, core::Json value) {
  if (delivered_.exchange(true)) return;
  // Given back before the answer can reach the page, which may then at once
  // send a call that needs this memory; the arguments' own memory goes back
  // to the system once the command has let go of them.
  platform::give_back_memory_after(memory_.bytes());
  memory_.shrink_to(0);
  // A short answer is written by the thread that gives it, with a single
  // non-blocking write, so that the page has it without waiting for the
  // connection's io thread to wake; that thread is told afterwards, off the
  // answer's path. So it is when a worker (a thread outside the bridge that
  // runs no loop work) answers, and when an io thread, holding the loop's
  // role, ran the call of a connection of another io thread (written once
  // its dispatch returns and the role is given back; see
  // AnswersAfterDispatch). A long answer is written by the connection's io
  // thread, so that no answering thread spends long on its text; and so is
  // one given as loop work on the loop's own thread, so that the write, a
  // system call that also wakes the reader, is not done while every other
  // inline call waits for that role (written there, with many callers the
  // loop thread spent most of its turns in socket writes). The short answer
  // of the call being dispatched, given during its dispatch, is written by
  // its own connection once the dispatch returns (AnswersAfterDispatch);
  // any other answer to a connection of the same io thread is a queued
  // handler, no wake-up.
  const bool short_answer = written_where_answered(ok, value);
  if (this_thread_io == nullptr && !runs_loop_work() && short_answer) return write_here(registry_, session_, ok, value);
  if (auto* later = AnswersAfterDispatch::current()) {
    if (short_answer && later->dispatches(session_)) {
      later->keep_own(ok, std::move(value));
      return;
    }
    if (short_answer && owner_ != this_thread_io) {
      later->add([registry = registry_, session = session_, ok, value = std::move(value)] {
        write_here(registry, session, ok, value);
      });
      return;
    }
    later->add([registry = registry_, session = session_, ok, value = std::move(value)]() mutable {
      registry->post(session, [ok, value = std::move(value)](HttpSession& connection) { connection.answer_call(ok, value); });
    });
    return;
  }
  registry_->post(session_, [ok, value = std::move(value)](HttpSession& connection) { connection.answer_call(ok, value); });
}

void PendingAnswer::write_here(const std::shared_ptr<ConnectionRegistry>& registry,
                               const std::weak_ptr<HttpSession>& session, bool ok, const core::Json& value) {
  CallAnswer answer = call_answer(ok, value);
  registry->run_then_post(session, [&answer](HttpSession& connection) { return connection.write_answer(std::move(answer)); });
}

}  // namespace

void run_io_thread(asio::io_context& io) {
  this_thread_io = &io;
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception&) {
      // One handler failed; the others keep being served.
    }
  }
}

void start_http_session(asio::ip::tcp::socket&& socket, ServerContext& server, SessionLength length) {
  // Closed unserved here, the connection would be reset and its page left
  // with no answer: a step the system has no memory for is tried once more
  // with the spare given back. Once running, the session answers busy when
  // its request cannot be read either.
  const auto with_spare = [&server](auto&& step) {
    try {
      return step();
    } catch (const std::bad_alloc&) {
      server.spare_memory->release();
      return step();
    }
  };
  auto session = with_spare([&] {
    // The session's memory is taken before the socket moves into it; a
    // socket that moved into a session that then failed is closed.
    if (!socket.is_open()) throw std::bad_alloc();
    return std::make_shared<HttpSession>(std::move(socket), server, length);
  });
  if (!with_spare([&] { return server.registry->add(session); })) return with_spare([&] { session->refuse_busy(); });
  try {
    with_spare([&] { session->start(); });
  } catch (...) {
    // Never started, it would hold its connection open for nothing.
    server.registry->remove(session.get());
    throw;
  }
}

}  // namespace velmora::shell::bridge
