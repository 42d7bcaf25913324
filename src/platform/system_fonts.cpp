/*
 * Finds font files in two ways. One call builds an ordered list of candidate paths for Chinese
 * text from fixed locations plus a fontconfig match; the other asks fontconfig which faces contain
 * a given character. Both go through one table of fontconfig functions, filled on first use, and
 * give no fontconfig results when that table is unavailable. Patterns, character sets and font
 * sets made along the way are freed before returning, so file names are copied into paths first.
 */
#include "platform/system_fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <optional>

#include "core/shared_library.hpp"

namespace velmora::platform {
namespace {

constexpr const char* kMacFont = "/System/Library/Fonts/PingFang.ttc";
constexpr const char* kNotoCjkFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr const char* kDejaVuFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// fontconfig is opened by the first font lookup, not linked: only the PDF
// and picture writers look fonts up, and the library with its font and XML
// parsers would otherwise be loaded by every run.
#define VELMORA_FONTCONFIG_FUNCTIONS(X)                                                                              \
  X(FcCharSetAddChar) X(FcCharSetCreate) X(FcCharSetDestroy) X(FcCharSetHasChar) X(FcConfigDestroy)                  \
  X(FcConfigSubstitute) X(FcDefaultSubstitute) X(FcFontMatch) X(FcFontSetDestroy) X(FcFontSort)                      \
  X(FcInitLoadConfigAndFonts) X(FcLangSetHasLang) X(FcNameParse) X(FcPatternAddBool) X(FcPatternAddCharSet)          \
  X(FcPatternDestroy) X(FcPatternGetCharSet) X(FcPatternGetInteger) X(FcPatternGetLangSet) X(FcPatternGetString)

// The same name list makes the fields here and resolves them in fontconfig(), so a newly used
// fontconfig call has to be added to that list.
struct FontconfigFunctions {
  VELMORA_FONTCONFIG_FUNCTIONS(VELMORA_LIBRARY_FIELD)
};

// The functions, or null when fontconfig cannot be loaded: the lookups then
// find no fonts, as they do when fontconfig knows none.
const FontconfigFunctions* fontconfig() {
  static core::LibraryOnFirstUse<FontconfigFunctions> library([] {
    return core::load_functions<FontconfigFunctions>(
        "the font library", {VELMORA_FONTCONFIG_SONAME}, [](core::LibraryLoader& loader, FontconfigFunctions& functions) {
          VELMORA_FONTCONFIG_FUNCTIONS(VELMORA_LIBRARY_RESOLVE)
        });
  });
  const auto& loaded = library.get();
  return loaded.ok() ? &loaded : nullptr;
}

// Loads a configuration of its own for this one query and destroys it before returning, unlike
// FontFallback, which keeps its configuration between queries.
std::optional<std::filesystem::path> fontconfig_cjk_match() {
  const FontconfigFunctions* functions = fontconfig();
  if (!functions) return std::nullopt;
  const FontconfigFunctions& fc = *functions;
  FcConfig* config = fc.FcInitLoadConfigAndFonts();
  if (!config) return std::nullopt;
  std::optional<std::filesystem::path> found;
  FcPattern* pattern = fc.FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=zh-cn"));
  if (pattern) {
    // Both substitutions have to run before matching: the first applies the configuration's rules,
    // the second fills in what the pattern still leaves unset.
    fc.FcConfigSubstitute(config, pattern, FcMatchPattern);
    fc.FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = fc.FcFontMatch(config, pattern, &result)) {
      FcChar8* file = nullptr;
      FcLangSet* langs = nullptr;
      // FcFontMatch returns the nearest font even when none suits, so the language is checked
      // here. Only FcLangEqual passes: a font listing zh-tw but not zh-cn is turned down.
      const bool covers_chinese = fc.FcPatternGetLangSet(match, FC_LANG, 0, &langs) == FcResultMatch &&
                                  fc.FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("zh-cn")) == FcLangEqual;
      if (covers_chinese && fc.FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        // The string belongs to `match`, so it is copied into a path before the pattern is
        // destroyed.
        found = std::filesystem::path(reinterpret_cast<const char*>(file));
      }
      fc.FcPatternDestroy(match);
    }
    fc.FcPatternDestroy(pattern);
  }
  fc.FcConfigDestroy(config);
  return found;
}

}  // namespace

struct FontFallback::Config {
  // Set only when fontconfig was loaded.
  FcConfig* config = fontconfig() ? fontconfig()->FcInitLoadConfigAndFonts() : nullptr;
  // A non-null config implies that the function table loaded, so fontconfig() can be dereferenced
  // without another check.
  ~Config() {
    if (config) fontconfig()->FcConfigDestroy(config);
  }
};

FontFallback::FontFallback() : config_(std::make_unique<Config>()) {}
// Defaulted here rather than in the header, because unique_ptr needs the complete Config to delete
// it.
FontFallback::~FontFallback() = default;

// Sorts the fonts for a pattern that asks for `c`, then keeps those that really contain it, since
// the sort also returns fonts without it.
std::vector<FontFace> FontFallback::faces_for(char32_t c, bool colour) const {
  std::vector<FontFace> faces;
  if (!config_->config) return faces;
  const FontconfigFunctions& fc = *fontconfig();
  FcPattern* pattern = fc.FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  FcCharSet* wanted = fc.FcCharSetCreate();
  if (!pattern || !wanted) {
    if (pattern) fc.FcPatternDestroy(pattern);
    if (wanted) fc.FcCharSetDestroy(wanted);
    return faces;
  }
  fc.FcCharSetAddChar(wanted, c);
  // The pattern keeps its own reference to the set, so `wanted` is still destroyed separately
  // below.
  fc.FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
  // A preference in the ordering, not a filter: plain fonts with the character still follow.
  if (colour) fc.FcPatternAddBool(pattern, FC_COLOR, FcTrue);
  fc.FcConfigSubstitute(config_->config, pattern, FcMatchPattern);
  fc.FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // Untrimmed: every font that has the character stays in the list, in order.
  if (FcFontSet* sorted = fc.FcFontSort(config_->config, pattern, FcFalse, nullptr, &result)) {
    for (int i = 0; i < sorted->nfont; ++i) {
      FcCharSet* has = nullptr;
      FcChar8* file = nullptr;
      int index = 0;
      if (fc.FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch ||
          !fc.FcCharSetHasChar(has, c) || fc.FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &file) != FcResultMatch) {
        continue;
      }
      // When the pattern has no index, `index` stays 0, the first face of the file.
      fc.FcPatternGetInteger(sorted->fonts[i], FC_INDEX, 0, &index);
      FontFace face{std::filesystem::path(reinterpret_cast<const char*>(file)), index};
      // Compares file and index together, so two faces of one collection are both kept while a
      // repeated face is dropped at its later, worse place.
      if (std::ranges::find(faces, face) == faces.end()) faces.push_back(std::move(face));
    }
    fc.FcFontSetDestroy(sorted);
  }
  fc.FcCharSetDestroy(wanted);
  fc.FcPatternDestroy(pattern);
  return faces;
}

// The order is the order of preference. No path is checked for existence, so a caller has to
// expect missing files.
std::vector<std::filesystem::path> cjk_font_candidates(const EnvLookup& env) {
  std::vector<std::filesystem::path> candidates;
  if (const auto windir = env("WINDIR")) {
    const std::filesystem::path fonts = std::filesystem::path(*windir) / "Fonts";
    for (const char* name : {"msyh.ttc", "simhei.ttf", "simsun.ttc"}) candidates.push_back(fonts / name);
  }
  candidates.emplace_back(kMacFont);
  candidates.emplace_back(kNotoCjkFont);
  // A match already listed keeps its earlier place. Without WINDIR, a match on kNotoCjkFont leaves
  // three candidates in all, and a match on some other file makes four.
  if (auto matched = fontconfig_cjk_match(); matched && std::ranges::find(candidates, *matched) == candidates.end()) {
    candidates.push_back(std::move(*matched));
  }
  candidates.emplace_back(kDejaVuFont);
  return candidates;
}

}  // namespace velmora::platform
