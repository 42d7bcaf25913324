#include "sources/bridge_connection.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include "core/json/write.hpp"
#include "platform/os_error.hpp"
#include "sources/bridge_messages.hpp"
#include "sources/bridge_request.hpp"

namespace velmora::sources {
namespace {

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 426: return "Upgrade Required";
    default: return "Internal Server Error";
  }
}

void set_timeouts(int socket) {
  timeval limit{};
  limit.tv_sec = kBridgeSocketTimeout.count() / 1000;
  limit.tv_usec = static_cast<suseconds_t>((kBridgeSocketTimeout.count() % 1000) * 1000);
  (void)::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  (void)::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Sends everything, continuing short sends; a failure is the caller's to ignore.
bool send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace

std::string bridge_response_text(std::uint16_t status, const std::optional<std::string>& origin,
                                 const core::Json& body) {
  const std::string content = status == 204 ? std::string() : core::write_json(body, core::JsonStyle::Compact,
                                                                                core::KeyOrder::Ascending);
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) +
                     "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                     std::to_string(content.size()) + "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
  if (origin) {
    text += "Access-Control-Allow-Origin: " + *origin +
            "\r\nAccess-Control-Allow-Methods: POST, OPTIONS\r\nAccess-Control-Allow-Headers: Content-Type, "
            "X-Velmora-Extension-Id\r\nAccess-Control-Allow-Private-Network: true\r\nVary: Origin\r\n";
  }
  text += "Connection: close\r\n\r\n";
  text += content;
  return text;
}

void serve_bridge_connection(shell::AppHandle app, std::shared_ptr<BrowserExtensionManager> manager,
                             platform::UniqueFd connection, std::uint16_t port) {
  const int socket = connection.get();
  set_timeouts(socket);
  const auto answer = [socket](std::uint16_t status, const std::optional<std::string>& origin, const core::Json& body) {
    (void)send_all(socket, bridge_response_text(status, origin, body));
  };
  const auto refuse = [&](const BridgeRefusal& refusal, const std::optional<std::string>& origin) {
    answer(refusal.status, origin, core::Json{{"error", refusal.code}});
  };

  BridgeRequestReader reader;
  char buffer[kBridgeReadUnit];
  std::optional<std::string> receive_error;
  while (reader.state() == BridgeRequestReader::State::need_more && !receive_error) {
    const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      receive_error = platform::os_error_text(errno);  // the time-out included
    } else if (got == 0) {
      reader.end_of_stream();
    } else {
      reader.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
  }
  if (receive_error) return refuse({400, *receive_error}, std::nullopt);
  if (reader.state() == BridgeRequestReader::State::refused) return refuse(reader.refusal(), std::nullopt);

  const BridgeRequest& request = reader.request();
  BridgeRefusal refusal;
  const auto checked = check_bridge_request(request, port, &refusal);
  if (!checked) return refuse(refusal, std::nullopt);

  const std::optional<std::string> origin = checked->origin;
  if (is_json_post(request)) {
    auto message = decode_bridge_message(request.body);
    if (!message) return refuse({400, message.error()}, origin);
    if (message->extension_id != checked->extension_id || !is_valid_extension_id(message->extension_id)) {
      return refuse({403, "extension_id_mismatch"}, origin);
    }
    const BridgeReply reply = handle_bridge_request(request.path, *message, *manager, app);
    return answer(reply.status, origin, reply.body);
  }
  if (request.method == "OPTIONS") return answer(204, origin, nullptr);
  refuse({405, "json_post_required"}, origin);
}

}  // namespace velmora::sources
