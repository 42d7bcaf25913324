#include "platform/system_fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <optional>

namespace velmora::platform {
namespace {

constexpr const char* kMacFont = "/System/Library/Fonts/PingFang.ttc";
constexpr const char* kNotoCjkFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr const char* kDejaVuFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::optional<std::filesystem::path> fontconfig_cjk_match() {
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return std::nullopt;
  std::optional<std::filesystem::path> found;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=zh-cn"));
  if (pattern) {
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
      FcChar8* file = nullptr;
      FcLangSet* langs = nullptr;
      const bool covers_chinese = FcPatternGetLangSet(match, FC_LANG, 0, &langs) == FcResultMatch &&
                                  FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("zh-cn")) == FcLangEqual;
      if (covers_chinese && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        found = std::filesystem::path(reinterpret_cast<const char*>(file));
      }
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
  }
  FcConfigDestroy(config);
  return found;
}

}  // namespace

struct FontFallback::Config {
  FcConfig* config = FcInitLoadConfigAndFonts();
  ~Config() {
    if (config) FcConfigDestroy(config);
  }
};

FontFallback::FontFallback() : config_(std::make_unique<Config>()) {}
FontFallback::~FontFallback() = default;

std::vector<FontFace> FontFallback::faces_for(char32_t c, bool colour) const {
  std::vector<FontFace> faces;
  if (!config_->config) return faces;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  FcCharSet* wanted = FcCharSetCreate();
  if (!pattern || !wanted) {
    if (pattern) FcPatternDestroy(pattern);
    if (wanted) FcCharSetDestroy(wanted);
    return faces;
  }
  FcCharSetAddChar(wanted, c);
  FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
  if (colour) FcPatternAddBool(pattern, FC_COLOR, FcTrue);
  FcConfigSubstitute(config_->config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // Untrimmed: every font that has the character stays in the list, in order.
  if (FcFontSet* sorted = FcFontSort(config_->config, pattern, FcFalse, nullptr, &result)) {
    for (int i = 0; i < sorted->nfont; ++i) {
      FcCharSet* has = nullptr;
      FcChar8* file = nullptr;
      int index = 0;
      if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetHasChar(has, c) ||
          FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &file) != FcResultMatch) {
        continue;
      }
      FcPatternGetInteger(sorted->fonts[i], FC_INDEX, 0, &index);
      FontFace face{std::filesystem::path(reinterpret_cast<const char*>(file)), index};
      if (std::ranges::find(faces, face) == faces.end()) faces.push_back(std::move(face));
    }
    FcFontSetDestroy(sorted);
  }
  FcCharSetDestroy(wanted);
  FcPatternDestroy(pattern);
  return faces;
}

std::vector<std::filesystem::path> cjk_font_candidates(const EnvLookup& env) {
  std::vector<std::filesystem::path> candidates;
  if (const auto windir = env("WINDIR")) {
    const std::filesystem::path fonts = std::filesystem::path(*windir) / "Fonts";
    for (const char* name : {"msyh.ttc", "simhei.ttf", "simsun.ttc"}) candidates.push_back(fonts / name);
  }
  candidates.emplace_back(kMacFont);
  candidates.emplace_back(kNotoCjkFont);
  if (auto matched = fontconfig_cjk_match(); matched && std::ranges::find(candidates, *matched) == candidates.end()) {
    candidates.push_back(std::move(*matched));
  }
  candidates.emplace_back(kDejaVuFont);
  return candidates;
}

}  // namespace velmora::platform
