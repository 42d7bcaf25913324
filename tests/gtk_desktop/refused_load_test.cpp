// The reading of WebKit's refusal of a load to a refused port, as the tabs'
// page-process extension reads it: the address whole, or nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tab_page_extension/refused_load.hpp"

namespace velmora::tab_page_extension {
namespace {

TEST(RefusedLoad, TheAddressOfWebKitsRefusalAndNothingElse) {
  const std::string prefix = "Not allowed to use restricted network port ";
  const std::string longest = "http://127.0.0.1:6000/" + std::string(kLongestWholeAddress - 22, 'a');
  struct Case {
    std::string text;
    std::optional<std::string> address;
  };
  const Case cases[] = {
      {prefix + "6000: http://127.0.0.1:6000/", "http://127.0.0.1:6000/"},
      {prefix + "25: http://example.test:25/a?b=c#d", "http://example.test:25/a?b=c#d"},
      // The address is what follows the port, whatever it holds.
      {prefix + "9: http://127.0.0.1:9/x: y", "http://127.0.0.1:9/x: y"},
      {prefix + "6000: " + longest, longest},
      // WebKit cuts a longer one in its middle: not the address refused.
      {prefix + "6000: " + longest + "a", std::nullopt},
      {prefix + "6000: ", std::nullopt},
      {prefix + ": http://127.0.0.1:6000/", std::nullopt},
      {prefix + "6000 http://127.0.0.1:6000/", std::nullopt},
      {prefix + "x6000: http://127.0.0.1:6000/", std::nullopt},
      {"Not allowed to load local resource: file:///etc/passwd", std::nullopt},
      {"Refused to load http://127.0.0.1:6000/ because it violates the following Content Security Policy",
       std::nullopt},
      {" " + prefix + "6000: http://127.0.0.1:6000/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& one : cases) {
    EXPECT_EQ(refused_address(one.text), one.address) << one.text;
  }
}

}  // namespace
}  // namespace velmora::tab_page_extension
