// libFuzzer target: the phone upload server's request reader, fed the input
// in chunks whose sizes the input itself chooses, then the query and form
// decoding and the response writer. Any crash, leak or undefined behaviour
// is a finding; the reader must also never keep more body than announced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/phone_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the chunk size, as the network would split the bytes.
  const std::size_t chunk = 1 + data[0] % 64;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  velmora::net::PhoneRequestReader reader(/*max_body_bytes=*/4096);
  using State = velmora::net::PhoneRequestReader::State;
  for (std::size_t offset = 0; offset < input.size(); offset += chunk) {
    const State state = reader.feed(input.substr(offset, chunk));
    if (state != State::need_head && state != State::need_body) break;
  }
  if (reader.finish() != State::complete) return 0;
  const auto request = reader.take_request();
  if (request.body.size() > 4096) std::abort();
  const auto query = velmora::net::query_fields(request.target);
  for (const auto& [key, value] : query) (void)velmora::net::escape_json_text(key + value);
  (void)velmora::net::parse_form_fields(request.body);
  (void)velmora::net::serialize_phone_response(velmora::net::phone_failure("500 Internal Server Error", request.method));
  return 0;
}
