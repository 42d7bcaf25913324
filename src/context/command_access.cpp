/*
 * Decides whether a call may run by looking up its key in an access table, and whether a URL may
 * be opened by matching it against two pattern lists. Denial is checked before permission in both
 * cases, and whatever matches nothing is refused. The functions only read the table and keep no
 * state of their own.
 */
#include "context/command_access.hpp"

#include <algorithm>

namespace velmora::context {
namespace {

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view text) {
  return std::ranges::any_of(patterns, [&](const GlobPattern& p) { return p.matches(text); });
}

bool origin_fits(const CommandGrant& grant, const CallOrigin& origin) {
  if (grant.origin != origin.kind) return false;
  // A remote grant without a URL pattern fits no page; testing the optional first also keeps an
  // empty one from being dereferenced.
  return origin.kind == OriginKind::local || (grant.remote_url && grant.remote_url->matches(origin.url));
}

}  // namespace

core::Result<const CommandGrant*> admit_command(const CommandAccessTable& table, std::string_view key,
                                                std::string_view window_label, std::string_view webview_label,
                                                const CallOrigin& origin) {
  const auto refuse = [&] { return core::fail("Command " + std::string(key) + " not allowed by ACL"); };
  if (table.denied.contains(key)) return refuse();
  const auto allowed = table.allowed.find(key);
  if (allowed == table.allowed.end()) return refuse();
  for (const CommandGrant& grant : allowed->second) {
    // One fitting label is enough: a grant without web view patterns can still fit through its
    // window patterns.
    if (origin_fits(grant, origin) &&
        (any_matches(grant.webviews, webview_label) || any_matches(grant.windows, window_label))) {
      return &grant;
    }
  }
  return refuse();
}

core::Result<void> opener_url_allowed(const CommandAccessTable& table, std::string_view url) {
  const UrlScope& scope = table.opener_urls;
  if (any_matches(scope.deny, url) || !any_matches(scope.allow, url)) {
    return core::fail("Not allowed to open url " + std::string(url));
  }
  return {};
}

std::optional<PlugInKey> split_plugin_key(std::string_view key) {
  constexpr std::string_view prefix = "plugin:";
  if (!key.starts_with(prefix)) return std::nullopt;
  key.remove_prefix(prefix.size());
  // The first bar splits, so "plugin:a|b|c" gives "a" and "b|c"; both views point into the
  // caller's text.
  const std::size_t bar = key.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return PlugInKey{key.substr(0, bar), key.substr(bar + 1)};
}

}  // namespace velmora::context
