#pragma once
// The access check every front-end call passes before anything runs. A call
// names an application command ("list_assets") or a plug-in operation
// ("plugin:dialog|open"); it is admitted only when a grant for that key fits
// the kind of page that calls and the label of its window or web view.
// The table is built once with the application context and never changes, so
// it is read without a lock.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/glob_pattern.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::context {

enum class OriginKind : std::uint8_t { local, remote };

// Local: a page of the embedded front end. Remote: any other page (a web
// page, a loopback server's page, "about:blank"), with its URL.
struct CallOrigin {
  OriginKind kind = OriginKind::local;
  std::string url;  // remote pages only

  static CallOrigin local() { return {}; }
  static CallOrigin remote(std::string page_url) { return {OriginKind::remote, std::move(page_url)}; }
};

struct CommandGrant {
  OriginKind origin = OriginKind::local;
  std::optional<GlobPattern> remote_url;  // the pages a remote grant fits
  std::vector<GlobPattern> windows;       // window label patterns
  std::vector<GlobPattern> webviews;      // web view label patterns
  std::optional<std::uint64_t> scope_key; // into CommandAccessTable::command_scopes
  bool operator==(const CommandGrant&) const = default;
};

// Allow and deny entries are JSON objects such as {"url": "https://*"}.
struct PlugInScope {
  std::vector<core::Json> allow;
  std::vector<core::Json> deny;
  bool operator==(const PlugInScope&) const = default;
};

// URL patterns of a scope, compiled when the table is built.
struct UrlScope {
  std::vector<GlobPattern> allow;
  std::vector<GlobPattern> deny;
  bool operator==(const UrlScope&) const = default;
};

using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct CommandAccessTable {
  GrantMap allowed;  // key -> its grants (never an empty list)
  GrantMap denied;
  std::map<std::uint64_t, PlugInScope> command_scopes;
  std::map<std::string, PlugInScope, std::less<>> plugin_scopes;
  UrlScope opener_urls;  // the "url" members of plugin_scopes["opener"]
  bool operator==(const CommandAccessTable&) const = default;
};

// The application's table: the 310 application commands granted to every
// window label, the plug-in operations granted to the front-end windows, the
// opener and file-system scopes.
core::Result<CommandAccessTable> build_command_access_table();

// The application's table, built on first use and kept for the process: a
// run that checks no call (one trusted command from the command line) never
// builds its few thousand entries. The table is fixed at build time, so
// every run gets the same one; should it fail to build, it admits nothing.
const CommandAccessTable& application_access_table();

// The first grant of the table's that fits the call (it lives as long as
// the table), or "Command <key> not allowed by ACL".
core::Result<const CommandGrant*> admit_command(const CommandAccessTable& table, std::string_view key,
                                                std::string_view window_label, std::string_view webview_label,
                                                const CallOrigin& origin);

// Whether the opener may open `url`; "Not allowed to open url <url>" if not.
core::Result<void> opener_url_allowed(const CommandAccessTable& table, std::string_view url);

// "plugin:dialog|open" -> {"dialog", "open"}; nothing for any other key.
struct PlugInKey {
  std::string_view plugin;
  std::string_view operation;
};
std::optional<PlugInKey> split_plugin_key(std::string_view key);

}  // namespace velmora::context
