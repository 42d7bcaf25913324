#pragma once
// The one record the shell needs to run the application: configuration,
// package information, default window icon, the front-end asset table and the
// access table. Built once at start-up from data fixed at build time; the
// access table, the largest part, on its first use.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "context/app_config.hpp"
#include "context/command_access.hpp"
#include "context/frontend_asset_table.hpp"
#include "context/identifier.hpp"
#include "context/semver.hpp"
#include "core/result.hpp"

namespace velmora::context {

// The application's name and version as the shell reports them.
struct PackageInfo {
  std::string name;           // productName
  SemVer version;             // parsed from the configuration's version text
  std::string internal_name;  // the package name inside the build
  bool operator==(const PackageInfo&) const = default;
};

// 8-bit RGBA, row by row from the top.
struct WindowIcon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const WindowIcon&) const = default;
};

inline constexpr std::uint32_t default_icon_size = 32;

struct ApplicationContext {
  AppConfig config;
  PackageInfo package;
  std::optional<WindowIcon> default_window_icon;  // for windows without an icon of their own
  const FrontendAssetTable* frontend_assets = nullptr;  // never null once built; static data
  const CommandAccessTable& access() const { return application_access_table(); }
  bool operator==(const ApplicationContext&) const = default;
};

// Reads no file, setting or environment variable: the same result every run.
// Fails only if the built-in data were broken, which the tests rule out.
core::Result<ApplicationContext> build_application_context(const FrontendAssetTable& frontend_assets);

}  // namespace velmora::context
