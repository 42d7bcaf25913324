#pragma once
// Font files that can render Chinese text, for documents the application
// writes itself (PDF). The fixed list of the usual system locations comes
// first, in the order the PDF writer tries them: the Windows fonts when
// WINDIR is set, the macOS system font, Debian's Noto Sans CJK collection;
// then what fontconfig matches for Chinese sans-serif text; then DejaVu Sans
// as the last resort (no CJK, but every Latin text still renders).
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/known_folders.hpp"

namespace velmora::platform {

std::vector<std::filesystem::path> cjk_font_candidates(const EnvLookup& env);

// One face of a font file (collections hold several).
struct FontFace {
  std::filesystem::path file;
  int index = 0;
  bool operator==(const FontFace&) const = default;
};

// The system's fonts as fontconfig orders them for sans-serif text, asked
// character by character for text the main font cannot draw. One instance
// loads the configuration once; it is not shared between threads.
class FontFallback {
 public:
  FontFallback();
  ~FontFallback();
  FontFallback(const FontFallback&) = delete;
  FontFallback& operator=(const FontFallback&) = delete;

  // The faces that have `c`, best first; empty when no font has it. With
  // `colour`, colour fonts come first (for emoji).
  std::vector<FontFace> faces_for(char32_t c, bool colour) const;

 private:
  struct Config;
  std::unique_ptr<Config> config_;
};

}  // namespace velmora::platform
