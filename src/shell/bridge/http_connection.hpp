#pragma once
// The parts of one HTTP connection of the bridge (http_session.hpp starts
// them), one concern a file:
//   http_flow.cpp         the HTTP flow: a request's head, body and call
//   session_writes.cpp    answers written, busy answers, the linger, the end
//   call_arguments.cpp    a call's JSON arguments parsed within the budget
//   pending_answer.cpp    a call's answer, from whichever thread gives it
//   session_start.cpp     a new session and the spare memory it may need
// Everything of a session runs in its handlers, one at a time (the
// connection's strand, on whichever io thread is free), except write_answer
// (under the registry's lock, while its call waits) and what PendingAnswer
// says.
#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/vector_body.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/bridge/answer_bytes.hpp"
#include "shell/bridge/body_budget.hpp"
#include "shell/bridge/bridge_target.hpp"
#include "shell/bridge/call_payload.hpp"
#include "shell/bridge/head_arena.hpp"
#include "shell/bridge/http_session.hpp"
#include "shell/bridge/server_context.hpp"
#include "shell/command_call.hpp"

namespace velmora::shell::bridge {

// The parser's own body holds only chunked bodies: a body of announced size
// is read straight into the call's bytes (HttpSession::read_sized_body).
using ChunkedBody = boost::beast::http::vector_body<std::uint8_t, RawBody::allocator_type>;
// A request's fields live in its connection's HeadArena.
using RequestFields = boost::beast::http::basic_fields<HeadAllocator<char>>;
using Request = boost::beast::http::request<ChunkedBody, RequestFields>;

// Why a call's JSON arguments were not made.
struct ArgumentsRefusal {
  BodyRefusal body;
  bool busy = false;  // the budget, not the call, is short
};

// Parses JSON arguments within the memory `budget` can give them (at most
// `most` bytes), which `memory` then holds (shrunk to what the value was
// counted at). Safe on any thread.
std::expected<core::Json, ArgumentsRefusal> parse_call_arguments(BodyBudget& budget, std::uint64_t most,
                                                                 const RawBody& body, BodyBudget::Share& memory);

class HttpSession;

// The answer of one call. Whoever holds the sink answers once; if every copy
// of the sink is dropped unanswered, the page still gets a rejection rather
// than a request that never ends.
class PendingAnswer {
 public:
  // Made by the connection's handler that dispatches the call.
  PendingAnswer(std::shared_ptr<ConnectionRegistry> registry, std::weak_ptr<HttpSession> session,
                BodyBudget::Share memory);
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  // The last holder is gone: nothing can deliver meanwhile. Checked first, so
  // an answered call does not make the refusal's text.
  ~PendingAnswer() {
    if (!delivered_.load()) deliver(false, core::Json("the call ended without an answer"));
  }

  void deliver(bool ok, core::Json value);

 private:
  static void write_here(const std::shared_ptr<ConnectionRegistry>& registry, const std::weak_ptr<HttpSession>& session,
                         bool ok, const core::Json& value);

  std::shared_ptr<ConnectionRegistry> registry_;
  std::weak_ptr<HttpSession> session_;
  // The call's body or parsed arguments, counted until the call is answered.
  BodyBudget::Share memory_;
  std::atomic<bool> delivered_ = false;
};

class HttpSession final : public Connection, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(boost::asio::ip::tcp::socket socket, ServerContext& server, SessionLength length);

  boost::asio::any_io_executor executor() { return stream_.get_executor(); }
  void release_host() override {}

  void start();
  // Full of pages: say so rather than close without a word.
  void refuse_busy();
  void evict() override;

  // In the connection's handlers, once per call: the answer's text is made
  // there, or it comes made (a worker's long answer, whose text costs as
  // much as the answer is long).
  void answer_call(bool ok, const core::Json& value);
  void answer_call(CallAnswer answer);

  // What the connection does after write_answer: the next request, the rest
  // of the answer, or the end.
  struct AfterWrite {
    Outgoing out;
    boost::beast::error_code error;
    void operator()(HttpSession& session);
  };

  // Writes a call's answer from the thread that answers it, so the page
  // has it without waiting for the connection's next handler. Runs under
  // the registry's lock while the call awaits its answer: the connection
  // then neither reads nor writes the socket, and the fields the head is made
  // of were set before the call was dispatched.
  AfterWrite write_answer(CallAnswer answer);

  // In the connection's handlers, once a large body's arguments were parsed aside
  // (dispatch_call_now): the call goes to the host, or the refusal out.
  void dispatch_parsed(IncomingCall&& call, std::expected<core::Json, ArgumentsRefusal> arguments,
                       BodyBudget::Share memory);

 private:
  // Runs one step of the connection's work in its handler. A step that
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
      recover_from_failed_step();
    }
  }
  void recover_from_failed_step();

  // The HTTP flow (http_flow.cpp).
  void read_request();
  void watch_idle();
  void arm_idle_timer();
  void read_head();
  void on_header(boost::beast::error_code error, std::size_t);
  bool take_body_share();
  std::uint64_t body_limit() const;
  void read_body();
  void read_sized_body(std::uint64_t length);
  void read_body_rest();
  void on_chunked_body(boost::beast::error_code error, std::size_t);
  void dispatch_call(RawBody body);
  void dispatch_call_now(RawBody body);
  void parse_aside(IncomingCall call, RawBody body, BodyBudget::Share body_memory);
  void hand_to_host(IncomingCall&& call, BodyBudget::Share memory);
  void serve_page();
  void open_event_socket();

  // Answers and the end (session_writes.cpp).
  void refuse_arguments(const ArgumentsRefusal& refusal);
  void send_json(boost::beast::http::status status, const core::Json& value);
  // Refusals leave the rest of the request unread, so they close the connection.
  void refuse(boost::beast::http::status status, std::string_view text) { reply_text(status, text, true); }
  void reply_text(boost::beast::http::status status, std::string_view text, bool close_after);
  void send(const AnswerFields& fields, std::string body, bool close_after);
  Outgoing compose(const AnswerFields& fields, std::string body, bool close_after) const;
  boost::beast::error_code write_at_once(Outgoing& out);
  void go_on(Outgoing out, boost::beast::error_code error, bool on_stack);
  void continue_written(bool close);
  void after_send(bool close);
  void linger();
  void drain();
  void end();

  ServerContext& server_;
  boost::beast::tcp_stream stream_;
  // The deadline of the wait for a request (watch_idle).
  boost::asio::steady_timer idle_timer_{stream_.get_executor()};
  std::chrono::steady_clock::time_point idle_deadline_;
  bool idle_ = false;
  bool idle_timer_armed_ = false;
  boost::beast::flat_buffer buffer_;
  HeadArena head_arena_;  // before parser_, which holds allocators of it
  std::optional<boost::beast::http::request_parser<ChunkedBody, HeadAllocator<char>>> parser_;
  // The body of the call being read, its share of the budget, and how much
  // of it has arrived.
  RawBody body_;
  BodyBudget::Share body_share_;
  std::size_t body_read_ = 0;
  // The whole request has been read, so the connection can carry the next one.
  bool request_complete_ = false;
  // The request in hand went to the host (or to be parsed aside), which
  // answers it from then on.
  bool call_dispatched_ = false;
  std::array<char, 4096> scratch_{};
  BridgeTarget target_;
  // The request in hand says its body is JSON (Content-Type).
  bool json_body_ = false;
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

}  // namespace velmora::shell::bridge
