/*
 * Decides by binary search in a fixed table whether a URL's explicit port rules out an http or
 * https fetch.
 */
#include "core/bad_ports.hpp"

#include <algorithm>
#include <array>

namespace velmora::core {
namespace {

// Sorted, as the standard lists them.
constexpr std::array<std::uint16_t, 83> kBadPorts = {
    0,    1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,   37,   42,   43,
    53,   69,   77,   79,   87,   95,   101,  102,  103,  104,  109,  110,  111,  113,  115,  117,  119,
    123,  135,  137,  139,  143,  161,  179,  389,  427,  465,  512,  513,  514,  515,  526,  530,  531,
    532,  540,  548,  554,  556,  563,  587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049,
    3659, 4045, 4190, 5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080};
// Binary search needs this order; an entry added out of place stops the build instead of being
// missed in look-ups.
static_assert(std::ranges::is_sorted(kBadPorts));

}  // namespace

bool is_bad_port(std::uint16_t port) { return std::ranges::binary_search(kBadPorts, port); }

// http with port 6667 is blocked; another scheme on 6667, or a URL without a port, is not.
bool blocked_by_bad_port(const Url& url) {
  return (url.scheme == "http" || url.scheme == "https") && url.port && is_bad_port(*url.port);
}

}  // namespace velmora::core
