#include "context/command_access.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "context/plugin_catalogue.hpp"

namespace velmora::context {
namespace {

const CommandAccessTable& table() {
  static const CommandAccessTable built = [] {
    auto result = build_command_access_table();
    EXPECT_TRUE(result.has_value()) << result.error();
    return result.value_or(CommandAccessTable{});
  }();
  return built;
}

// A local call from a web view that fills its own window.
bool admitted(std::string_view key, std::string_view label) {
  return admit_command(table(), key, label, label, CallOrigin::local()).has_value();
}

std::string refusal(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

TEST(CommandAccess, TableHoldsEveryApplicationCommandAndPlugInKey) {
  std::vector<std::string> app_commands;
#define VELMORA_COMMAND(name, mode, window, owner) app_commands.push_back(#name);
#include "context/app_commands.def"
#undef VELMORA_COMMAND
  ASSERT_EQ(app_commands.size(), 310U);
  std::size_t plugin_keys = 0;
  for (const auto& [key, grants] : table().allowed) {
    EXPECT_FALSE(grants.empty()) << key;
    if (key.starts_with("plugin:")) ++plugin_keys;
  }
  EXPECT_EQ(table().allowed.size(), 438U);  // 434 of the web-view host's table, and the drop plug-in's four page operations
  EXPECT_EQ(plugin_keys, 128U);  // 124, and the drop plug-in's four
  for (const std::string& command : app_commands) {
    ASSERT_TRUE(table().allowed.contains(command)) << command;
    EXPECT_EQ(table().allowed.at(command).size(), 1U) << command;
  }
  EXPECT_TRUE(table().denied.empty());
  EXPECT_TRUE(table().command_scopes.empty());
  for (const auto& [key, grants] : table().allowed) {
    for (const CommandGrant& grant : grants) {
      EXPECT_EQ(grant.origin, OriginKind::local);
      EXPECT_TRUE(grant.webviews.empty());
      EXPECT_FALSE(grant.scope_key.has_value());
    }
  }
}

TEST(CommandAccess, WindowLabelsDecide) {
  struct Case {
    const char* key;
    const char* label;
    bool admitted;
  };
  const Case cases[] = {
      // Every label may call application commands; labels are case-sensitive for the rest.
      {"list_assets", "main", true},
      {"list_assets", "Main", true},
      {"list_assets", "desktop-pet", true},
      {"list_assets", "workbench-browser-3", true},
      {"plugin:window|close", "Main", false},
      {"plugin:dialog|open", "Main", false},
      // "note_*" covers notes beyond the eight listed by name.
      {"plugin:window|close", "note_9", true},
      {"plugin:window|close", "note_123", true},
      {"plugin:window|close", "note_1", true},
      {"plugin:window|close", "snip", true},
      {"plugin:window|close", "notes", false},
      {"plugin:window|close", "credit_recharge", false},
      // The desktop pet may listen, and nothing else of the plug-ins.
      {"plugin:event|listen", "desktop-pet", true},
      {"plugin:event|unlisten", "desktop-pet", true},
      {"plugin:event|emit", "desktop-pet", false},
      {"plugin:dialog|message", "desktop-pet", false},
      {"plugin:window|start_dragging", "desktop-pet", false},
      {"plugin:event|listen", "main", true},
      // Only the davore may be resized by dragging.
      {"plugin:window|start_resize_dragging", "main", true},
      {"plugin:window|start_resize_dragging", "snip", false},
      {"plugin:window|start_resize_dragging", "note_1", false},
      {"plugin:window|start_resize_dragging", "note_9", false},
      // Keys that name no operation are still granted.
      {"plugin:fs|scope-app-index", "main", true},
      {"plugin:fs|scope-app-recursive", "note_2", true},
      // Offered operations without a grant.
      {"plugin:shell|execute", "main", false},
      {"plugin:fs|remove", "main", false},
      {"plugin:window|set_always_on_top", "main", false},
      {"plugin:opener|open_path", "main", false},
      {"plugin:opener|open_url", "main", true},
      // Names outside the list, however close.
      {"list_asset", "main", false},
      {"List_assets", "main", false},
      {"list_assets ", "main", false},
      {"plugin:dialog|open ", "main", false},
      {"dialog|open", "main", false},
      {"", "main", false},
  };
  for (const Case& c : cases) EXPECT_EQ(admitted(c.key, c.label), c.admitted) << c.key << " from " << c.label;
}

TEST(CommandAccess, RefusalTextNamesTheWholeKey) {
  for (const char* key : {"list_asset", "plugin:shell|execute", "plugin:fs|remove", "plugin:dialog|open"}) {
    const auto result = admit_command(table(), key, "desktop-pet", "desktop-pet", CallOrigin::local());
    ASSERT_FALSE(result.has_value()) << key;
    EXPECT_EQ(result.error(), refusal(key));
  }
}

// Every window label may call the application's commands from the front
// end's own pages, but no label makes an outside page one of them: the
// davore's, and those the windows of outside pages carry (the shop, its
// payment pop-ups, the workbench's tabs, any other).
TEST(CommandAccess, RemotePagesAreRefusedEverythingWhateverTheirWindowLabel) {
  for (const char* label : {"main", "credit_recharge", "credit_recharge_payment_1",
                            "workbench-browser-3d5e0c7a-91b4-4f2e-8a6d-5c1b7e9f2a40", "anything"}) {
    for (const char* url : {"https://example.com/", "about:blank", "http://127.0.0.1:5173/index.html"}) {
      for (const char* key : {"list_assets", "chat_create_file", "plugin:event|listen", "plugin:window|close"}) {
        const auto result = admit_command(table(), key, label, label, CallOrigin::remote(url));
        ASSERT_FALSE(result.has_value()) << key << " from " << url << " in " << label;
        EXPECT_EQ(result.error(), refusal(key));
      }
    }
    // The same label on a page of the front end's own is granted.
    EXPECT_TRUE(admit_command(table(), "chat_create_file", label, label, CallOrigin::local()).has_value()) << label;
  }
}

TEST(CommandAccess, WebViewOrWindowLabelMayMatch) {
  // A child web view inside the davore: its host window's label is enough.
  EXPECT_TRUE(admit_command(table(), "plugin:window|close", "main", "child-view", CallOrigin::local()).has_value());
  EXPECT_FALSE(admit_command(table(), "plugin:window|close", "elsewhere", "main", CallOrigin::local()).has_value());

  // Web view patterns are honoured when a grant has them; remote grants need a matching page.
  CommandAccessTable custom;
  CommandGrant by_view;
  by_view.webviews.push_back(GlobPattern::compile("panel-*").value());
  CommandGrant remote;
  remote.origin = OriginKind::remote;
  remote.remote_url = GlobPattern::compile("https://trusted.example/*").value();
  remote.windows.push_back(GlobPattern::compile("*").value());
  custom.allowed["do_it"] = {by_view, remote};
  EXPECT_TRUE(admit_command(custom, "do_it", "main", "panel-2", CallOrigin::local()).has_value());
  EXPECT_FALSE(admit_command(custom, "do_it", "panel-2", "main", CallOrigin::local()).has_value());
  const auto from_trusted = admit_command(custom, "do_it", "w", "w", CallOrigin::remote("https://trusted.example/a"));
  ASSERT_TRUE(from_trusted.has_value());
  EXPECT_EQ(**from_trusted, remote);
  EXPECT_FALSE(admit_command(custom, "do_it", "w", "w", CallOrigin::remote("https://other.example/")).has_value());

  // A denied key is refused whatever its grants.
  custom.denied["do_it"] = {by_view};
  EXPECT_FALSE(admit_command(custom, "do_it", "main", "panel-2", CallOrigin::local()).has_value());
}

TEST(CommandAccess, AdmissionCarriesTheFittingGrant) {
  const auto for_main = admit_command(table(), "plugin:event|listen", "main", "main", CallOrigin::local());
  const auto for_pet = admit_command(table(), "plugin:event|listen", "desktop-pet", "desktop-pet", CallOrigin::local());
  ASSERT_TRUE(for_main.has_value() && for_pet.has_value());
  EXPECT_EQ((*for_main)->windows.size(), 11U);
  ASSERT_EQ((*for_pet)->windows.size(), 1U);
  EXPECT_EQ((*for_pet)->windows.front().text(), "desktop-pet");
}

TEST(OpenerScope, WebAndMailLinksOnly) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://velmora.app/help", true}, {"http://example.com", true}, {"mailto:team@velmora.app", true},
      {"tel:+4930123456", true},          {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"HTTPS://example.com", false},     {"ftp://example.com", false},  {"", false},
      {"https:", false},
  };
  for (const Case& c : cases) {
    const auto result = opener_url_allowed(table(), c.url);
    EXPECT_EQ(result.has_value(), c.allowed) << c.url;
    if (!c.allowed && !result) {
      EXPECT_EQ(result.error(), std::string("Not allowed to open url ") + c.url);
    }
  }
  ASSERT_EQ(table().plugin_scopes.size(), 2U);
  EXPECT_EQ(table().plugin_scopes.at("fs"), PlugInScope{});
  EXPECT_EQ(table().plugin_scopes.at("opener").allow.size(), 4U);
  EXPECT_EQ(table().plugin_scopes.at("opener").allow.front(), core::Json({{"url", "mailto:*"}}));
}

TEST(PlugInCatalogue, MissingPlugInsAndOperationsGetTheirTexts) {
  struct Case {
    const char* key;
    const char* error;  // nullptr: the operation exists
  };
  const Case cases[] = {
      {"plugin:dialog|open", nullptr},
      {"plugin:shell|execute", nullptr},  // offered, though never admitted
      {"plugin:app|shell_version", nullptr},
      {"plugin:fs|scope-app-index", "Command scope-app-index not found"},
      {"plugin:dialog|ask", "Command ask not found"},
      {"plugin:notification|notify", "plugin notification not found"},
  };
  for (const Case& c : cases) {
    const auto key = split_plugin_key(c.key);
    ASSERT_TRUE(key.has_value()) << c.key;
    const auto result = check_plugin_operation(key->plugin, key->operation);
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.key;
      EXPECT_EQ(result.error(), c.error);
    } else {
      EXPECT_TRUE(result.has_value()) << c.key << ": " << result.error();
    }
  }
  EXPECT_FALSE(split_plugin_key("list_assets").has_value());
  EXPECT_FALSE(split_plugin_key("plugin:dialog").has_value());
}

// Every granted plug-in key is either an offered operation or one of the file
// system's scope keys, and the catalogue names each operation once.
TEST(PlugInCatalogue, AgreesWithTheAccessTable) {
  std::set<std::string> granted_keys;
  for (const auto& [key, grants] : table().allowed) {
    if (key.starts_with("plugin:")) granted_keys.insert(key);
  }
  std::set<std::string> catalogue_keys;
  for (const PlugInOperations& plugin : plugin_catalogue()) {
    std::set<std::string_view> names;
    for (const auto& list : {plugin.granted, plugin.offered_only, plugin.granted_non_ops}) {
      for (const std::string_view op : list) EXPECT_TRUE(names.insert(op).second) << plugin.plugin << "|" << op;
    }
    for (const auto& list : {plugin.granted, plugin.granted_non_ops}) {
      for (const std::string_view op : list) catalogue_keys.insert("plugin:" + std::string(plugin.plugin) + "|" + std::string(op));
    }
    for (const std::string_view op : plugin.offered_only) {
      EXPECT_FALSE(admitted("plugin:" + std::string(plugin.plugin) + "|" + std::string(op), "main")) << op;
    }
  }
  EXPECT_EQ(granted_keys, catalogue_keys);
}

}  // namespace
}  // namespace velmora::context
