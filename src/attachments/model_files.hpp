#pragma once
// The three actions the chat offers on a 3D model file: read it as text,
// save a copy elsewhere, open it in another program.
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/random.hpp"
#include "core/result.hpp"
#include "platform/kept_from_children.hpp"
#include "platform/known_folders.hpp"

namespace velmora::platform {
class Opener;
class ProcessTree;
}

namespace velmora::attachments {

inline constexpr std::uint64_t kModelTextLimit = 8 * 1024 * 1024;

inline constexpr std::string_view kModelPathText = "需要本地模型文件的绝对路径";
inline constexpr std::string_view kModelMissingPrefix = "找不到模型文件：";
inline constexpr std::string_view kUnsupportedModelText = "请选择支持的模型文件";
inline constexpr std::string_view kModelNotTextText = "此格式请使用「复制文件」";
inline constexpr std::string_view kModelTextTooLargeText = "模型文本超过 8 MB，请使用「另存为」";
inline constexpr std::string_view kModelBinaryText = "此文件含有二进制数据";
inline constexpr std::string_view kModelNotUtf8Text = "此文件不是 UTF-8 文本";
inline constexpr std::string_view kCopyTargetInvalidText = "另存位置无效";
inline constexpr std::string_view kCopyFailedPrefix = "复制模型失败：";
inline constexpr std::string_view kSaveFailedPrefix = "保存模型失败：";
inline constexpr std::string_view kUnknownOpenWithText = "未知的打开方式";
inline constexpr std::string_view kNoCodeEditorText = "未找到 VS Code，请用「打开方式」选择应用。";

// The canonical path of an existing model file of a supported format, from
// an absolute path text without any ':'.
core::Result<std::filesystem::path> check_model_file_path(std::string_view path);

// The path is picked: a file `kept` holds is refused.
core::Result<std::string> read_model_text(std::string_view path, const platform::KeptFromChildren& kept);

// Copies the model to `destination` (checked by `validate_target`) through a
// ".tmp" twin in the destination's folder that replaces the destination.
using SaveTargetCheck = std::function<core::Result<std::filesystem::path>(const std::filesystem::path&)>;
core::Result<void> save_model_copy(std::string_view path, std::string_view destination,
                                   const SaveTargetCheck& validate_target, const platform::KeptFromChildren& kept,
                                   core::Random& random);

// The code editor to open models with: the first existing of the fixed
// install places and the "code" launchers found on the absolute folders of
// `search_path` (the system's folders: it is handed to the user).
std::optional<std::filesystem::path> find_code_editor(std::string_view search_path,
                                                      std::span<const std::string_view> install_paths);

// "vscode" starts the code editor on the model (on `tree`); "choose" hands
// it to the desktop opener, which lets the user pick the program.
core::Result<void> open_model_with(platform::ProcessTree& tree, std::string_view path, std::string_view application,
                                   platform::Opener& opener, std::span<const std::string_view> install_paths);

}  // namespace velmora::attachments
