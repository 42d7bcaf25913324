#include "cloud_uploads/upload_settings.hpp"

#include <algorithm>

#include "cloud/api_base.hpp"
#include "core/text.hpp"
#include "platform/system_services.hpp"

namespace velmora::cloud_uploads {
namespace {

std::string origin_setting(const shell::AppHandle& app, std::string_view variable, std::string_view fallback) {
  if (const auto configured = app.services().environment()(variable)) {
    if (std::string origin = cloud::usable_cloud_api_base(*configured); !origin.empty()) return origin;
  }
  return std::string(fallback);
}

// A plain name: letters, digits, '-', '_' and '.', not "." or "..".
std::string name_setting(const shell::AppHandle& app, std::string_view variable, std::string_view fallback) {
  if (const auto configured = app.services().environment()(variable)) {
    const std::string_view name = core::trim_unicode(*configured);
    const bool plain = !name.empty() && name != "." && name != ".." && std::ranges::all_of(name, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
             c == '.';
    });
    if (plain) return std::string(name);
  }
  return std::string(fallback);
}

}  // namespace

std::string tmpfiles_origin(const shell::AppHandle& app) {
  return origin_setting(app, kTmpfilesOriginVariable, kDefaultTmpfilesOrigin);
}

std::string litterbox_origin(const shell::AppHandle& app) {
  return origin_setting(app, kLitterboxOriginVariable, kDefaultLitterboxOrigin);
}

std::string r2_account_domain(const shell::AppHandle& app) {
  return name_setting(app, kR2DomainVariable, kDefaultR2Domain);
}

std::string shell_project_dir_name(const shell::AppHandle& app) {
  return name_setting(app, kShellProjectDirVariable, kDefaultShellProjectDir);
}

}  // namespace velmora::cloud_uploads
