#pragma once
// Data files compiled into the program unchanged (made by embed_file.cmake from
// the files under resources/ at build time).
#include <string_view>

namespace velmora::context {

// The exact text of resources/config/velmora.conf.json. The update check reads
// the updater's endpoints from it at run time; see app_config.hpp.
extern const std::string_view embedded_config_text;

// resources/icons/icon-32.rgba: the 32 x 32 default window icon, 8-bit RGBA,
// row by row from the top.
extern const std::string_view default_window_icon_rgba;

}  // namespace velmora::context
