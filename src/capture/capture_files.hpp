#pragma once
// Where captured and cropped images go, what they are called, and the crop of
// a rectangle that a page selected over an image.
//
// Capture folder: `media` in the current result folder when the user chose
// one, else the web image cache folder; for the one-shot capture of
// capture_screen_area the system's temporary folder instead. File name:
// "davore_snip_area_" + Unix milliseconds + ".png"; a taken name gets "-" and
// sixteen hex digits (the generated-file writer never replaces a file).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "imaging/image_codec.hpp"
#include "platform/rgba_image.hpp"
#include "shell/app_handle.hpp"

namespace velmora::capture {

inline constexpr std::string_view kCaptureFilePrefix = "davore_snip_area_";
inline constexpr std::string_view kClockBeforeEpochText = "second time provided was later than self";

// A rectangle in CSS pixels of a page whose visible area of viewport_width by
// viewport_height CSS pixels stands for a picture of W by H pixels.
struct ViewportRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double viewport_width = 0;
  double viewport_height = 0;
};

struct PixelRect {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  bool operator==(const PixelRect&) const = default;
};

// A viewport side below 1 (or NaN) counts as 1.
double viewport_side(double side);

// The part of a W x H picture (each counted as 1 when 0) that the selection
// stands for: viewport sizes below 1 (or NaN) count as 1, positions are
// rounded (halves away from zero) and kept inside the picture, sizes are at
// least 1 and cut at the picture's edge.
PixelRect viewport_selection(const ViewportRect& selection, std::uint32_t picture_width, std::uint32_t picture_height);

// A picture without its alpha channel (RGB); an RGB one as it is.
imaging::Picture without_alpha(const imaging::Picture& picture);
// The RGBA picture of a captured image.
imaging::Picture picture_of(const platform::RgbaImage& image);

// Where a capture goes.
enum class CaptureDestination { CaptureFolder, TemporaryFolder };

// $TMPDIR of the application's environment when it is an absolute path, else /tmp.
std::filesystem::path system_temporary_folder(const shell::AppHandle& app);

// "davore_snip_area_<ms>.png"; kClockBeforeEpochText for a clock before 1970.
core::Result<std::string> capture_file_name(const core::Clock& clock);

// The folder (not created); the result-directory settings' error text when
// they cannot be read.
core::Result<std::filesystem::path> capture_folder(const shell::AppHandle& app, CaptureDestination destination);

// Writes `image` as a new PNG in the folder (created when missing); the path
// text of the file written.
core::Result<std::string> save_capture_png(const shell::AppHandle& app, CaptureDestination destination,
                                           const platform::RgbaImage& image);

// Cuts the selection out of the image file `path_text` (a path, a file: URL
// or an asset address) and writes it to the capture folder under
// sanitize_file_name(file_name), or the capture file name. The output format
// follows the name's extension (PNG, or JPEG at quality 75); the path text of
// the file written.
core::Result<std::string> crop_image_file_to_file(const shell::AppHandle& app, std::string_view path_text,
                                                  const ViewportRect& selection,
                                                  const std::optional<std::string>& file_name);

}  // namespace velmora::capture
