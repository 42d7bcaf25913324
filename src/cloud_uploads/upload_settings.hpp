#pragma once
// Where the public-link uploads go: the two temporary hosts' origins and the
// bucket service's account domain. Settings read from the application's
// environment so development builds and tests can point them elsewhere;
// anything unusable (not https, or plain http off loopback) falls back to
// the fixed value.
#include <string>
#include <string_view>

#include "shell/app_handle.hpp"

namespace velmora::cloud_uploads {

inline constexpr std::string_view kTmpfilesOriginVariable = "VELMORA_TMPFILES_ORIGIN";
inline constexpr std::string_view kDefaultTmpfilesOrigin = "https://tmpfiles.org";
inline constexpr std::string_view kLitterboxOriginVariable = "VELMORA_LITTERBOX_ORIGIN";
inline constexpr std::string_view kDefaultLitterboxOrigin = "https://litterbox.catbox.moe";
// The domain under which an account's S3-compatible endpoint lives
// ("https://<account>.<domain>").
inline constexpr std::string_view kR2DomainVariable = "VELMORA_R2_ACCOUNT_DOMAIN";
inline constexpr std::string_view kDefaultR2Domain = "r2.cloudflarestorage.com";
// The folder of a source checkout that holds the desktop shell's project,
// searched below the working directory for "r2.local.json".
inline constexpr std::string_view kShellProjectDirVariable = "VELMORA_SHELL_PROJECT_DIR";
inline constexpr std::string_view kDefaultShellProjectDir = "desktop";

std::string tmpfiles_origin(const shell::AppHandle& app);
std::string litterbox_origin(const shell::AppHandle& app);
std::string r2_account_domain(const shell::AppHandle& app);
std::string shell_project_dir_name(const shell::AppHandle& app);

}  // namespace velmora::cloud_uploads
