#pragma once
// The project folder bound to a conversation, kept in chat-harness-projects.json
// ({"<conversation key>":"<canonical folder>"}) and read anew for each use,
// under the harness binding lock.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/kept_from_children.hpp"
#include "core/poisoned_mutex.hpp"
#include "core/result.hpp"

namespace velmora::conversations {

inline constexpr std::string_view kProjectsUnreadableText = "无法读取本地项目";
inline constexpr std::string_view kProjectsUnsavableText = "无法保存本地项目";
inline constexpr std::string_view kProjectBindingsFileName = "chat-harness-projects.json";
inline constexpr std::string_view kNotAFolderText = "所选工作区不是文件夹";
inline constexpr std::string_view kPathNotUtf8Text = "path contains invalid UTF-8 characters";
inline constexpr std::string_view kProjectPickerTitle = "选择本会话可使用的项目文件夹";
// A bindings file that exists but cannot be read as bindings is not
// overwritten: saving over it would lose every other conversation's folder.
inline constexpr std::string_view kDamagedBindingsText = "本地项目记录已损坏，未覆盖保存：";

using ProjectBindings = std::map<std::string, std::filesystem::path>;

// The bindings, or nothing when the file is missing; a file that exists but
// cannot be read or parsed gives the reason. Callers hold the binding lock.
core::Result<std::optional<ProjectBindings>> load_harness_projects(const std::filesystem::path& app_data_dir,
                                                                   const platform::KeptFromChildren& kept);
// The bindings for look-ups: a missing, unreadable or malformed file binds nothing.
ProjectBindings read_harness_projects(const std::filesystem::path& app_data_dir,
                                      const platform::KeptFromChildren& kept);

// The folder bound to the conversation, checked against the calling window.
core::Result<std::optional<std::filesystem::path>> find_conversation_project(std::string_view window_label,
                                                                             const std::filesystem::path& app_data_dir,
                                                                             const platform::KeptFromChildren& kept,
                                                                             core::PoisonableMutex& binding_lock,
                                                                             std::string_view key);

// Binds `chosen` (canonicalised; must be a folder) to the conversation, or
// removes the binding when `chosen` is nothing. The bound folder, or nothing
// after a removal.
core::Result<std::optional<std::filesystem::path>> bind_conversation_project(
    std::string_view window_label, const std::filesystem::path& app_data_dir, const platform::KeptFromChildren& kept,
    core::PoisonableMutex& binding_lock, std::string_view key, const std::optional<std::filesystem::path>& chosen);

}  // namespace velmora::conversations
