// The velmora program as a person uses it: a PNG file dropped on the
// davore's page in headless Chromium is saved by a virtual drop and comes
// back to the page as a `native-drop` event with the saved path.
#include <gtest/gtest.h>

#include <regex>

#include "core/json/json.hpp"
#include "support/davore_address.hpp"
#include "support/chromium.hpp"
#include "support/files.hpp"
#include "support/subprocess.hpp"

namespace velmora::test {
namespace {

const std::string kProgram = VELMORA_PROGRAM;

// Once the events socket is open, the page drops a small PNG file on itself
// as the browser does when a file is dragged onto it; done when the
// `native-drop` event of the saved file is listed.
constexpr std::string_view kDropAPng = R"((() => {
  if (document.getElementById("connection").dataset.state !== "open") return false;
  if (!window.__dropped) {
    window.__dropped = true;
    const bytes = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3, 4]);
    const data = new DataTransfer();
    data.items.add(new File([bytes], "dropped.png", { type: "image/png" }));
    const at = { bubbles: true, cancelable: true, dataTransfer: data, clientX: 10, clientY: 20, screenX: 110, screenY: 220 };
    for (const type of ["dragenter", "dragover", "drop"]) document.body.dispatchEvent(new DragEvent(type, at));
    return false;
  }
  return document.querySelector('#console-log li[data-event="native-drop"]') !== null;
})())";

TEST(ProgramDrop, AFileDroppedOnThePageIsSavedAndAnnounced) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  TempDir home;
  TempDir runtime;
  BackgroundProcess app({kProgram}, {{"HOME", home.path().string()},
                                     {"VELMORA_APP_DATA_DIR", (home.path() / "data").string()},
                                     {"XDG_STATE_HOME", (home.path() / "state").string()},
                                     {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                     {"XDG_RUNTIME_DIR", runtime.path().string()}});
  const auto first_line = app.read_line();
  const auto line = first_line ? test::davore_address_from_line(*first_line) : std::nullopt;
  std::smatch found;
  static const std::regex address(R"((http://127\.0\.0\.1:\d+/\S+))");
  ASSERT_TRUE(line && std::regex_search(*line, found, address)) << app.err();
  const auto html = chromium_page_html(found[1].str(), kDropAPng);
  ASSERT_TRUE(html) << html.error();
  std::smatch match;
  static const std::regex event(R"(<li data-kind="event" data-event="native-drop"><time [^>]*>[^<]*</time> native-drop (\{[^<]*\})</li>)");
  ASSERT_TRUE(std::regex_search(*html, match, event)) << *html;
  const core::Json payload = core::Json::parse(match[1].str());
  ASSERT_EQ(payload["paths"].size(), 1u) << payload.dump();
  const std::filesystem::path saved = payload["paths"][0].get<std::string>();
  EXPECT_EQ(saved.filename(), "dropped.png");
  EXPECT_EQ(saved.parent_path().parent_path(), (home.path() / "data") / "local" / "virtual-drops");
  EXPECT_EQ(read_file_text(saved), std::string("\x89PNG\r\n\x1a\n\x01\x02\x03\x04", 12));
  EXPECT_EQ(payload["source"], "main");
  EXPECT_EQ(payload["drop_position"], core::Json({110, 220}));
  EXPECT_EQ(app.terminate().exit_code, 0);
}

}  // namespace
}  // namespace velmora::test
