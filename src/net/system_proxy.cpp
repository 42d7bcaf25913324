/*
 * Provides a source that reports nothing and one with a fixed answer, and turns any source's raw
 * text into a URL through normalize_proxy_url.
 */
#include "net/system_proxy.hpp"

#include "net/proxy_url.hpp"

namespace velmora::net {
namespace {

class NoSystemProxy final : public SystemProxySource {
 public:
  std::optional<std::string> read() const override { return std::nullopt; }
};

class FixedSystemProxy final : public SystemProxySource {
 public:
  FixedSystemProxy(bool enabled, std::string server) : enabled_(enabled), server_(std::move(server)) {}
  std::optional<std::string> read() const override {
    if (!enabled_ || server_.empty()) return std::nullopt;
    return server_;
  }

 private:
  bool enabled_;
  std::string server_;
};

}  // namespace

std::shared_ptr<const SystemProxySource> no_system_proxy() {
  // Created once, even under concurrent first calls, and shared by all callers; the object has no
  // state to conflict over.
  static const auto none = std::make_shared<const NoSystemProxy>();
  return none;
}

std::shared_ptr<const SystemProxySource> fixed_system_proxy(bool enabled, std::string server) {
  return std::make_shared<const FixedSystemProxy>(enabled, std::move(server));
}

std::optional<std::string> system_proxy_url(const SystemProxySource& source) {
  const auto text = source.read();
  if (!text) return std::nullopt;
  // Text that is present can still give nothing, for instance a stored "auto".
  return normalize_proxy_url(*text);
}

}  // namespace velmora::net
