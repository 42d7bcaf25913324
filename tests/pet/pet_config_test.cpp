// The pet configuration rules, case by case.
#include <gtest/gtest.h>

#include <string>

#include "core/json/decode.hpp"
#include "pet/desktop_pet.hpp"
#include "pet_fixture.hpp"

namespace velmora::pet::testing {
namespace {

// The string constructor repeats a single char, but a Chinese character takes several bytes in
// UTF-8, so whole units are appended.
std::string repeat(const std::string& unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text;
}

TEST(PetConfig, TheRulesAcceptAndRefuseAtTheirEdges) {
  const std::string png = "data:image/png;base64,";
  // The pet is taken by value, so each case changes its own copy, and nested calls stack several
  // changes on one pet.
  const auto with = [](core::Json pet, const char* key, core::Json value) {
    pet[key] = std::move(value);
    return pet;
  };
  // This takes the URL exactly as given, unlike motion_json, which appends a payload. The cases
  // with a bare prefix, a malformed payload or an exact length need that.
  const auto motion = [&](std::string url, int frames, int columns, int fps) {
    return core::Json{{"url", std::move(url)}, {"frames", frames}, {"columns", columns}, {"fps", fps}};
  };
  // Provider and idle are valid only together, so the cases on the provider's length start from a
  // pet that has both.
  const core::Json sourced = with(with(pet_json(), "provider", "shop"), "idle", motion_json());
  struct Case {
    const char* name;
    core::Json pet;
    bool valid;
  };
  // Most limits appear as a pair, the last value accepted and the first refused. Labels are
  // counted in characters: 50 of `猫` are 150 bytes and still pass, while the provider is counted
  // in bytes. The PNG prefix is 22 bytes long, so a payload of kMaxMotionUrlBytes - 22 lands
  // exactly on the URL limit and one of - 21 exceeds it by one.
  const Case cases[] = {
      {"width 47", with(pet_json(), "width", 47), false},
      {"height 321", with(pet_json(), "height", 321), false},
      {"48 by 320", with(with(pet_json(), "width", 48), "height", 320), true},
      {"blank label", pet_json(120, " \t\u3000"), false},
      {"50 Chinese characters", pet_json(120, repeat("猫", 50)), true},
      {"51 Chinese characters", pet_json(120, repeat("猫", 51)), false},
      {"provider of 214 bytes", with(sourced, "provider", std::string(214, 'p')), true},
      {"provider of 215 bytes", with(sourced, "provider", std::string(215, 'p')), false},
      {"empty provider", with(sourced, "provider", ""), false},
      {"provider without idle", with(pet_json(), "provider", "shop"), false},
      {"idle without provider", with(pet_json(), "idle", motion_json()), false},
      {"tap without provider", with(pet_json(), "tap", motion_json()), true},
      {"GIF with two frames", with(pet_json(), "tap", motion_json("data:image/gif;base64,", 2, 1)), false},
      {"WebM with two frames", with(pet_json(), "tap", motion_json("data:video/webm;base64,", 2, 2)), false},
      {"PNG sheet 1024 by 32", with(pet_json(), "tap", motion_json(png, 1024, 32)), true},
      {"PNG sheet of 1025", with(pet_json(), "tap", motion_json(png, 1025, 1)), false},
      {"no columns", with(pet_json(), "tap", motion_json(png, 2, 0)), false},
      {"more columns than frames", with(pet_json(), "tap", motion_json(png, 2, 3)), false},
      {"fps 0", with(pet_json(), "tap", motion_json(png, 1, 1, 0)), false},
      {"fps 61", with(pet_json(), "tap", motion_json(png, 1, 1, 61)), false},
      {"bare prefix", with(pet_json(), "tap", motion(png, 1, 1, 1)), false},
      {"payload with a space", with(pet_json(), "tap", motion(png + "QU JD", 1, 1, 1)), false},
      {"payload with a line break", with(pet_json(), "tap", motion(png + "QU\nJD", 1, 1, 1)), false},
      {"'=' inside the payload", with(pet_json(), "tap", motion(png + "Q=U+/9", 1, 1, 1)), true},
      {"unknown type", with(pet_json(), "tap", motion("data:image/jpeg;base64,QUJD", 1, 1, 1)), false},
      {"URL one byte too long", with(pet_json(), "tap", motion(png + std::string(kMaxMotionUrlBytes - 21, 'A'), 1, 1, 1)),
       false},
      {"URL at the limit", with(pet_json(), "tap", motion(png + std::string(kMaxMotionUrlBytes - 22, 'A'), 1, 1, 1)),
       true},
  };
  for (const auto& c : cases) {
    // Each case must decode, even one that breaks a rule, because the rules are checked afterwards
    // by validate_desktop_pet.
    auto pet = core::decode_json<DesktopPet>(c.pet);
    ASSERT_TRUE(pet) << c.name << ": " << pet.error();
    EXPECT_EQ(validate_desktop_pet(*pet), c.valid) << c.name;
  }
  // A number beyond its field is refused while the argument is read.
  EXPECT_FALSE(core::decode_json<DesktopPet>(with(pet_json(), "width", 70000)));
  // An fps of 61 decodes and is refused by the rules, whereas 256 already fails to decode.
  EXPECT_FALSE(core::decode_json<DesktopPet>(with(pet_json(), "tap", motion_json(png, 1, 1, 256))));
}

}  // namespace
}  // namespace velmora::pet::testing
