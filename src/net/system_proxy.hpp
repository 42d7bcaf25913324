#pragma once
// The proxy configured for the whole system, as one more source of the
// effective proxy. Linux has no single system-wide setting that every program
// honours (desktop environments keep their own), so the default source reads
// nothing; a desktop integration or a test supplies another.
#include <memory>
#include <optional>
#include <string>

namespace velmora::net {

class SystemProxySource {
 public:
  virtual ~SystemProxySource() = default;
  // The proxy text as the system stores it (a URL, host:port or a
  // per-protocol list), or nullopt when no proxy is enabled.
  virtual std::optional<std::string> read() const = 0;
};

// A source that never reports a proxy.
std::shared_ptr<const SystemProxySource> no_system_proxy();

// A source with a fixed answer: `enabled` false reports nothing even when a
// server text is stored, as a disabled system setting does.
std::shared_ptr<const SystemProxySource> fixed_system_proxy(bool enabled, std::string server);

// The system's proxy, normalised (normalize_proxy_url); nullopt when the
// source reports nothing or its text normalises to nothing.
std::optional<std::string> system_proxy_url(const SystemProxySource& source);

}  // namespace velmora::net
