#pragma once
// The pet configuration the main window hands to the desktop pet: its size,
// label, source and inline animations, with the rules a shown pet keeps.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/record_table.hpp"

namespace velmora::pet {

// One animation: a sprite sheet or a short video as a base64 data URL.
struct PetMotion {
  std::string url;
  std::uint16_t frames = 0;
  std::uint16_t columns = 0;
  std::uint8_t fps = 0;
};

struct DesktopPet {
  std::optional<std::string> provider;  // present exactly when `idle` is
  std::string label;                    // stored as given, untrimmed
  std::uint16_t width = 0;              // logical pixels
  std::uint16_t height = 0;
  std::optional<PetMotion> idle;
  std::optional<PetMotion> active;
  std::optional<PetMotion> tap;
  std::optional<PetMotion> drag;
  std::optional<PetMotion> typing;
};

inline constexpr std::uint16_t kMinPetSide = 48;
inline constexpr std::uint16_t kMaxPetSide = 320;
inline constexpr std::size_t kMaxPetLabelScalars = 50;
inline constexpr std::size_t kMaxProviderBytes = 214;
inline constexpr std::size_t kMaxMotionUrlBytes = 5'592'440;

bool validate_pet_motion(const PetMotion& motion);
bool validate_desktop_pet(const DesktopPet& pet);

}  // namespace velmora::pet

namespace velmora::core {

template <>
struct JsonRecord<pet::PetMotion> {
  using T = pet::PetMotion;
  static constexpr std::string_view name = "PetMotion";
  static constexpr auto fields = std::tuple{field("url", &T::url), field("frames", &T::frames),
                                            field("columns", &T::columns), field("fps", &T::fps)};
};

template <>
struct JsonRecord<pet::DesktopPet> {
  using T = pet::DesktopPet;
  static constexpr std::string_view name = "DesktopPet";
  static constexpr auto fields =
      std::tuple{field("provider", &T::provider), field("label", &T::label), field("width", &T::width),
                 field("height", &T::height),     field("idle", &T::idle),   field("active", &T::active),
                 field("tap", &T::tap),           field("drag", &T::drag),   field("typing", &T::typing)};
};

}  // namespace velmora::core
