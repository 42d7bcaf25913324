#pragma once
// What the front end shows of the browser extension, per browser: whether
// the browser is installed and in which state its extension is, built from
// what the bridge recorded; the short-lived pending states of the install
// and retry commands; and the unpacked copy of the extension prepared from
// the installation's resources for loading in developer mode.
#include <filesystem>
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "sources/browser_extension_state.hpp"

namespace velmora::sources {

inline constexpr std::uint64_t kConnectedSeconds = 96;
inline constexpr std::string_view kPairingNotReadyText = "配对配置尚未初始化";
inline constexpr std::string_view kNoExtensionResourcesText = "安装包中没有找到浏览器扩展资源，请先运行扩展构建";
inline constexpr std::string_view kPreparedWithoutManifestText = "扩展资源缺少 manifest.json";
inline constexpr std::string_view kRevealWithoutManifestText = "扩展目录缺少 manifest.json，请重新准备扩展文件";
inline constexpr std::string_view kInstallInstruction =
    "开发测试：开启开发者模式，点击“加载已解压的扩展”，选择已打开的文件夹本身（里面直接包含 manifest.json）。"
    "如果已经出现“无法加载扩展”，直接点击“重试”即可。";

std::string_view extension_state_name(ExtensionState state);

// The status record: both browsers' install facts and extension states, the
// bridge's port, the protocol and desktop versions, the prepared folder.
core::Result<core::Json> build_extension_status(BrowserExtensionManager& manager, std::uint64_t now,
                                                std::optional<std::string_view> search_path = std::nullopt);

// Rebuilds "browser-extension/development/src" in the application-data
// directory from the first resource folder holding a manifest.json,
// flattening an inner "src" folder; records and gives the folder.
core::Result<std::filesystem::path> prepare_extension_files(BrowserExtensionManager& manager,
                                                            const std::filesystem::path& resource_dir,
                                                            const std::filesystem::path& app_data_dir);

// Every string of the value that begins with "src/" loses those four bytes.
void strip_src_prefix(core::Json& value);

// Copies a folder tree; files of the same name are overwritten.
core::Result<void> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

// Shows the prepared folder in the desktop's file manager.
core::Result<void> reveal_prepared_manifest(const shell::AppHandle& app, const std::filesystem::path& folder);

// Sets the prompt flag and rewrites the pairing file.
core::Result<void> dismiss_setup_prompt(BrowserExtensionManager& manager, core::Random& random);

}  // namespace velmora::sources
