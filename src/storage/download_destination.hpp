#pragma once
// Where a download that a window's page starts is saved: the user's download
// folder (XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Downloads), made when it
// is missing, under the name the page suggests made safe for a file name.
// Nothing there is replaced: a taken name gets its first free numbered
// variant ("report_2.txt"), and the answer is reserved for the download as
// an empty file. The folder is the user's choice, checked against what
// `kept` holds.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"
#include "platform/kept_from_children.hpp"
#include "platform/known_folders.hpp"

namespace velmora::storage {

core::Result<std::filesystem::path> download_destination(const platform::EnvLookup& env,
                                                         std::string_view suggested_name,
                                                         const platform::KeptFromChildren& kept);

}  // namespace velmora::storage
