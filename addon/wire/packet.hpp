#pragma once
// The fixed wire packet of the frame-sharing protocol and the small parsers
// of its texts: the endpoint text, the connection id stamped into every packet
// of an admitted connection, the hello check and the producer's wording of a
// refusal. All integers are little-endian (the host order here); a packet is
// one 16,520-byte message whose last 7 bytes are zero.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zandel_pontis {

inline constexpr char kMagic[4] = {'1', 'R', 'V', 'Q'};
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kCredentialSize = 65;
inline constexpr std::size_t kTextSize = 16384;
// Ids that reach JavaScript stay exact as numbers: 1 .. 2^53 - 1.
inline constexpr std::uint64_t kMaxId = (std::uint64_t{1} << 53) - 1;

enum class PacketType : std::uint32_t {
  hello = 1,
  accept = 2,
  frame = 3,
  returned = 4,
  control = 5,
  close = 6,
  allocate = 7,
  grant = 8,
  release = 9,
};

namespace HelloFlag {
inline constexpr std::uint32_t keyed_mutex = 1;
inline constexpr std::uint32_t transferable_tx = 2;
inline constexpr std::uint32_t producer_local_handles = 4;
}  // namespace HelloFlag

struct Packet {
  char magic[4];
  std::uint32_t version;
  std::uint32_t type;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t stride;  // frame: bytes per row; accept: the granted hello flags
  std::uint32_t flags;   // hello: hello flags; accept: frame limit; frame: latest marker
  std::uint32_t reserved;
  std::uint64_t frame_id;
  std::uint64_t allocation_id;
  std::uint64_t bytes;   // allocate: size asked for; accept: the connection's byte budget
  std::uint64_t handle;  // unused on Linux: the surface travels beside the packet
  char credential[kCredentialSize];
  char text[kTextSize];
};
static_assert(sizeof(Packet) == 16520);
static_assert(offsetof(Packet, frame_id) == 32);
static_assert(offsetof(Packet, credential) == 64);
static_assert(offsetof(Packet, text) == 129);

// Magic and version set, every other byte (padding included) zero.
Packet blank_packet();
Packet blank_packet(PacketType type);

// A blank packet kept for sends over and over, on pages of its own. Kept
// inside a larger object, between fields other code writes, the same
// 16,520 bytes read three to ten times slower at every send (the kernel's
// copy into the socket, measured on AMD EPYC virtual machines) than from an
// allocation of their own; the cause in the processor is not known.
struct KeptPacketFree {
  void operator()(Packet* packet) const;
};
using KeptPacket = std::unique_ptr<Packet, KeptPacketFree>;
KeptPacket kept_packet(PacketType type);

bool magic_ok(const Packet& packet);
// The text field holds a NUL within its 16,384 bytes.
bool text_terminated(const Packet& packet);
// The text up to its first NUL (the whole field when it has none).
std::string_view packet_text(const Packet& packet);
// Copies `text` with its NUL; false (packet unchanged) when it does not fit.
bool set_text(Packet& packet, std::string_view text);

struct Endpoint {
  std::uint32_t pid = 0;
  std::string credential;  // 64 characters
  std::string name;        // transport name, 1 to 200 characters
};

// "1|<pid>|<credential>|<name>"; throws std::runtime_error with
// "Unsupported pontis endpoint" or "Invalid pontis endpoint" (and lets the
// standard conversion's own error through for a pid field it rejects).
Endpoint parse_endpoint(std::string_view text);
std::string endpoint_text(const Endpoint& endpoint);

// The connection id held by a credential field, or 0 when it holds none.
std::uint64_t parse_connection(const char (&credential)[kCredentialSize]);

// The refusal reason code for a candidate's first packet, or "" to admit it.
// The credential comparison takes the same time wherever the bytes differ.
std::string hello_refusal(const Packet& hello, std::string_view credential);

// The producer's message for a refusal packet's reason code.
std::string refusal_message(std::string_view reason);

}  // namespace zandel_pontis
