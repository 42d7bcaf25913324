#pragma once
// The base address of an outside download (the package registry, the model
// hub): a setting read from the application's environment. Only https, or
// plain http to a loopback host, with no credentials, query or fragment;
// anything else counts as unset.
#include <string>
#include <string_view>

#include "platform/known_folders.hpp"

namespace velmora::vuzer {

// The base without trailing slashes, or empty when `text` is unusable.
std::string usable_download_base(std::string_view text);

// The variable's usable value, or empty.
std::string download_base(const platform::EnvLookup& env, std::string_view variable);

}  // namespace velmora::vuzer
