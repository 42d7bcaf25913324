/*
 * Turns a request's JSON text into a typed message using the header's field tables, and builds the
 * one-key error reply.
 */
#include "sources/bridge_records.hpp"

#include "core/json/decode.hpp"

namespace velmora::sources {

core::Result<BridgeMessage> decode_bridge_message(std::string_view body) {
  return core::decode_json_text<BridgeMessage>(body);
}

BridgeReply bridge_error(std::uint16_t status, std::string_view code) {
  return {status, core::Json{{"error", code}}};
}

}  // namespace velmora::sources
