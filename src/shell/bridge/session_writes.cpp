// A session's answers: written at once where the socket takes them, the
// rest asynchronously; the busy answer of a step that failed; the linger
// after a refusal; and the end of the connection.
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "shell/bridge/http_connection.hpp"

namespace velmora::shell::bridge {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// After refusing a request whose body we did not read, how long we keep
// reading (and dropping) what the client still sends before closing.
constexpr auto kLingerTimeout = std::chrono::seconds(5);
// Answers written at once that may follow one another on the stack.
constexpr int kMaxWrittenDepth = 8;

}  // namespace

void HttpSession::recover_from_failed_step() {
  server_.spare_memory->release();
  try {
    if (!ended_ && !answer_begun_) return reply_text(http::status::service_unavailable, kBudgetBusyText, true);
    if (!ended_ && lingering_) return drain();
  } catch (const std::exception&) {
    // Not even the busy answer or the next read could be made.
  }
  end();
}

void HttpSession::answer_call(bool ok, const core::Json& value) { answer_call(call_answer(ok, value)); }

void HttpSession::answer_call(CallAnswer answer) {
  if (ended_) return;
  step([&] { send(answer.fields, std::move(answer.body), false); });
}

void HttpSession::AfterWrite::operator()(HttpSession& session) {
  if (!session.ended_) session.step([&] { session.go_on(std::move(out), error, /*on_stack=*/false); });
}

HttpSession::AfterWrite HttpSession::write_answer(CallAnswer answer) {
  Outgoing out = compose(answer.fields, std::move(answer.body), false);
  answer_begun_ = true;
  std::lock_guard lock(socket_mutex_);
  if (socket_closed_) return {std::move(out), asio::error::operation_aborted};
  const beast::error_code error = write_at_once(out);
  return {std::move(out), error};
}

void HttpSession::refuse_arguments(const ArgumentsRefusal& refusal) {
  if (refusal.busy) return reply_text(http::status::service_unavailable, kBudgetBusyText, false);
  if (refusal.body.too_large) return reply_text(http::status::payload_too_large, refusal.body.text, false);
  send_json(http::status::bad_request, refusal.body.text);
}

void HttpSession::send_json(http::status status, const core::Json& value) {
  send({status, "application/json"}, json_text(value), false);
}

void HttpSession::reply_text(http::status status, std::string_view text, bool close_after) {
  send({status, "text/plain; charset=utf-8"}, std::string(text) + "\n", close_after);
}

void HttpSession::send(const AnswerFields& fields, std::string body, bool close_after) {
  Outgoing out = compose(fields, std::move(body), close_after);
  answer_begun_ = true;
  const beast::error_code error = write_at_once(out);
  go_on(std::move(out), error, /*on_stack=*/true);
}

Outgoing HttpSession::compose(const AnswerFields& fields, std::string body, bool close_after) const {
  const bool close = close_after || !keep_alive_ || !request_complete_;
  std::optional<std::string> cookie;
  if (set_cookie_) cookie = server_.guard.set_cookie_header();
  std::string head = answer_head(fields, version_, close, cookie ? &*cookie : nullptr, body.size());
  return {std::move(head), std::move(body), 0, close};
}

// Most answers fit in the socket's send buffer: written at once, they
// need no deadline and no completion handler. When the socket takes only
// part, the error is would_block and `out.written` says how much it took.
beast::error_code HttpSession::write_at_once(Outgoing& out) {
  beast::error_code error;
  out.written = asio::write(stream_.socket(), out.rest(), error);
  return error;
}

// After write_at_once: the next request, or the rest of the answer written
// asynchronously from where the socket stopped taking it, or the end.
// `on_stack`: called from the handler that read the request.
void HttpSession::go_on(Outgoing out, beast::error_code error, bool on_stack) {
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
void HttpSession::continue_written(bool close) {
  if (written_depth_ >= kMaxWrittenDepth) {
    asio::post(stream_.get_executor(),
               [self = shared_from_this(), close] { self->step([&] { self->after_send(close); }); });
    return;
  }
  ++written_depth_;
  after_send(close);
  --written_depth_;
}

void HttpSession::after_send(bool close) {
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
void HttpSession::linger() {
  lingering_ = true;
  beast::error_code ignored;
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  stream_.expires_after(kLingerTimeout);
  drain();
}

void HttpSession::drain() {
  stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](beast::error_code error, std::size_t) {
    if (error) return self->end();
    self->step([&] { self->drain(); });
  });
}

void HttpSession::end() {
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

}  // namespace velmora::shell::bridge
