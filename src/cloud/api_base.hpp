#pragma once
// Where the cloud service lives: an https origin without a trailing slash.
// It is a setting, read from the application's environment
// (VELMORA_CLOUD_API_BASE) so that development builds and tests can point it
// elsewhere; anything unusable falls back to the fixed origin. Plain http is
// accepted only for a loopback host, so a setting can never send the bearer
// token over an unencrypted connection to another machine.
#include <string>
#include <string_view>

#include "shell/app_handle.hpp"

namespace velmora::cloud {

inline constexpr std::string_view kCloudApiBaseVariable = "VELMORA_CLOUD_API_BASE";
inline constexpr std::string_view kDefaultCloudApiBase = "https://api.kestrune.com";

std::string cloud_api_base(const shell::AppHandle& app);

// The origin `text` names when it is a usable base (https, or http on
// 127.0.0.1 / localhost / [::1]; no path, query or credentials), trailing
// slashes dropped; empty otherwise.
std::string usable_cloud_api_base(std::string_view text);

// The lower-cased host of a base or request URL ("" when there is none).
std::string url_host(std::string_view url);

}  // namespace velmora::cloud
