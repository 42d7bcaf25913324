/*
 * Finds the local socket at the far end of an accepted TCP connection by sending the kernel one
 * sock_diag request over netlink and checking the single answer. Addresses and ports stay in
 * network byte order from the socket addresses through the request to the comparison with the
 * answer. The small helpers below classify an address and give its port in host order.
 */
#include "platform/peer_socket.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/unique_fd.hpp"

namespace velmora::platform {
namespace {

constexpr unsigned kListening = 10;  // TCP_LISTEN of the kernel's socket states

}  // namespace

// The lookup is made from the peer's side, so `peer` fills the source fields and `local` the
// destination; swapped, it would describe this process's own accepted socket.
PeerSocket peer_socket(const sockaddr_storage& local, const sockaddr_storage& peer) {
  PeerSocket result;
  inet_diag_req_v2 request{};
  request.sdiag_protocol = IPPROTO_TCP;
  // One bit per TCP state, all set, so that a connection already closing is not filtered out.
  request.idiag_states = ~0U;
  // The socket's cookie is not known here; this value makes the kernel match by addresses and
  // ports alone.
  request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  const auto v4_of = [](const sockaddr_storage& address, std::uint32_t* out, std::uint16_t* port) {
    if (address.ss_family == AF_INET) {
      const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
      out[0] = v4.sin_addr.s_addr;
      *port = v4.sin_port;
      return true;
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (!IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) return false;
    std::memcpy(out, &v6.sin6_addr.s6_addr[12], 4);
    *port = v6.sin6_port;
    return true;
  };
  // An IPv4 peer of an IPv6 listener connected from an IPv4 socket.
  const bool v4 = v4_of(peer, request.id.idiag_src, &request.id.idiag_sport) &&
                  v4_of(local, request.id.idiag_dst, &request.id.idiag_dport);
  if (v4) {
    request.sdiag_family = AF_INET;
  } else {
    request.sdiag_family = AF_INET6;
    const auto& from = reinterpret_cast<const sockaddr_in6&>(peer);
    const auto& to = reinterpret_cast<const sockaddr_in6&>(local);
    // If only `peer` reduced to IPv4, the source fields already hold its short form; copying all
    // 16 bytes and both ports replaces it.
    std::memcpy(request.id.idiag_src, &from.sin6_addr, 16);
    std::memcpy(request.id.idiag_dst, &to.sin6_addr, 16);
    request.id.idiag_sport = from.sin6_port;
    request.id.idiag_dport = to.sin6_port;
  }

  UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag) {
    result.failed = true;
    return result;
  }
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without the dump flag this asks for one exact socket, so a single receive is enough.
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request = request;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    result.failed = true;
    return result;
  }
  // Aligned because the bytes are read in place as a netlink header.
  alignas(nlmsghdr) char answer[8192];
  ssize_t got = 0;
  do {
    got = ::recv(diag.get(), answer, sizeof answer, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    result.failed = true;
    return result;
  }
  const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
  const char* payload = answer + NLMSG_HDRLEN;
  // The received size is tested first, so the header's own length is read only when a whole header
  // has arrived.
  if (static_cast<std::size_t>(got) < sizeof(nlmsghdr) || header->nlmsg_len > static_cast<std::size_t>(got)) {
    result.failed = true;
    return result;
  }
  if (header->nlmsg_type == NLMSG_ERROR) {
    if (header->nlmsg_len < NLMSG_HDRLEN + sizeof(nlmsgerr)) {
      result.failed = true;
      return result;
    }
    const auto* error = reinterpret_cast<const nlmsgerr*>(payload);
    if (error->error == -ENOENT) return result;  // nothing of this machine: a remote peer
    result.failed = true;
    return result;
  }
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_HDRLEN + sizeof(inet_diag_msg)) {
    result.failed = true;
    return result;
  }
  const auto* found = reinterpret_cast<const inet_diag_msg*>(payload);
  // The lookup falls back to a listener on the peer's address and port: a
  // listener is not the peer.
  if (found->idiag_state == kListening || found->id.idiag_sport != request.id.idiag_sport ||
      found->id.idiag_dport != request.id.idiag_dport) {
    // Neither found nor failed is set, so the caller sees the same result as for a remote peer.
    return result;
  }
  result.found = true;
  result.inode = found->idiag_inode;
  return result;
}

bool is_loopback_address(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return (ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) >> 24) == 127;
  }
  if (address.ss_family != AF_INET6) return false;
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
  return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

unsigned short address_port(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  // Any other address family has no port here and gives 0.
  return 0;
}

}  // namespace velmora::platform
