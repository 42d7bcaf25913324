#include "harness/workspace_roots.hpp"

#include "conversations/conversation_id.hpp"
#include "conversations/project_bindings.hpp"
#include "platform/os_error.hpp"

namespace velmora::harness {

core::Result<std::filesystem::path> resolve_workspace_root(const ConversationPlaces& places, std::string_view key,
                                                           HarnessPermission mode) {
  auto project = conversations::find_conversation_project(places.window_label, places.app_data_dir, places.kept,
                                                          *places.binding_lock, key);
  VELMORA_TRY(project);
  if (*project) return **project;
  if (mode == HarnessPermission::full) {
    if (!places.profile_dir) return core::fail(std::string(kUnknownPathText));
    return *places.profile_dir;
  }
  auto working = conversations::harness_working_directory(places.app_data_dir, key);
  std::error_code ec;
  std::filesystem::create_directories(working, ec);
  if (ec) return core::fail(platform::os_error_text(ec));
  return working;
}

core::Result<std::filesystem::path> resolve_plugin_draft_directory(const ConversationPlaces& places,
                                                                   std::string_view key) {
  if (!key.starts_with(kMainChatPrefix)) return core::fail(std::string("请在主聊天中创建 Harness 插件"));
  auto mode =
      read_harness_permissions(places.window_label, places.app_data_dir, places.kept, *places.binding_lock, key, {});
  VELMORA_TRY(mode);
  if (*mode == HarnessPermission::read_only) return core::fail(std::string(kReadOnlyConversationText));
  auto project = conversations::find_conversation_project(places.window_label, places.app_data_dir, places.kept,
                                                          *places.binding_lock, key);
  VELMORA_TRY(project);
  if (*project) return **project;
  std::error_code ec;
  auto canonical = std::filesystem::canonical(std::filesystem::absolute(places.app_data_dir, ec), ec);
  if (ec) return core::fail("无法定位插件保存目录：" + platform::os_error_text(ec));
  return canonical;
}

}  // namespace velmora::harness
