/*
 * Turns a rectangle selected on a page into picture pixels, and writes crops and captures as new
 * files. A crop runs from decode_source through viewport_selection and cut to encode_for; a screen
 * capture needs none of these and is written as PNG straight from its pixels by save_capture_png.
 * Both ask capture_folder for the folder, create it if needed, and return the path that the writer
 * reports. No state is kept between calls.
 */
#include "capture/capture_files.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "core/result.hpp"
#include "imaging/image_codec.hpp"
#include "imaging/png_writer.hpp"
#include "net/web_image_cache.hpp"
#include "platform/os_error.hpp"
#include "platform/process_tree.hpp"
#include "platform/system_services.hpp"
#include "shell/app_options.hpp"
#include "shell/geometry.hpp"
#include "storage/atomic_write.hpp"
#include "storage/file_names.hpp"
#include "storage/local_paths.hpp"
#include "storage/result_directories.hpp"

namespace velmora::capture {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kFormatUnknownText = "The image format could not be determined";

// round(position * scale) kept within 0 .. side - 1.
std::uint32_t selection_start(double position, double scale, std::uint32_t side) {
  // `side` must be at least 1, or the upper bound would fall below the lower one;
  // viewport_selection sees to that. With a side of 2000, a rounded position of 5000 becomes 1999
  // and one of -3 becomes 0.
  const std::int64_t rounded = shell::to_coordinate(position * scale);
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(rounded, 0, std::int64_t{side} - 1));
}

// round(extent * scale), at least 1, at most what is left of the side after
// `start` (that at least 1).
std::uint32_t selection_extent(double extent, double scale, std::uint32_t start, std::uint32_t side) {
  // `start` comes from selection_start and is at most side - 1, so the unsigned subtraction does
  // not wrap. With side 2000 and start 1980, a wanted extent of 100 is cut to 20.
  const std::uint32_t wanted = std::max<std::uint32_t>(shell::to_extent(extent * scale), 1);
  return std::min(wanted, std::max<std::uint32_t>(side - start, 1));
}

core::Result<fs::path> create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Only `ec` decides: create_directories also returns false for a folder that already exists,
  // which is no failure here.
  if (ec) return core::fail(platform::os_error_text(ec));
  return folder;
}

// The images the codecs can read, by the file's extension.
bool is_image_extension(std::string_view extension) {
  // Compared exactly, so the caller passes the extension in lower case and without its dot.
  static constexpr std::string_view known[] = {"png",  "jpg", "jpeg", "gif", "webp", "bmp", "tif", "tiff",
                                               "ico",  "pbm", "pgm",  "ppm", "pam",  "hdr", "exr", "dds"};
  return std::ranges::find(known, extension) != std::end(known);
}

core::Result<void> check_image_extension(const fs::path& path) {
  const std::string extension = storage::lower_extension(path);
  if (extension.empty() || !is_image_extension(extension)) return core::fail(std::string(kFormatUnknownText));
  return {};
}

// The picture as its file stores it: without alpha for formats that carry none.
core::Result<imaging::Picture> decode_source(const fs::path& source, const platform::KeptFromChildren& kept) {
  // Checked by name first, so a file with an unknown extension is refused before it is opened.
  if (auto known = check_image_extension(source); !known) return std::unexpected(known.error());
  auto picture = imaging::decode_image_file(source, kept);
  if (!picture) return picture;
  const std::string extension = storage::lower_extension(source);
  if (extension == "jpg" || extension == "jpeg") return without_alpha(*picture);
  return picture;
}

// Copies row by row and keeps the channel count. The rectangle must lie inside the picture, as
// nothing is checked here; viewport_selection gives such a rectangle for a picture whose sides are
// both at least 1.
imaging::Picture cut(const imaging::Picture& picture, const PixelRect& rect) {
  imaging::Picture out{rect.width, rect.height, picture.channels, {}};
  const std::size_t row_bytes = static_cast<std::size_t>(rect.width) * picture.channels;
  out.pixels.reserve(row_bytes * rect.height);
  for (std::uint32_t row = 0; row < rect.height; ++row) {
    // Byte offset of the row's first pixel. In a picture 100 wide with 4 channels, top 2 and left
    // 5 give (2 * 100 + 5) * 4 = 820 for the first row. The cast comes first so that the product
    // is computed as size_t and not in 32 bits.
    const std::size_t from =
        ((static_cast<std::size_t>(rect.top) + row) * picture.width + rect.left) * picture.channels;
    out.pixels.insert(out.pixels.end(), picture.pixels.begin() + static_cast<std::ptrdiff_t>(from),
                      picture.pixels.begin() + static_cast<std::ptrdiff_t>(from + row_bytes));
  }
  return out;
}

// Encoded in the format the target's extension names.
core::Result<std::vector<std::uint8_t>> encode_for(const fs::path& target, const imaging::Picture& picture) {
  const std::string extension = storage::lower_extension(target);
  if (extension == "png") return imaging::encode_png(picture);
  // Alpha is dropped before the JPEG encoder gets the picture, so a crop of a PNG can be saved
  // under a .jpg name.
  if (extension == "jpg" || extension == "jpeg") return imaging::encode_jpeg(without_alpha(picture), 75);
  // More formats can be read than written. A crop named `a.gif` ends here with the format in the
  // message, while an unknown or absent extension gets the general text below.
  if (!extension.empty() && is_image_extension(extension)) {
    return core::fail("The image format " + extension + " is not supported for writing");
  }
  return core::fail(std::string(kFormatUnknownText));
}

}  // namespace

// A NaN fails the comparison and so also becomes 1. viewport_selection divides by the result,
// which therefore must not be 0.
double viewport_side(double side) { return side >= 1.0 ? side : 1.0; }

imaging::Picture without_alpha(const imaging::Picture& picture) {
  if (picture.channels == 3) return picture;
  imaging::Picture rgb{picture.width, picture.height, 3, {}};
  rgb.pixels.reserve(static_cast<std::size_t>(rgb.width) * rgb.height * 3);
  // Steps by the source's channel count and copies the first three bytes of each pixel. The alpha
  // value is dropped, not blended in: 10, 20, 30, 128 becomes 10, 20, 30.
  for (std::size_t i = 0; i + 3 <= picture.pixels.size(); i += picture.channels) {
    rgb.pixels.insert(rgb.pixels.end(), picture.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                      picture.pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
  }
  return rgb;
}

imaging::Picture picture_of(const platform::RgbaImage& image) {
  return imaging::Picture{image.width, image.height, 4, image.pixels};
}

PixelRect viewport_selection(const ViewportRect& selection, std::uint32_t picture_width, std::uint32_t picture_height) {
  const std::uint32_t w = std::max<std::uint32_t>(picture_width, 1);
  const std::uint32_t h = std::max<std::uint32_t>(picture_height, 1);
  // Picture pixels per CSS pixel, worked out for each axis on its own. A picture 2000 wide behind
  // a viewport 1000 wide gives 2, so x = 10.3 starts at column 21 and a width of 100.2 covers 200
  // columns.
  const double sx = w / viewport_side(selection.viewport_width);
  const double sy = h / viewport_side(selection.viewport_height);
  PixelRect rect;
  rect.left = selection_start(selection.x, sx, w);
  rect.top = selection_start(selection.y, sy, h);
  // The extents need the starts already clamped: they are cut at what is left of the picture from
  // there.
  rect.width = selection_extent(selection.width, sx, rect.left, w);
  rect.height = selection_extent(selection.height, sy, rect.top, h);
  return rect;
}

fs::path system_temporary_folder(const shell::AppHandle& app) {
  const platform::EnvLookup environment = app.services().environment();
  // A relative TMPDIR is passed over, since its meaning would change with the working directory.
  if (const auto dir = environment("TMPDIR"); dir && !dir->empty() && dir->front() == '/') return *dir;
  return "/tmp";
}

core::Result<std::string> capture_file_name(const core::Clock& clock) {
  const std::int64_t now = clock.now_unix_millis();
  if (now < 0) return core::fail(std::string(kClockBeforeEpochText));
  return std::string(kCaptureFilePrefix) + std::to_string(now) + ".png";
}

core::Result<fs::path> capture_folder(const shell::AppHandle& app, CaptureDestination destination) {
  if (destination == CaptureDestination::TemporaryFolder) return system_temporary_folder(app);
  const fs::path& data_dir = app.options().app_data_dir;
  // Settings that cannot be read end the call with their error; the cache folder is used only when
  // they were read and name no folder.
  auto chosen = storage::configured_result_dir(data_dir, app.process_tree().kept(), app.random());
  VELMORA_TRY(chosen);
  // The first `*` opens the result, the second the optional folder inside it.
  if (*chosen) return **chosen / "media";
  return net::web_image_cache_dir(data_dir, app.process_tree().kept());
}

core::Result<std::string> save_capture_png(const shell::AppHandle& app, CaptureDestination destination,
                                           const platform::RgbaImage& image) {
  // Made first, so a clock before 1970 fails before any folder is created.
  auto name = capture_file_name(app.clock());
  if (!name) return name;
  auto folder = capture_folder(app, destination);
  VELMORA_TRY(folder);
  if (auto created = create_folder(*folder); !created) return std::unexpected(created.error());
  auto written = storage::write_generated_file_atomically(
      *folder / *name, [&image](int fd) { return imaging::write_png_rgba(fd, image); }, app.random(),
      app.process_tree().kept());
  VELMORA_TRY(written);
  // The path comes from the writer and not from the requested name, because a name already taken
  // gets a suffix.
  return storage::display_path_string(*written);
}

core::Result<std::string> crop_image_file_to_file(const shell::AppHandle& app, std::string_view path_text,
                                                  const ViewportRect& selection,
                                                  const std::optional<std::string>& file_name) {
  const fs::path source = storage::local_path_from_text(path_text);
  auto picture = decode_source(source, app.process_tree().kept());
  VELMORA_TRY(picture);
  // The selection is scaled by the decoded size, so the page need not know how many pixels the
  // file really has.
  const imaging::Picture cropped = cut(*picture, viewport_selection(selection, picture->width, picture->height));

  auto folder = capture_folder(app, CaptureDestination::CaptureFolder);
  VELMORA_TRY(folder);
  if (auto created = create_folder(*folder); !created) return std::unexpected(created.error());
  // Made even when `file_name` is given, so a clock before 1970 fails both kinds of crop.
  auto generated = capture_file_name(app.clock());
  if (!generated) return generated;
  const fs::path target = *folder / (file_name ? storage::sanitize_file_name(*file_name) : *generated);
  // Encoded in memory before the target is touched: a name whose format cannot be written leaves
  // no file behind.
  auto bytes = encode_for(target, cropped);
  VELMORA_TRY(bytes);
  // A result folder or image cache the user may have chosen.
  auto written = storage::write_generated_bytes_atomically(target, *bytes, app.random(), app.process_tree().kept());
  VELMORA_TRY(written);
  return storage::display_path_string(*written);
}

}  // namespace velmora::capture
