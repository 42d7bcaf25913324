/*
 * Maps layout and theme keys to enum values, display names and palettes, and tests two boxes for
 * overlap. Lookups by kind index a table straight from the enum value, while lookups by key scan
 * for an exact, case-sensitive match and return nullopt when there is none. The tables are
 * constexpr, so nothing here changes at run time.
 */
#include "presentation/deck_types.hpp"

#include <array>

namespace velmora::presentation {
namespace {

struct LayoutNames {
  std::string_view name;
  std::string_view display;
};

// Row order must match LayoutKind, because layout_name indexes by enum value and layout_from_name
// casts the row number back: "image-left" is row 4 and ImageLeft is 4.
constexpr std::array<LayoutNames, kLayoutCount> kLayoutNames{{
    {"cover", "Cover"},
    {"section", "Section"},
    {"content", "Content"},
    {"two-column", "Two column"},
    {"image-left", "Image left"},
    {"image-right", "Image right"},
    {"statement", "Statement"},
    {"insight", "Insight"},
    {"metrics", "Metrics"},
    {"process", "Process"},
    {"comparison", "Comparison"},
    {"grid", "Grid"},
    {"canvas", "Freeform canvas"},
}};

constexpr std::array<ThemePalette, 6> kPalettes{{
    {"Light", "F7F8FA", "172033", "586579", "2563EB", "D9DFE8", "FFFFFF", "EFF3F8"},
    {"Dark", "101722", "F3F6FC", "B7C3D5", "8BBEFF", "354257", "182333", "202D3E"},
    {"Warm", "FAF3E8", "3D3028", "76604F", "AE4929", "DCCDBB", "FFFDF8", "F1E8DA"},
    {"Mono", "F2F1ED", "171717", "555555", "171717", "B8B6B0", "FFFFFF", "E5E4DF"},
    {"Vivid", "FFF4E8", "20172E", "58496B", "E7472E", "E3C9B8", "FFFFFF", "F8DDC8"},
    {"Pastel", "F4F0FA", "2C2740", "68617C", "8062B2", "D9D1E7", "FCFAFF", "EAE3F3"},
}};
// Runs parallel to kPalettes: "warm" is index 2 and so selects the third palette.
constexpr std::array<std::string_view, 6> kThemeKeys{"light", "dark", "warm", "mono", "vivid", "pastel"};

}  // namespace

std::string_view layout_name(LayoutKind kind) { return kLayoutNames[static_cast<std::size_t>(kind)].name; }

std::string_view layout_display_name(LayoutKind kind) {
  return kLayoutNames[static_cast<std::size_t>(kind)].display;
}

std::optional<LayoutKind> layout_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kLayoutNames.size(); ++i) {
    if (kLayoutNames[i].name == name) return static_cast<LayoutKind>(i);
  }
  return std::nullopt;
}

bool is_structured(LayoutKind kind) {
  return kind == LayoutKind::Metrics || kind == LayoutKind::Process || kind == LayoutKind::Comparison ||
         kind == LayoutKind::Grid;
}

std::optional<ThemePalette> palette_for_theme(std::string_view theme) {
  for (std::size_t i = 0; i < kThemeKeys.size(); ++i) {
    if (kThemeKeys[i] == theme) return kPalettes[i];
  }
  return std::nullopt;
}

bool boxes_overlap(const Box& a, const Box& b) {
  // The comparisons are strict, so a box ending at x 100 does not overlap one starting there: 100
  // < 100 is false.
  return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

}  // namespace velmora::presentation
