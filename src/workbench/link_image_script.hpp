#pragma once
// The script every frame of a browser tab runs first: dragging a link laid
// over a picture (a card in a feed) carries the picture itself, through the
// page's standard drag formats. It has no channel to the application.
#include <string_view>

namespace velmora::workbench {

extern const std::string_view kLinkImageScript;

}  // namespace velmora::workbench
