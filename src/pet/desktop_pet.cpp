/*
 * Decides whether a pet description is acceptable, judging the pet's own fields first and then
 * each motion that is present. The checks are pure and answer only yes or no, without saying which
 * rule failed. Motions are judged by their data URL's text and their numbers; no image is opened.
 */
#include "pet/desktop_pet.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"

namespace velmora::pet {
namespace {

struct MotionPrefix {
  std::string_view text;
  bool sheet;  // may hold several frames
};

constexpr std::array<MotionPrefix, 4> kMotionPrefixes{{
    {"data:image/png;base64,", true},
    {"data:image/gif;base64,", false},
    {"data:image/webp;base64,", false},
    {"data:video/webm;base64,", false},
}};

constexpr std::size_t kMinMotionUrlBytes = 22;
constexpr std::uint16_t kMaxSheetFrames = 1024;
constexpr std::uint8_t kMaxFps = 60;

// The standard base64 alphabet with its padding sign; the URL-safe '-' and '_' are refused.
bool base64_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

}  // namespace

bool validate_pet_motion(const PetMotion& motion) {
  const std::string_view url = motion.url;
  // The shortest prefixes are themselves 22 bytes, so a bare prefix passes here and is refused by
  // the empty-payload check.
  if (url.size() < kMinMotionUrlBytes || url.size() > kMaxMotionUrlBytes) return false;
  const auto prefix =
      std::ranges::find_if(kMotionPrefixes, [&](const MotionPrefix& p) { return url.starts_with(p.text); });
  if (prefix == kMotionPrefixes.end()) return false;
  // The payload is checked byte by byte, never decoded.
  const std::string_view payload = url.substr(prefix->text.size());
  if (payload.empty() || !std::ranges::all_of(payload, base64_byte)) return false;
  // Every format may declare one frame, but only a PNG may declare more: 8 frames pass for PNG and
  // fail for GIF.
  const bool frames_ok = motion.frames == 1 || (prefix->sheet && motion.frames >= 2 && motion.frames <= kMaxSheetFrames);
  if (!frames_ok) return false;
  // Since frames is at least 1 here, 8 frames allow 1 to 8 columns.
  if (motion.columns < 1 || motion.columns > motion.frames) return false;
  return motion.fps >= 1 && motion.fps <= kMaxFps;
}

bool validate_desktop_pet(const DesktopPet& pet) {
  const auto side_ok = [](std::uint16_t side) { return side >= kMinPetSide && side <= kMaxPetSide; };
  if (!side_ok(pet.width) || !side_ok(pet.height)) return false;
  // Blankness is judged on the trimmed label, but its length on the whole one, so surrounding
  // spaces count towards the limit.
  if (core::trim_unicode(pet.label).empty() || core::count_scalars(pet.label) > kMaxPetLabelScalars) return false;
  if (pet.provider && (pet.provider->empty() || pet.provider->size() > kMaxProviderBytes)) return false;
  // A provider and an idle motion come together or not at all; the other motions are optional
  // either way.
  if (pet.provider.has_value() != pet.idle.has_value()) return false;
  for (const auto* motion : {&pet.idle, &pet.active, &pet.tap, &pet.drag, &pet.typing}) {
    if (*motion && !validate_pet_motion(**motion)) return false;
  }
  return true;
}

}  // namespace velmora::pet
