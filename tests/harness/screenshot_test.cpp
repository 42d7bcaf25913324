// Desktop screenshots from the local-tools script, prepared for the model.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "core/base64.hpp"
#include "core/json/write.hpp"
#include "harness/screenshot_for_model.hpp"
#include "harness_fixture.hpp"
#include "imaging/png_writer.hpp"
#include "platform/program_names.hpp"

namespace velmora::harness {
namespace {

std::vector<std::uint8_t> small_png() {
  auto image = platform::RgbaImage::filled(40, 30, {10, 200, 30, 255});
  auto png = imaging::encode_png_rgba(*image);
  EXPECT_TRUE(png) << png.error();
  return *png;
}

core::Json screenshot_with(core::Json data) {
  return {{"source", "desktop"}, {"mimeType", "image/png"}, {"windowId", "w1"}, {"data", std::move(data)}};
}

TEST(ScreenshotForModel, ThePictureBecomesADataUrlBesideTheOtherMembers) {
  auto result = screenshot_with(core::base64_encode(small_png()));
  result["screenshotCount"] = 4;
  const auto prepared = prepare_screenshot_for_model(result);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_FALSE(prepared->contains("data"));
  EXPECT_EQ((*prepared)["windowId"], "w1");
  EXPECT_EQ((*prepared)["screenshotCount"], 1);
  EXPECT_EQ((*prepared)["modelWidth"], 40);
  EXPECT_EQ((*prepared)["modelHeight"], 30);
  const std::string url = (*prepared)["screenshotImage"];
  const std::string prefix = "data:image/png;base64,";
  ASSERT_EQ(url.substr(0, prefix.size()), prefix);
  EXPECT_TRUE(core::base64_decode(url.substr(prefix.size())));
}

TEST(ScreenshotForModel, MissingOrBadPicturesAreRefused) {
  std::string unpadded = core::base64_encode(small_png());
  while (unpadded.back() == '=') unpadded.pop_back();
  ASSERT_NE(unpadded.size() % 4, 0u);  // the fixture needs padding to lose
  const struct {
    core::Json result;
    std::string error;
  } cases[] = {
      {screenshot_with(unpadded), "截图编码无效"},
      {screenshot_with(12), "截图编码无效"},
      {{{"source", "desktop"}, {"mimeType", "image/png"}}, "截图缺少图像"},
      {core::Json::array(), "截图缺少图像"},
  };
  for (const auto& c : cases) EXPECT_EQ(prepare_screenshot_for_model(c.result).error(), c.error) << c.result;
  const std::vector<std::uint8_t> junk{'n', 'o', 't', ' ', 'p', 'n', 'g'};
  const auto not_png = prepare_screenshot_for_model(screenshot_with(core::base64_encode(junk)));
  ASSERT_FALSE(not_png);
  EXPECT_TRUE(not_png.error().starts_with("Chat Vision 图片读取失败：")) << not_png.error();
}

TEST(ScreenshotForModel, OnlyDesktopPngResultsAreScreenshots) {
  EXPECT_TRUE(is_desktop_screenshot({{"source", "desktop"}, {"mimeType", "image/png"}}));
  for (const core::Json& other : {core::Json{{"source", "desktop"}, {"mimeType", "image/jpeg"}},
                                  core::Json{{"source", "window"}, {"mimeType", "image/png"}},
                                  core::Json{{"source", "Desktop"}, {"mimeType", "image/png"}},
                                  core::Json{{"mimeType", "image/png"}}, core::Json("desktop")}) {
    EXPECT_FALSE(is_desktop_screenshot(other)) << other;
  }
}

TEST(ScreenshotForModel, ADesktopControlScreenshotReachesTheCallerPrepared) {
  testing::HarnessApp h;
  const auto runtime = h.runtime.runtime();
  std::filesystem::create_directories((runtime / platform::kComputerUseHelper).parent_path());
  std::ofstream(runtime / platform::kComputerUseHelper) << "";
  const auto png = h.data.path() / "window.png";
  const auto bytes = small_png();
  std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::string id(64, 'b');
  const core::Json desktop{
      {"apps", {{{"id", id}, {"name", "画板"}, {"windows", {{{"windowId", "w1"}, {"screenshot", png.string()}}}}}}}};
  std::ofstream(runtime / "standin-desktop.json") << core::write_json(desktop);

  std::promise<std::string> shown;
  const auto channel = h.app->handle().channels().open(
      [&](std::uint64_t, const core::Json& message) {
        if (message.contains("name")) shown.set_value(message["challenge"]);
      });
  auto call = std::async(std::launch::async, [&] {
    return h.app->call("desktop_harness_local_tool",
                       {{"conversationId", "chat-conversation-1"},
                        {"requestId", "s"},
                        {"tool", "desktop_control"},
                        {"args", {{"operation", "screenshot"}, {"app", "画板"}}},
                        {"onAppAccess", shell::ChannelRegistry::argument_for(channel)}});
  });
  auto challenge = shown.get_future();
  ASSERT_EQ(challenge.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  h.app->call_ok("desktop_harness_answer_app_access", {{"challenge", challenge.get()}, {"allowed", true}});
  const auto answer = call.get();
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["appId"], id);
  EXPECT_EQ(answer.value["screenshotCount"], 1);
  EXPECT_FALSE(answer.value.contains("data"));
  EXPECT_TRUE(answer.value["screenshotImage"].get<std::string>().starts_with("data:image/png;base64,"));
}

}  // namespace
}  // namespace velmora::harness
