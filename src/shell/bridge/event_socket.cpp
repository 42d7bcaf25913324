#include "shell/bridge/event_socket.hpp"

#include <deque>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "shell/bridge/page_frames.hpp"

namespace velmora::shell::bridge {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

// Pages only ever send small requests.
constexpr std::size_t kMaxPageFrameBytes = 64 * 1024;
// A page that stops reading must not make the bridge hold its events forever.
constexpr std::size_t kMaxQueuedBytes = std::size_t{64} * 1024 * 1024;
constexpr std::size_t kMaxChannelsPerSocket = 1024;

class EventSocket final : public Connection, public std::enable_shared_from_this<EventSocket> {
 public:
  EventSocket(beast::tcp_stream stream, ServerContext& server, std::string window_label)
      : server_(server), socket_(std::move(stream)), window_label_(std::move(window_label)) {}

  asio::any_io_executor executor() { return socket_.get_executor(); }

  // On the socket's io thread. Subscribes before the handshake completes, so an event
  // emitted as soon as the page sees the socket open is not lost: it waits
  // in the queue until the handshake is written.
  void accept(http::request<http::string_body> request) {
    try {
      subscription_ = server_.host.subscribe_events(window_label_, page_sink());
    } catch (const std::exception&) {
      return end();
    }
    socket_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    socket_.read_message_max(kMaxPageFrameBytes);
    socket_.async_accept(request, beast::bind_front_handler(&EventSocket::on_accept, shared_from_this()));
  }

  // On the socket's io thread: queue one text frame for the page.
  void push(std::string frame) {
    if (ended_) return;
    if (queued_bytes_ + frame.size() > kMaxQueuedBytes) return end();
    queued_bytes_ += frame.size();
    outbox_.push_back(std::move(frame));
    if (accepted_ && !writing_) write_next();
  }

  // Event sockets have shown the token; the registry never picks them.
  void evict() override {
    asio::post(executor(), [self = shared_from_this()] { self->end(); });
  }

  void release_host() override {
    subscription_.reset();
    for (std::uint64_t id : channels_) {
      try {
        server_.host.close_channel(id);
      } catch (const std::exception&) {
        // The channel is gone either way; the others still need closing.
      }
    }
    channels_.clear();
  }

 private:
  // Hands messages from host threads to this socket's io thread, in order.
  std::function<void(const PageMessage&)> page_sink() {
    return [registry = server_.registry, target = weak_from_this()](const PageMessage& message) {
      registry->post(target, [frame = page_message_frame(message)](EventSocket& socket) mutable {
        socket.push(std::move(frame));
      });
    };
  }

  void on_accept(beast::error_code error) {
    if (error) return end();
    accepted_ = true;
    if (!outbox_.empty()) write_next();
    read_next();
  }

  void read_next() {
    socket_.async_read(inbox_, beast::bind_front_handler(&EventSocket::on_read, shared_from_this()));
  }

  void on_read(beast::error_code error, std::size_t) {
    if (error) return end();
    const std::string text = beast::buffers_to_string(inbox_.data());
    inbox_.consume(inbox_.size());
    handle_page_request(text);
    read_next();
  }

  void handle_page_request(std::string_view text) {
    auto parsed = parse_page_request(text);
    if (!parsed) return push(error_frame(parsed.error()));
    if (auto* message = std::get_if<PageMessageRequest>(&*parsed)) {
      try {
        if (auto delivered = server_.host.page_message(window_label_, std::move(message->message)); !delivered) {
          push(error_frame(delivered.error()));
        }
      } catch (const std::exception& failure) {
        push(error_frame(failure.what()));
      }
      return;
    }
    auto* request = std::get_if<OpenChannelRequest>(&*parsed);
    if (channels_.size() >= kMaxChannelsPerSocket) return push(error_frame("too many channels", request->nonce));
    std::uint64_t id = 0;
    try {
      id = server_.host.open_channel(page_sink());
    } catch (const std::exception& failure) {
      return push(error_frame(failure.what(), request->nonce));
    }
    channels_.push_back(id);
    // Queued now, on the io thread: the channel's first messages can only be
    // posted behind it, so the page learns the id before any message.
    push(channel_opened_frame(request->nonce, id));
  }

  void write_next() {
    writing_ = true;
    socket_.text(true);
    socket_.async_write(asio::buffer(outbox_.front()), beast::bind_front_handler(&EventSocket::on_write, shared_from_this()));
  }

  void on_write(beast::error_code error, std::size_t) {
    writing_ = false;
    if (error || ended_) return end();
    queued_bytes_ -= outbox_.front().size();
    outbox_.pop_front();
    if (!outbox_.empty()) write_next();
  }

  void end() {
    if (ended_) return;
    ended_ = true;
    release_host();
    outbox_.clear();
    beast::get_lowest_layer(socket_).close();
    server_.registry->remove(this);
  }

  ServerContext& server_;
  websocket::stream<beast::tcp_stream> socket_;
  std::string window_label_;
  beast::flat_buffer inbox_;
  std::deque<std::string> outbox_;
  std::size_t queued_bytes_ = 0;
  bool accepted_ = false;
  bool writing_ = false;
  bool ended_ = false;
  Subscription subscription_;
  std::vector<std::uint64_t> channels_;
};

}  // namespace

bool start_event_socket(beast::tcp_stream stream, ServerContext& server, std::string window_label,
                        http::request<http::string_body> request) {
  auto socket = std::make_shared<EventSocket>(std::move(stream), server, std::move(window_label));
  if (!server.registry->add(socket, /*proven=*/true)) return false;
  socket->accept(std::move(request));
  return true;
}

}  // namespace velmora::shell::bridge
