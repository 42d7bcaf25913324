#pragma once
// The text frames of the events socket. To the page:
//   {"event": NAME, "payload": ...}                     an event for its window
//   {"channel": ID, "message": ...}                     a message on one of its channels
//   {"type": "channel_opened", "nonce": N, "id": ID}    the answer to open_channel
//   {"type": "error", "message": TEXT[, "nonce": N]}    a request the bridge could not carry out
// From the page:
//   {"type": "open_channel", "nonce": N}
//   {"type": "page_message", "message": ...}          a message for the native side (no answer)
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "shell/bridge/bridge_host.hpp"

namespace velmora::shell::bridge {

std::string page_message_frame(const PageMessage& message);
std::string channel_opened_frame(const core::Json& nonce, std::uint64_t id);
// The nonce is left out when the request had none (or was unreadable).
std::string error_frame(std::string_view text, const core::Json& nonce = nullptr);

// What a page may ask of the socket; the nonce is echoed back as it came.
struct OpenChannelRequest {
  core::Json nonce;
};
// A message the page posts to its window's handlers.
struct PageMessageRequest {
  core::Json message;
};
using PageRequest = std::variant<OpenChannelRequest, PageMessageRequest>;

core::Result<PageRequest> parse_page_request(std::string_view frame);

}  // namespace velmora::shell::bridge
