#pragma once
// The loopback services a text names: the ports of the loopback addresses
// written in an environment value or a tool's configuration.
#include <cstdint>
#include <string_view>
#include <vector>

namespace velmora::platform {

// The ports of the loopback addresses with an explicit port that `text`
// names (127.0.0.0/8, localhost, [::1], each beginning the text or after
// "//", "@", a list's separator or "="), in the order named.
std::vector<std::uint16_t> loopback_ports_named(std::string_view text);

}  // namespace velmora::platform
