/*
 * Turns picture files into files of a requested size and format, and words failures for the user.
 * A source first goes through open_image_reader, which checks the opened descriptor and recognises
 * the format from content; only then does the imaging library read its size or decode it.
 * Conversion decodes, resizes if the size differs, and hands the pixels to save_image_file, which
 * settles transparency for the chosen format before encoding. No state is kept between calls.
 */
#include "media/enhancement_image.hpp"

#include "platform/durable_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <array>

#include "platform/unique_fd.hpp"
#include "storage/local_paths.hpp"
#include "platform/secret_guard.hpp"

namespace velmora::media {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSignatureBytes = 64;

// Sorts the library's error text by substring, first match wins, and anything unmatched counts as
// a damaged picture. Callers also pass the literal "not supported" to get the unsupported-encoding
// advice without a library error.
std::string decode_failure(const std::string& library_text) {
  if (library_text.find("not supported") != std::string::npos || library_text.find("Unsupported") != std::string::npos ||
      library_text.find("unsupported") != std::string::npos) {
    return "图片增强[解码原图]：暂不支持此图片编码，请重新导出为 PNG、JPG 或 WebP";
  }
  if (library_text.find("Memory limit") != std::string::npos) {
    return "图片增强[解码原图]：图片超过安全解码限制，请缩小原图后重试";
  }
  if (library_text.find("(os error") != std::string::npos) {
    return "图片增强[解码原图]：文件读取中断或内容不完整，请重新接入图片";
  }
  return "图片增强[解码原图]：图片内容损坏或编码无效，请重新导出图片后重试";
}

// Alpha is every fourth byte, starting at index 3. One value below 255 is enough, and a picture
// without four channels is opaque by definition.
bool has_transparency(const imaging::Picture& picture) {
  if (picture.channels != 4) return false;
  for (std::size_t i = 3; i < picture.pixels.size(); i += 4) {
    if (picture.pixels[i] != 255) return true;
  }
  return false;
}

// With onto_white the colours are blended by alpha; without it alpha is simply cut off and the
// colours stay as stored. The second form keeps the look only of opaque pictures, so
// save_image_file uses it only after has_transparency said no.
imaging::Picture drop_alpha(const imaging::Picture& picture, bool onto_white) {
  if (picture.channels != 4) return picture;
  imaging::Picture rgb{picture.width, picture.height, 3, {}};
  rgb.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
  for (std::size_t p = 0, q = 0; p < picture.pixels.size(); p += 4, q += 3) {
    const std::uint8_t alpha = picture.pixels[p + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      rgb.pixels[q + c] = onto_white ? over_white(picture.pixels[p + c], alpha) : picture.pixels[p + c];
    }
  }
  return rgb;
}

}  // namespace

std::uint8_t over_white(std::uint8_t colour, std::uint8_t alpha) {
  // Adding 127 before the division rounds to nearest. Colour 100 at alpha 128 gives (12800 + 32385
  // + 127) / 255 = 177. The largest sum, 65025 + 127, still divides to 255, so the cast loses
  // nothing.
  return static_cast<std::uint8_t>((colour * alpha + (255 - alpha) * 255 + 127) / 255);
}

core::Result<imaging::ImageFormat> open_image_reader(const fs::path& path, const platform::KeptFromChildren& kept) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return core::fail("图片增强[读取原图]：原文件不存在或已被移动，请重新接入图片");
    if (errno == EACCES || errno == EPERM) return core::fail("图片增强[读取原图]：没有读取权限，请检查文件权限后重试");
    return core::fail("图片增强[读取原图]：无法读取原文件，请确认文件可用后重试");
  }
  // Tested on the open descriptor and before the first read, so the answer concerns the very file
  // whose bytes would be used.
  if (platform::is_kept_secret(kept, fd.get())) return core::fail(std::string(platform::kSecretRefusedText));
  std::array<std::uint8_t, kSignatureBytes> head{};
  std::size_t got = 0;
  // A read may return fewer bytes than asked, so it repeats until the buffer is full or the file
  // ends. A file shorter than 64 bytes is not an error here.
  while (got < head.size()) {
    const ssize_t n = ::read(fd.get(), head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::fail("图片增强[识别格式]：无法读取图片内容，请检查文件是否完整");
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Only the bytes really read are passed on, so the zero filling of the array is not taken for
  // file content.
  const auto format = imaging::detect_image_format(std::span<const std::uint8_t>(head.data(), got));
  if (!format) {
    return core::fail("图片增强[识别格式]：图片内容不是受支持的格式，或文件已损坏；请重新导出为 PNG、JPG 或 WebP");
  }
  return *format;
}

core::Result<ImageDimensions> read_image_dimensions(const fs::path& path, const platform::KeptFromChildren& kept) {
  auto format = open_image_reader(path, kept);
  VELMORA_TRY(format);
  // AVIF is recognised by its signature but not handled further, so it is turned away before the
  // library is asked.
  if (*format == imaging::ImageFormat::Avif) return core::fail(decode_failure("not supported"));
  auto size = imaging::read_image_size(path, kept);
  if (!size) return core::fail(decode_failure(size.error()));
  if (size->width == 0 || size->height == 0) return core::fail("图片增强[识别尺寸]：图片尺寸无效");
  return ImageDimensions{size->width, size->height};
}

core::Result<void> convert_image_file(const fs::path& source, const platform::KeptFromChildren& kept,
                                      const fs::path& destination, std::uint32_t width, std::uint32_t height,
                                      std::string_view format) {
  // Normalising makes "a/./b.png" and "a/b.png" equal. Saving truncates the destination, so a
  // match would destroy the user's original.
  if (source.lexically_normal() == destination.lexically_normal()) return core::fail("图片增强[准备输入]：不能覆盖原文件");
  auto recognised = open_image_reader(source, kept);
  VELMORA_TRY(recognised);
  if (*recognised == imaging::ImageFormat::Avif) return core::fail(decode_failure("not supported"));
  auto picture = imaging::decode_image_file(source, kept);
  if (!picture) return core::fail(decode_failure(picture.error()));
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  // A picture already of the wanted size is not resampled. Otherwise both sides are set exactly,
  // without keeping the aspect ratio.
  if (picture->width != width || picture->height != height) {
    auto resized = imaging::resize_picture(*picture, width, height, imaging::ResizeFilter::Lanczos3);
    if (!resized) return core::fail(decode_failure(resized.error()));
    picture = std::move(resized);
  }
  return save_image_file(*picture, destination, format);
}

core::Result<void> save_image_file(const imaging::Picture& picture, const fs::path& destination, std::string_view format) {
  const bool jpeg = format == "jpg" || format == "jpeg";
  // Checked before the destination is opened, so an unknown format leaves an existing file there
  // untouched. The names must be lower case.
  if (!jpeg && format != "png" && format != "webp") return core::fail("图片增强[保存结果]：不支持的输出格式");
  core::Result<std::vector<std::uint8_t>> encoded;
  if (jpeg) {
    encoded = imaging::encode_jpeg(drop_alpha(picture, true), 75);
  } else {
    // An alpha channel that is 255 throughout carries nothing, so such a picture is stored with
    // three channels.
    const imaging::Picture pixels = has_transparency(picture) ? picture : drop_alpha(picture, false);
    encoded = format == "png" ? imaging::encode_png(pixels) : imaging::encode_webp_lossless(pixels);
  }
  platform::UniqueFd fd(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return core::fail("图片增强[保存结果]：无法创建输出文件，请检查空间和写入权限");
  if (!encoded) return core::fail("图片增强[保存结果]：图片编码失败，请更换输出格式后重试");
  // The result of close counts too, because a file system may report a failed write only then.
  if (!platform::write_all(fd.get(), std::span<const std::uint8_t>(*encoded)) || !fd.close()) return core::fail("图片增强[保存结果]：写入失败，请检查剩余空间和写入权限");
  return {};
}

}  // namespace velmora::media
