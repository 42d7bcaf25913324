#pragma once
// A desktop screenshot from the local-tools script made fit for a model
// request: its raw PNG ("data", base64) is prepared like any vision picture
// and comes back as a data URL with its size.
#include <cstddef>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::harness {

inline constexpr std::size_t kScreenshotDataUrlLimit = 3'300'000;

// Whether a tool result is a desktop screenshot: "source" "desktop" and
// "mimeType" "image/png", compared exactly.
bool is_desktop_screenshot(const core::Json& result);

// Replaces "data" by "screenshotCount" 1, "modelWidth", "modelHeight" and
// "screenshotImage"; every other member stays. Blocks: decodes and encodes.
core::Result<core::Json> prepare_screenshot_for_model(core::Json result);

}  // namespace velmora::harness
