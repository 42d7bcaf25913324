#pragma once
// Font files that can render Chinese text, for documents the application
// writes itself (PDF). The fixed list of the usual system locations comes
// first, in the order the PDF writer tries them: the Windows fonts when
// WINDIR is set, the macOS system font, Debian's Noto Sans CJK collection;
// then what fontconfig matches for Chinese sans-serif text; then DejaVu Sans
// as the last resort (no CJK, but every Latin text still renders).
#include <filesystem>
#include <vector>

#include "platform/known_folders.hpp"

namespace velmora::platform {

std::vector<std::filesystem::path> cjk_font_candidates(const EnvLookup& env);

}  // namespace velmora::platform
