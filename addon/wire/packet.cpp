/*
 * Builds packets, reads and writes their text, and turns endpoints and connection ids from text
 * into checked values. A hello is judged by hello_refusal, whose short reason refusal_message
 * turns into a sentence for people. Fields of a received packet are not assumed to be terminated,
 * so each search for a terminator is bounded by the field's size.
 */
#include "wire/packet.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace zandel_pontis {

Packet blank_packet() {
  Packet packet;
  // Zeroing first leaves the text and credential as empty terminated strings and the unset fields
  // at zero.
  std::memset(&packet, 0, sizeof packet);
  std::memcpy(packet.magic, kMagic, sizeof kMagic);
  packet.version = kVersion;
  return packet;
}

// The storage comes from aligned_alloc, so it must go back through free, not delete. No destructor
// runs, so Packet must not come to own anything.
void KeptPacketFree::operator()(Packet* packet) const { std::free(packet); }

KeptPacket kept_packet(PacketType type) {
  constexpr std::size_t kPage = 4096;
  // aligned_alloc is given a whole number of pages: a size of 16400 would round up to 20480.
  void* storage = std::aligned_alloc(kPage, (sizeof(Packet) + kPage - 1) / kPage * kPage);
  if (!storage) throw std::bad_alloc();
  return KeptPacket(new (storage) Packet(blank_packet(type)));
}

Packet blank_packet(PacketType type) {
  Packet packet = blank_packet();
  packet.type = static_cast<std::uint32_t>(type);
  return packet;
}

bool magic_ok(const Packet& packet) { return std::memcmp(packet.magic, kMagic, sizeof kMagic) == 0; }

bool text_terminated(const Packet& packet) { return std::memchr(packet.text, 0, kTextSize) != nullptr; }

// The view borrows the packet's own bytes, so it must not outlive the packet. Without a terminator
// it covers the whole field and stops there.
std::string_view packet_text(const Packet& packet) {
  const void* nul = std::memchr(packet.text, 0, kTextSize);
  std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - packet.text) : kTextSize;
  return {packet.text, length};
}

bool set_text(Packet& packet, std::string_view text) {
  // One byte is kept for the terminator; text that does not fit is refused whole and leaves the
  // packet unchanged.
  if (text.size() >= kTextSize) return false;
  std::memcpy(packet.text, text.data(), text.size());
  packet.text[text.size()] = '\0';
  return true;
}

Endpoint parse_endpoint(std::string_view text) {
  const auto first = text.find('|');
  // A missing separator carries npos through to third, so one test below covers all three. The
  // name is everything after the third, so it may itself contain '|'.
  const auto second = first == std::string_view::npos ? first : text.find('|', first + 1);
  const auto third = second == std::string_view::npos ? second : text.find('|', second + 1);
  if (third == std::string_view::npos || text.substr(0, first) != "1")
    throw std::runtime_error("Unsupported pontis endpoint");
  // The standard conversion's own errors (no digits, out of range) pass through.
  const std::string pid_text(text.substr(first + 1, second - first - 1));
  std::size_t used = 0;
  const unsigned long long pid = std::stoull(pid_text, &used, 10);
  Endpoint endpoint;
  endpoint.credential = std::string(text.substr(second + 1, third - second - 1));
  endpoint.name = std::string(text.substr(third + 1));
  // stoull stops at the first non-digit, so comparing used with the length rejects a pid such as
  // "12x".
  if (used != pid_text.size() || pid < 1 || pid > 0xFFFFFFFFull || endpoint.credential.size() != 64 ||
      endpoint.name.empty() || endpoint.name.size() > 200)
    throw std::runtime_error("Invalid pontis endpoint");
  endpoint.pid = static_cast<std::uint32_t>(pid);
  return endpoint;
}

std::string endpoint_text(const Endpoint& endpoint) {
  return "1|" + std::to_string(endpoint.pid) + "|" + endpoint.credential + "|" + endpoint.name;
}

std::uint64_t parse_connection(const char (&credential)[kCredentialSize]) {
  const void* nul = std::memchr(credential, 0, kCredentialSize);
  if (!nul) return 0;
  const auto length = static_cast<std::size_t>(static_cast<const char*>(nul) - credential);
  // Sixteen digits cannot overflow 64 bits, so the range check can wait until the end. Refusing a
  // leading zero gives each id a single spelling and keeps 0 free to mean no valid id.
  if (length == 0 || length > 16 || credential[0] == '0') return 0;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = credential[i];
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value <= kMaxId ? value : 0;
}

// An empty result means the hello is accepted. The version is compared before the credential, so a
// producer of another version learns of the mismatch whatever credential it sent.
std::string hello_refusal(const Packet& hello, std::string_view credential) {
  if (!magic_ok(hello) || hello.type != static_cast<std::uint32_t>(PacketType::hello) || !text_terminated(hello))
    return "invalid-credential";
  if (hello.version != kVersion)
    return "protocol-mismatch: producer version " + std::to_string(hello.version) + ", receiver version " +
           std::to_string(kVersion);
  const void* nul = std::memchr(hello.credential, 0, kCredentialSize);
  if (!nul) return "invalid-credential";
  const auto length = static_cast<std::size_t>(static_cast<const char*>(nul) - hello.credential);
  if (length != credential.size()) return "invalid-credential";
  // Differences are gathered over the full length, so the loop's work does not depend on where the
  // first mismatch lies.
  unsigned difference = 0;
  for (std::size_t i = 0; i < length; ++i)
    difference |= static_cast<unsigned char>(hello.credential[i]) ^ static_cast<unsigned char>(credential[i]);
  if (difference != 0) return "invalid-credential";
  if (!(hello.flags & HelloFlag::transferable_tx)) return "transferable-tx-required";
  if (!(hello.flags & HelloFlag::producer_local_handles)) return "producer-local-handles-required";
  return {};
}

std::string refusal_message(std::string_view reason) {
  if (reason == "channel-busy") return "channel-busy: the pontis channel already has a producer or a waiting successor";
  if (reason == "transferable-tx-required") return "Pontis receiver requires a transferable TX producer";
  if (reason == "producer-local-handles-required")
    return "Pontis receiver requires a producer that names only its own handles";
  if (reason == "invalid-credential") return "Pontis TX credential was rejected";
  if (reason == "channel-closed") return "Pontis channel is closed";
  // Matched by prefix because hello_refusal appends both version numbers, which are kept in the
  // message.
  if (reason.starts_with("protocol-mismatch")) return "Pontis " + std::string(reason);
  return "Pontis receiver rejected handshake";
}

}  // namespace zandel_pontis
