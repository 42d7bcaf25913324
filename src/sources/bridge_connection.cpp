/*
 * Answers one HTTP request from a browser extension on a local connection. Bytes go through feed
 * to the request reader until it has a whole request or a refusal; a whole one is checked, decoded
 * and handed to the bridge handler. Each outcome, refusals included, is turned into text by
 * bridge_response_text. The caller's origin is passed on only after the request check succeeded,
 * so earlier refusals carry no cross-origin headers.
 */
#include "sources/bridge_connection.hpp"

#include <cerrno>

#include "core/json/write.hpp"
#include "platform/os_error.hpp"
#include "shell/bridge/local_answer.hpp"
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
    // A status not listed above keeps its own number but gets this phrase.
    default: return "Internal Server Error";
  }
}

std::string refusal_text(const BridgeRefusal& refusal, const std::optional<std::string>& origin) {
  return bridge_response_text(refusal.status, origin, core::Json{{"error", refusal.code}});
}

// Holds the reader's progress between calls to feed, so an object serves a single request.
class BridgeExchange final : public shell::LocalExchange {
 public:
  BridgeExchange(shell::AppHandle app, std::shared_ptr<BrowserExtensionManager> manager, std::uint16_t port)
      : app_(std::move(app)), manager_(std::move(manager)), port_(port) {}

  std::optional<std::string> feed(std::string_view bytes) override {
    switch (reader_.feed(bytes)) {
      // No value means that no answer is due yet and more bytes are wanted.
      case BridgeRequestReader::State::need_more: return std::nullopt;
      case BridgeRequestReader::State::refused: return refusal_text(reader_.refusal(), std::nullopt);
      case BridgeRequestReader::State::complete: break;
    }
    return answer(reader_.request());
  }

  std::string end_of_stream() override {
    // Has to come before refusal() is read, so that the reader knows the input ended.
    reader_.end_of_stream();
    return refusal_text(reader_.refusal(), std::nullopt);
  }

  // Silence and a request that is not whole in time get the receive
  // time-out's answer alike.
  std::string timed_out(shell::LocalTimeout) override {
    return refusal_text({400, platform::os_error_text(EAGAIN)}, std::nullopt);
  }

  bool has_head() const override { return reader_.has_head(); }

 private:
  std::string answer(const BridgeRequest& request) {
    BridgeRefusal refusal;
    // Runs before the method is looked at, so an OPTIONS request has to pass it too.
    const auto checked = check_bridge_request(request, port_, &refusal);
    if (!checked) return refusal_text(refusal, std::nullopt);

    const std::optional<std::string> origin = checked->origin;
    if (is_json_post(request)) {
      auto message = decode_bridge_message(request.body);
      if (!message) return refusal_text({400, message.error()}, origin);
      // The id in the body has to equal the one the request check produced, so a message cannot
      // speak for another extension. This comes before the handler sees the message.
      if (message->extension_id != checked->extension_id || !is_valid_extension_id(message->extension_id)) {
        return refusal_text({403, "extension_id_mismatch"}, origin);
      }
      const BridgeReply reply = handle_bridge_request(request.path, *message, *manager_, app_);
      return bridge_response_text(reply.status, origin, reply.body);
    }
    // Browsers send OPTIONS ahead of a cross-origin JSON POST and need only the headers. Anything
    // else that is not a JSON POST, including a POST of another type, gets 405.
    if (request.method == "OPTIONS") return bridge_response_text(204, origin, nullptr);
    return refusal_text({405, "json_post_required"}, origin);
  }

  shell::AppHandle app_;
  // Shared ownership keeps the manager alive as long as the exchange; it is dereferenced
  // unchecked, so it must not be null.
  std::shared_ptr<BrowserExtensionManager> manager_;
  std::uint16_t port_;
  BridgeRequestReader reader_;
};

}  // namespace

std::string bridge_response_text(std::uint16_t status, const std::optional<std::string>& origin,
                                 const core::Json& body) {
  // HTTP allows no body with 204, so the JSON value is ignored for that status.
  const std::string content = status == 204 ? std::string() : core::write_json(body, core::JsonStyle::Compact,
                                                                                core::KeyOrder::Ascending);
  const std::string status_line = std::to_string(status) + " " + std::string(reason_phrase(status));
  constexpr std::string_view kType = "application/json; charset=utf-8";
  // Without the allow-origin header a browser does not let a cross-origin page read the answer.
  if (!origin) {
    return shell::local_answer_text(status_line, kType,
                                    {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}}, content);
  }
  // The one origin is echoed back instead of a wildcard, and Vary tells caches that the answer
  // depends on it. The extension id header is not one browsers send cross-origin unasked, so it
  // has to be listed for the POST to follow.
  return shell::local_answer_text(status_line, kType,
                                  {{"Cache-Control", "no-store"},
                                   {"X-Content-Type-Options", "nosniff"},
                                   {"Access-Control-Allow-Origin", *origin},
                                   {"Access-Control-Allow-Methods", "POST, OPTIONS"},
                                   {"Access-Control-Allow-Headers", "Content-Type, X-Velmora-Extension-Id"},
                                   {"Access-Control-Allow-Private-Network", "true"},
                                   {"Vary", "Origin"}},
                                  content);
}

std::unique_ptr<shell::LocalExchange> serve_bridge_connection(shell::AppHandle app,
                                                              std::shared_ptr<BrowserExtensionManager> manager,
                                                              std::uint16_t port) {
  return std::make_unique<BridgeExchange>(std::move(app), std::move(manager), port);
}

}  // namespace velmora::sources
