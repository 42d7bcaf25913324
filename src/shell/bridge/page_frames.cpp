/*
 * Converts between the events socket's JSON text and C++ values, with no shared state: the
 * builders fill an object and serialise it through json_text, while the parser checks a page's
 * frame and returns either a typed request or an error text.
 */
#include "shell/bridge/page_frames.hpp"

#include "core/json/parse.hpp"
#include "shell/bridge/call_payload.hpp"

namespace velmora::shell::bridge {

std::string page_message_frame(const PageMessage& message) {
  core::Json frame = core::Json::object();
  if (message.kind == PageMessage::Kind::Event) {
    frame["event"] = message.event;
    frame["payload"] = message.payload;
  } else {
    frame["channel"] = message.channel;
    frame["message"] = message.payload;
  }
  return json_text(frame);
}

std::string channel_opened_frame(const core::Json& nonce, std::uint64_t id) {
  core::Json frame = core::Json::object();
  frame["type"] = "channel_opened";
  frame["nonce"] = nonce;
  frame["id"] = id;
  return json_text(frame);
}

std::string error_frame(std::string_view text, const core::Json& nonce) {
  core::Json frame = core::Json::object();
  frame["type"] = "error";
  frame["message"] = std::string(text);
  if (!nonce.is_null()) frame["nonce"] = nonce;
  return json_text(frame);
}

core::Result<PageRequest> parse_page_request(std::string_view frame) {
  const auto parsed = core::parse_json(frame);
  if (!parsed || !parsed->is_object()) return core::fail("expected a JSON object");
  const core::Json& request = *parsed;
  const auto type = request.find("type");
  if (type != request.end() && *type == "page_message") {
    const auto message = request.find("message");
    if (message == request.end()) return core::fail("page_message needs a message");
    // Only a missing key fails: an explicit null is passed on as the message.
    return PageMessageRequest{*message};
  }
  if (type == request.end() || *type != "open_channel") return core::fail("unknown request type");
  const auto nonce = request.find("nonce");
  // Zero and the empty string pass, but null, booleans, arrays and objects are refused.
  // error_frame takes a null nonce as none, so a nonce accepted here is always written into the
  // error frame it is given to.
  if (nonce == request.end() || !(nonce->is_number() || nonce->is_string())) {
    return core::fail("open_channel needs a nonce");
  }
  return PageRequest{OpenChannelRequest{*nonce}};
}

}  // namespace velmora::shell::bridge
