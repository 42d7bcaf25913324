#include "platform/landlock.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os_error.hpp"

namespace velmora::platform {
namespace {

// The write rights of each ABI version (the kernel refuses rights it does
// not know). Reading and running programs stay free everywhere.
std::uint64_t write_rights(int abi) {
  std::uint64_t rights = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                         LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                         LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                         LANDLOCK_ACCESS_FS_MAKE_SYM;
  if (abi >= 2) rights |= 1ULL << 13;  // REFER: links and renames between folders
  if (abi >= 3) rights |= 1ULL << 14;  // TRUNCATE
  return rights;
}

core::Result<void> allow_beneath(int ruleset, const std::filesystem::path& folder, std::uint64_t rights) {
  UniqueFd opened(::open(folder.c_str(), O_PATH | O_CLOEXEC));
  if (!opened) return core::fail(folder.string() + ": " + os_error_text(errno));
  landlock_path_beneath_attr rule{};
  rule.allowed_access = rights;
  rule.parent_fd = opened.get();
  if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0U) != 0) {
    return core::fail(folder.string() + ": " + os_error_text(errno));
  }
  return {};
}

// The ruleset attribute with the scoping member, which the system's headers
// may predate; the kernel reads as much of it as the size passed says.
struct ScopedRulesetAttributes {
  std::uint64_t handled_access_fs = 0;
  std::uint64_t handled_access_net = 0;
  std::uint64_t scoped = 0;
};
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;
// Connecting to a named Unix socket, a file right the headers predate; the
// kernel refuses a ruleset naming a right it does not know.
constexpr std::uint64_t kResolveUnix = 1ULL << 16;
// TCP connect rules, which the system's headers may predate too.
constexpr std::uint64_t kConnectTcp = 1ULL << 1;
constexpr int kRuleNetPort = 2;
struct NetPortRule {
  std::uint64_t allowed_access;
  std::uint64_t port;
} __attribute__((packed));

// Landlock's network rules only allow: every port but the refused ones is
// allowed, one rule each (65536 rules cost about 0.1 s and a few MiB of
// kernel memory while the sandbox runs).
core::Result<void> allow_ports_but(int ruleset, const std::vector<std::uint16_t>& refused) {
  for (std::uint32_t port = 0; port <= 0xFFFF; ++port) {
    if (std::ranges::find(refused, static_cast<std::uint16_t>(port)) != refused.end()) continue;
    const NetPortRule rule{kConnectTcp, port};
    if (::syscall(SYS_landlock_add_rule, ruleset, kRuleNetPort, &rule, 0U) != 0) {
      return core::fail("TCP port " + std::to_string(port) + ": " + os_error_text(errno));
    }
  }
  return {};
}
constexpr std::uint64_t kScopeSignal = 1ULL << 1;

}  // namespace

int landlock_abi() {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

bool landlock_confines_unix_sockets() {
  static const bool confines = [] {
    landlock_ruleset_attr attributes{};
    attributes.handled_access_fs = kResolveUnix;
    UniqueFd probe(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0U)));
    return static_cast<bool>(probe);
  }();
  return confines;
}

core::Result<UniqueFd> landlock_ruleset(const LandlockRules& rules) {
  const int abi = landlock_abi();
  if (abi == 0) return core::fail(std::string("Landlock is not available in this kernel"));
  if (rules.scoped && abi < kLandlockScopeAbi) {
    return core::fail("Landlock ABI " + std::to_string(abi) + " cannot scope abstract sockets and signals");
  }
  if (rules.refused_ports && abi < kLandlockNetworkAbi) {
    return core::fail("Landlock ABI " + std::to_string(abi) + " cannot confine TCP connections");
  }
  if (rules.unix_sockets_beneath && !landlock_confines_unix_sockets()) {
    return core::fail("Landlock ABI " + std::to_string(abi) + " cannot confine connections to Unix sockets");
  }
  const std::uint64_t rights = rules.writable ? write_rights(abi) : 0;
  ScopedRulesetAttributes attributes;
  attributes.handled_access_fs = rights | (rules.unix_sockets_beneath ? kResolveUnix : 0);
  if (rules.scoped) attributes.scoped = kScopeAbstractUnixSocket | kScopeSignal;
  if (rules.refused_ports) attributes.handled_access_net = kConnectTcp;
  // Each ABI takes the attribute up to the last member it knows: the
  // shortest one that holds what is asked is passed.
  const std::size_t size = rules.scoped           ? sizeof attributes
                           : rules.refused_ports ? offsetof(ScopedRulesetAttributes, scoped)
                                                 : sizeof(landlock_ruleset_attr);
  UniqueFd ruleset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, size, 0U)));
  if (!ruleset) return core::fail(os_error_text(errno));
  if (rules.refused_ports) {
    auto allowed = allow_ports_but(ruleset.get(), *rules.refused_ports);
    VELMORA_TRY(allowed);
  }
  if (rules.unix_sockets_beneath) {
    for (const auto& folder : *rules.unix_sockets_beneath) {
      auto allowed = allow_beneath(ruleset.get(), folder, kResolveUnix);
      VELMORA_TRY(allowed);
    }
  }
  if (!rules.writable) return ruleset;
  for (const auto& folder : *rules.writable) {
    auto allowed = allow_beneath(ruleset.get(), folder, rights);
    VELMORA_TRY(allowed);
  }
  // Programs write to /dev/null and the terminal; nothing may be made there.
  std::uint64_t device_rights = LANDLOCK_ACCESS_FS_WRITE_FILE;
  if (abi >= 3) device_rights |= 1ULL << 14;
  auto devices = allow_beneath(ruleset.get(), "/dev", device_rights);
  VELMORA_TRY(devices);
  return ruleset;
}

}  // namespace velmora::platform
