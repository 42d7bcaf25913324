#pragma once
// A fresh application-data folder with a manual clock (2023-11-14T22:13:20.123Z)
// and a seeded random source, as the file-making operations take them.
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/random.hpp"
#include "presentation/graphics/generated_file.hpp"
#include "support/files.hpp"
#include "support/process_tree.hpp"

namespace velmora::presentation::graphics::testing {

class GeneratedFilesTest : public ::testing::Test {
 protected:
  core::ManualClock clock{1'700'000'000'123};
  core::SeededRandom random{7};
  test::TempDir data;
  GeneratedFileEnv env{data.path(), clock, random, test::process_tree().kept()};
};

}  // namespace velmora::presentation::graphics::testing
