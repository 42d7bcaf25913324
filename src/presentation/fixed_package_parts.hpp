#pragma once
// The fixed parts of every package: the theme, the slide master, the thirteen
// layouts and the notes master. None of them draws anything.
#include <string>
#include <string_view>

#include "presentation/deck_types.hpp"

namespace velmora::presentation {

std::string write_theme_xml(const ThemePalette& palette, std::string_view accent);
std::string write_slide_master_xml(const ThemePalette& palette);
std::string write_slide_layout_xml(LayoutKind kind);
std::string write_notes_master_xml();

}  // namespace velmora::presentation
