/*
 * Turns a tool result that carries a base64 picture into one that carries a ready data URL. The
 * two functions are independent: the preparing one does not check "source" or "mimeType" itself,
 * so a caller picks out desktop results with the other first.
 */
#include "harness/screenshot_for_model.hpp"

#include <string>

#include "agent/vision_image.hpp"
#include "core/base64.hpp"

namespace velmora::harness {
namespace {

bool member_is(const core::Json& object, const char* key, std::string_view text) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() && found->get_ref<const std::string&>() == text;
}

}  // namespace

bool is_desktop_screenshot(const core::Json& result) {
  return result.is_object() && member_is(result, "source", "desktop") && member_is(result, "mimeType", "image/png");
}

core::Result<core::Json> prepare_screenshot_for_model(core::Json result) {
  if (!result.is_object() || !result.contains("data")) return core::fail(std::string("截图缺少图像"));
  // Taken out before anything can fail, so no path hands on a result that still holds the raw
  // picture.
  const core::Json data = std::move(result["data"]);
  result.erase("data");
  const std::string bad_encoding = "截图编码无效";
  if (!data.is_string()) return core::fail(bad_encoding);
  auto png = core::base64_decode(data.get_ref<const std::string&>());
  if (!png) return core::fail(bad_encoding);
  auto prepared = agent::read_chat_vision_image(*png, "image/png");
  VELMORA_TRY(prepared);
  std::string url = "data:" + prepared->mimeType + ";base64,";
  url += core::base64_encode(prepared->bytes);
  // The limit counts the whole URL, prefix included. Base64 writes 4 characters for 3 bytes, so
  // 3,300,000 characters leave room for just under 2,475,000 picture bytes.
  if (url.size() > kScreenshotDataUrlLimit) return core::fail(std::string("当前窗口截图超出模型图像大小限制。"));
  result["screenshotCount"] = 1;
  result["modelWidth"] = prepared->width;
  result["modelHeight"] = prepared->height;
  result["screenshotImage"] = std::move(url);
  return result;
}

}  // namespace velmora::harness
