#include "core/shared_library.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace velmora::core {
namespace {

TEST(LibraryLoader, ResolvesFunctionsThroughTheirOwnTypes) {
  LibraryLoader loader("the maths library", {"libm.so.6"});
  decltype(&::hypot) hypot_function = nullptr;
  loader.resolve(hypot_function, "hypot");
  ASSERT_TRUE(loader.ok()) << loader.error();
  ASSERT_NE(hypot_function, nullptr);
  EXPECT_EQ(hypot_function(3.0, 4.0), 5.0);
}

TEST(LibraryLoader, AMissingLibraryOrFunctionIsAnErrorNamingIt) {
  LibraryLoader missing("the test library", {"libvelmora-no-such-library.so.1"});
  decltype(&::hypot) function = nullptr;
  missing.resolve(function, "hypot");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(function, nullptr);
  EXPECT_TRUE(missing.error().starts_with("the test library libvelmora-no-such-library.so.1 cannot be loaded: "))
      << missing.error();

  LibraryLoader lacking("the maths library", {"libm.so.6"});
  lacking.resolve(function, "velmora_no_such_function");
  lacking.resolve(function, "hypot");  // the first failure is the one reported
  EXPECT_FALSE(lacking.ok());
  EXPECT_TRUE(lacking.error().starts_with("the maths library lacks velmora_no_such_function: ")) << lacking.error();
}

struct MathsFunctions {
  decltype(&::hypot) hypot = nullptr;
};

// The library a test load opens and how many loads there were.
const char* maths_soname = "libvelmora-no-such-library.so.1";
int maths_loads = 0;

LoadedFunctions<MathsFunctions> load_maths() {
  ++maths_loads;
  return load_functions<MathsFunctions>("the maths library", {maths_soname},
                                        [](LibraryLoader& loader, MathsFunctions& functions) {
                                          loader.resolve(functions.hypot, "hypot");
                                        });
}

// A failure may pass (no free descriptor at the time): it is not kept, and
// the first complete load is kept for good.
TEST(LibraryOnFirstUse, TriesAgainAfterAFailureAndKeepsTheFirstSuccess) {
  LibraryOnFirstUse<MathsFunctions> maths(load_maths);
  EXPECT_FALSE(maths.get().ok());
  EXPECT_FALSE(maths.get().ok());
  EXPECT_EQ(maths_loads, 2);
  maths_soname = "libm.so.6";
  const auto& loaded = maths.get();
  ASSERT_TRUE(loaded.ok()) << loaded.error;
  EXPECT_EQ(loaded.hypot(3.0, 4.0), 5.0);
  maths_soname = "libvelmora-no-such-library.so.1";
  EXPECT_EQ(&maths.get(), &loaded);
  EXPECT_EQ(maths_loads, 3);
}

}  // namespace
}  // namespace velmora::core
