// libFuzzer target: the browser-extension bridge's request reader, fed the
// input in chunks whose sizes the input chooses, then the host, origin and
// extension-id checks and the message decoding of the body. Any crash, leak
// or undefined behaviour is a finding; the reader must never keep more body
// than announced or more than its limits allow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/decode.hpp"
#include "sources/bridge_messages.hpp"
#include "sources/bridge_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  using velmora::sources::BridgeRequestReader;
  BridgeRequestReader reader;
  for (std::size_t offset = 0; offset < input.size() && reader.state() == BridgeRequestReader::State::need_more;
       offset += chunk) {
    reader.feed(input.substr(offset, chunk));
  }
  if (reader.end_of_stream() != BridgeRequestReader::State::complete) {
    if (reader.refusal().code.empty()) std::abort();
    return 0;
  }
  const auto& request = reader.request();
  if (request.body.size() > velmora::sources::kBridgeMaxBodyBytes) std::abort();
  velmora::sources::BridgeRefusal refusal;
  const auto checked = velmora::sources::check_bridge_request(request, 43951, &refusal);
  if (checked && !velmora::sources::is_valid_extension_id(checked->extension_id)) std::abort();
  auto message = velmora::core::decode_json_text<velmora::sources::BridgeMessage>(request.body);
  if (message && message->payload) (void)message->payload->drag_id;
  return 0;
}
