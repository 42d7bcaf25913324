#pragma once
// Where the Vuzer engine comes from: the command-line program of the package
// "vuzer-3d" at exactly 0.4.5, accepted only when each of its six files has
// its pinned SHA-256; installed from the package registry (archive pinned by
// its SHA-512) into the local data folder when no accepted copy is found.
// And where Node.js is: the harness runtime's own, else the first on PATH.
// Everything here blocks (files, network): callers run it on the blocking pool.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/random.hpp"
#include "core/result.hpp"
#include "platform/known_folders.hpp"

namespace velmora::vuzer {

inline constexpr std::string_view kEngineVersion = "0.4.5";
inline constexpr std::string_view kInstallHint =
    "请安装官方 npm 包 npm install -g vuzer-3d@0.4.5，或将 VELMORA_VUZER_CLI 设为该版本 bin/vuzer.mjs 的绝对路径。";
inline constexpr std::string_view kCliOverrideVariable = "VELMORA_VUZER_CLI";
// The package registry's base address (see download_base.hpp); without it
// nothing is downloaded.
inline constexpr std::string_view kRegistryVariable = "VELMORA_NPM_REGISTRY";
inline constexpr std::string_view kArchivePath = "/vuzer-3d/-/vuzer-3d-0.4.5.tgz";
// The pins ship with the application, beside the Node.js runtime they are run
// on: resources/vuzer/engine-pins.json, {"files":{"<path>":"<sha256>",...},
// "archive":"<sha512>"} with the six files of kPackageFiles.
inline constexpr std::string_view kPinsFile = "vuzer/engine-pins.json";
inline constexpr std::array<std::string_view, 6> kPackageFiles = {
    "package.json", "bin/vuzer.mjs", "bin/blend-bridge.mjs", "lib/index.mjs", "lib/edge.mjs", "wasm/vuzer.wasm"};
inline constexpr std::uint64_t kMaxPackageFileBytes = 4'194'304;
inline constexpr std::string_view kNoNodeText =
    "找不到 Node.js。请修复桌面客户端以恢复自带 Harness Node，或安装 Node.js 24 LTS 后重启。";

struct EnginePins {
  std::array<std::string, 6> files;  // lower-case hex SHA-256, in kPackageFiles order
  std::string archive;               // lower-case hex SHA-512 of the .tgz
};

// The pins of the resource folder; nothing when the file is missing or malformed.
std::optional<EnginePins> load_engine_pins(const std::filesystem::path& resource_dir);

struct EngineLookup {
  std::filesystem::path local_data_dir;
  std::filesystem::path roaming_data_dir;
  platform::EnvLookup env;
  std::optional<EnginePins> pins;  // none: no copy can be accepted
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds request_timeout{45'000};
};

// The accepted entry script, or the message for the user.
core::Result<std::filesystem::path> locate_vuzer_cli(const EngineLookup& lookup, core::Random& random);
bool verify_vuzer_cli(const std::filesystem::path& entry, const EnginePins& pins);
core::Result<std::filesystem::path> install_vuzer_engine(const std::filesystem::path& install_root,
                                                         std::span<const std::uint8_t> archive, const EnginePins& pins,
                                                         core::Random& random);
std::optional<std::filesystem::path> vuzer_package_entry(const std::filesystem::path& package);

std::optional<std::filesystem::path> resolve_node_exe_path(const std::optional<std::filesystem::path>& runtime_dir);
core::Result<std::filesystem::path> locate_node_exe(const std::optional<std::filesystem::path>& candidate,
                                                    const platform::EnvLookup& env);
// The absolute entries of PATH, in order.
std::vector<std::filesystem::path> absolute_path_entries(const platform::EnvLookup& env);

}  // namespace velmora::vuzer
