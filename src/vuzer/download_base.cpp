/*
 * Normalises a configured base address and yields an empty string for one that breaks the rules,
 * so callers test only for emptiness.
 */
#include "vuzer/download_base.hpp"

#include "core/text.hpp"
#include "core/url.hpp"

namespace velmora::vuzer {

// All trailing slashes go, so a caller can append a path that begins with one.
std::string usable_download_base(std::string_view text) {
  std::string_view base = core::trim_unicode(text);
  while (base.ends_with('/')) base.remove_suffix(1);
  const auto url = core::parse_url(base);
  if (!url || !url->has_host() || url->has_credentials() || url->query || url->fragment) return {};
  const bool loopback = url->host == "127.0.0.1" || url->host == "localhost" || url->host == "[::1]";
  if (url->scheme != "https" && !(url->scheme == "http" && loopback)) return {};
  return std::string(base);
}

std::string download_base(const platform::EnvLookup& env, std::string_view variable) {
  const auto value = env(variable);
  return value ? usable_download_base(*value) : std::string();
}

}  // namespace velmora::vuzer
