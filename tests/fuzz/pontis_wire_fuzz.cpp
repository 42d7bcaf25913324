// libFuzzer target: the frame-sharing wire grammar. The bytes are read as an
// endpoint text and as a packet (cut or zero-padded to its fixed size) that
// goes through the hello check, the connection-id parser and the refusal
// wording. A crash, undefined behaviour or an error outside the documented
// ones is a finding; so is an accepted endpoint that breaks its own limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "wire/packet.hpp"

using namespace zandel_pontis;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const Endpoint endpoint = parse_endpoint(text);
    if (endpoint.pid == 0 || endpoint.credential.size() != 64 || endpoint.name.empty() || endpoint.name.size() > 200)
      std::abort();
    if (endpoint_text(endpoint).size() > size) std::abort();
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  } catch (const std::runtime_error&) {
  }

  Packet packet;
  std::memset(&packet, 0, sizeof packet);
  std::memcpy(&packet, data, std::min(size, sizeof packet));
  const std::uint64_t id = parse_connection(packet.credential);
  if (id > kMaxId) std::abort();
  const std::string code = hello_refusal(packet, std::string_view(packet.credential, strnlen(packet.credential, 64)));
  if (!code.empty() && refusal_message(code).empty()) std::abort();
  const std::string_view reason = packet_text(packet);
  if (reason.size() > kTextSize || refusal_message(reason).empty()) std::abort();
  return 0;
}
