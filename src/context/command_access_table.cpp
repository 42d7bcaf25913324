// The application's access table: which window labels may call which keys.
#include <algorithm>
#include <initializer_list>

#include "context/command_access.hpp"
#include "context/plugin_catalogue.hpp"
#include "core/result.hpp"

namespace velmora::context {
namespace {

// Every application command, from the one list the dispatcher also uses.
constexpr std::string_view app_commands[] = {
#define VELMORA_COMMAND(name, mode, window, owner) #name,
#include "context/app_commands.def"
#undef VELMORA_COMMAND
};

// The windows of the front end: the davore, the notes and the snip overlay.
// "note_*" covers every note; the first eight notes also stand by name.
constexpr std::string_view front_end_windows[] = {"main",   "note_*", "note_1", "note_2", "note_3", "note_4",
                                                  "note_5", "note_6", "note_7", "note_8", "snip"};

// Keys whose grants differ from the front-end windows: the desktop pet may
// also listen, and only the davore may be resized by dragging its edge.
constexpr std::string_view desktop_pet_keys[] = {"plugin:event|listen", "plugin:event|unlisten"};
constexpr std::string_view main_only_keys[] = {"plugin:window|start_resize_dragging"};

constexpr std::string_view opener_allowed_urls[] = {"mailto:*", "tel:*", "http://*", "https://*"};

bool contains(std::span<const std::string_view> list, std::string_view key) {
  return std::ranges::find(list, key) != list.end();
}

core::Result<CommandGrant> local_grant(std::span<const std::string_view> window_patterns) {
  CommandGrant grant;
  for (const std::string_view text : window_patterns) {
    auto pattern = GlobPattern::compile(text);
    VELMORA_TRY(pattern);
    grant.windows.push_back(std::move(*pattern));
  }
  return grant;
}

core::Result<UrlScope> compile_url_scope(const PlugInScope& scope) {
  UrlScope urls;
  const auto add = [](const std::vector<core::Json>& entries, std::vector<GlobPattern>& into) -> core::Result<void> {
    for (const core::Json& entry : entries) {
      if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string()) continue;
      auto pattern = GlobPattern::compile(entry["url"].get<std::string>());
      VELMORA_TRY(pattern);
      into.push_back(std::move(*pattern));
    }
    return {};
  };
  VELMORA_TRY(add(scope.allow, urls.allow));
  VELMORA_TRY(add(scope.deny, urls.deny));
  return urls;
}

}  // namespace

core::Result<CommandAccessTable> build_command_access_table() {
  constexpr std::string_view every_window[] = {"*"};
  constexpr std::string_view desktop_pet[] = {"desktop-pet"};
  constexpr std::string_view main_window[] = {"main"};
  auto every_window_grant = local_grant(every_window);
  auto front_end_grant = local_grant(front_end_windows);
  auto desktop_pet_grant = local_grant(desktop_pet);
  auto main_grant = local_grant(main_window);
  for (const auto* grant : {&every_window_grant, &front_end_grant, &desktop_pet_grant, &main_grant}) {
    if (!*grant) return core::fail(grant->error());
  }

  CommandAccessTable table;
  // Every window label may call the application's commands, but the grant
  // is a local one: it fits only the front end's own pages (a call's origin
  // is local only for them, told by its page's address where it is made).
  // A window of outside pages (the shop, its payment pop-ups, the
  // workbench's tabs) carries a label like any other, and its pages are
  // remote: no label lets them reach a command.
  for (const std::string_view command : app_commands) table.allowed[std::string(command)] = {*every_window_grant};

  for (const PlugInOperations& plugin : plugin_catalogue()) {
    for (const auto& names : {plugin.granted, plugin.granted_non_ops}) {
      for (const std::string_view operation : names) {
        std::string key = "plugin:" + std::string(plugin.plugin) + "|" + std::string(operation);
        std::vector<CommandGrant> grants;
        if (contains(main_only_keys, key)) {
          grants.push_back(*main_grant);
        } else {
          grants.push_back(*front_end_grant);
          if (contains(desktop_pet_keys, key)) grants.push_back(*desktop_pet_grant);
        }
        table.allowed[std::move(key)] = std::move(grants);
      }
    }
  }

  PlugInScope opener;
  for (const std::string_view url : opener_allowed_urls) opener.allow.push_back(core::Json::object({{"url", std::string(url)}}));
  table.plugin_scopes.emplace("fs", PlugInScope{});
  table.plugin_scopes.emplace("opener", std::move(opener));
  auto opener_urls = compile_url_scope(table.plugin_scopes.find("opener")->second);
  VELMORA_TRY(opener_urls);
  table.opener_urls = std::move(*opener_urls);
  return table;
}

const CommandAccessTable& application_access_table() {
  static const CommandAccessTable table = build_command_access_table().value_or(CommandAccessTable{});
  return table;
}

}  // namespace velmora::context
