/*
 * Checks when GL counts as drawn in software, from a table of device files and environment
 * variables. Both inputs are faked: empty files in a temporary folder and a lookup over a map, so
 * the machine's own devices and settings play no part.
 */
#include "platform/graphics_devices.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace velmora::platform {
namespace {

TEST(GraphicsDevices, SoftwareOnlyWithoutARenderNodeOrWhenMesaIsToldSo) {
  struct Case {
    std::vector<std::string> device_files;  // under the devices folder
    std::map<std::string, std::string> environment;
    bool software;
  };
  // The nvidia row has no dri entry and still counts as hardware. With a render node present, "1"
  // forces software, while "0" and an empty value change nothing.
  const std::vector<Case> cases = {
      {{}, {}, true},
      {{"dri/card0"}, {}, true},  // a display controller without a render node
      {{"dri/renderD128"}, {}, false},
      {{"dri/card0", "dri/renderD129"}, {}, false},
      {{"nvidiactl", "nvidia0"}, {}, false},
      {{"dri/renderD128"}, {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, true},
      {{"dri/renderD128"}, {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, false},
      {{"dri/renderD128"}, {{"LIBGL_ALWAYS_SOFTWARE", ""}}, false},
  };
  for (const Case& one : cases) {
    // Made anew for each row, so a device file of one row cannot decide the next.
    const test::TempDir devices;
    for (const std::string& file : one.device_files) {
      test::write_file_text(devices.path() / file, "");
    }
    const auto environment = [&](std::string_view name) -> std::optional<std::string> {
      auto found = one.environment.find(std::string(name));
      if (found == one.environment.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(gl_drawn_in_software(environment, devices.path()), one.software)
        << testing::PrintToString(one.device_files) << " " << testing::PrintToString(one.environment);
  }
}

}  // namespace
}  // namespace velmora::platform
