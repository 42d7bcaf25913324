#include "platform/confine/socket_filter.hpp"

#include <linux/netlink.h>
#include <netinet/in.h>
#include <seccomp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#ifndef IPPROTO_MPTCP
#define IPPROTO_MPTCP 262
#endif

namespace velmora::platform {
namespace {

// Ascending, as the gaps between them are refused below.
constexpr int kAllowedFamilies[] = {AF_UNIX, AF_INET, AF_INET6, AF_NETLINK};
// Of the netlink protocols: the routing tables (interfaces and addresses,
// which runtimes list) and device notices; not the kernel's other services.
constexpr int kAllowedNetlink[] = {NETLINK_ROUTE, NETLINK_KOBJECT_UEVENT};
constexpr int kNetlinkProtocols = 32;

// The argument as the kernel reads it: an int, whatever the register's
// upper half holds.
constexpr scmp_datum_t kInt = 0xFFFFFFFF;

}  // namespace

std::string refuse_unneeded_sockets() {
  const std::unique_ptr<void, decltype(&seccomp_release)> filter(seccomp_init(SCMP_ACT_ALLOW), &seccomp_release);
  if (!filter) return "seccomp: cannot make a filter";
  int error = 0;
  const auto refuse = [&](int answer, int call, auto... conditions) {
    if (error == 0) {
      error = seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(answer), call, sizeof...(conditions), conditions...);
    }
  };
  const auto is = [](auto argument, int value) {
    return scmp_arg_cmp{.arg = argument, .op = SCMP_CMP_MASKED_EQ, .datum_a = kInt,
                        .datum_b = static_cast<scmp_datum_t>(static_cast<unsigned>(value))};
  };
  // Every family but the allowed ones, for socket and socketpair alike (the
  // family is the first argument): each one in the gaps, and all above.
  for (const int call : {SCMP_SYS(socket), SCMP_SYS(socketpair)}) {
    int below = 0;
    for (const int allowed : kAllowedFamilies) {
      for (int family = below; family < allowed; ++family) refuse(EAFNOSUPPORT, call, is(0U, family));
      below = allowed + 1;
    }
    refuse(EAFNOSUPPORT, call, SCMP_A0(SCMP_CMP_GE, static_cast<scmp_datum_t>(below)));
  }
  // No Multipath TCP (the protocol is the third argument).
  for (const int family : {AF_INET, AF_INET6}) {
    refuse(EPROTONOSUPPORT, SCMP_SYS(socket), is(0U, family), is(2U, IPPROTO_MPTCP));
  }
  for (int protocol = 0; protocol < kNetlinkProtocols; ++protocol) {
    if (std::ranges::find(kAllowedNetlink, protocol) != std::end(kAllowedNetlink)) continue;
    refuse(EPROTONOSUPPORT, SCMP_SYS(socket), is(0U, AF_NETLINK), is(2U, protocol));
  }
  refuse(EPROTONOSUPPORT, SCMP_SYS(socket), is(0U, AF_NETLINK),
         SCMP_A2(SCMP_CMP_GE, static_cast<scmp_datum_t>(kNetlinkProtocols)));
  // ENOSYS: the kernel "has no io_uring", the answer its users fall back on.
  for (const int call : {SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register)}) {
    refuse(ENOSYS, call);
  }
  if (error == 0) error = seccomp_load(filter.get());
  return error == 0 ? std::string() : std::string("seccomp: ") + std::strerror(-error);
}

}  // namespace velmora::platform
