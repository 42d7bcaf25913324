/*
 * Brings pictures from inline data URLs or local files within the limits for a vision model.
 * read_chat_vision_image is the shared core: it decodes, then passes the bytes through or hands
 * the pixels to recompress. prepare_chat_request_images applies it to oversized inline pictures
 * inside a request, and prepare_chat_vision_image_file applies it to one source and stores the
 * result in a cache folder under a content-derived name. prepare_chat_vision_image runs that last
 * step on the blocking pool and waits for it.
 */
#include "agent/vision_image.hpp"

#include <cmath>
#include <system_error>

#include "agent/request_size.hpp"
#include "commands/blocking_steps.hpp"
#include "core/base64.hpp"
#include "core/bytes.hpp"
#include "core/hex.hpp"
#include "core/sha.hpp"
#include "core/text.hpp"
#include "imaging/image_codec.hpp"
#include "imaging/image_utils.hpp"
#include "platform/process_tree.hpp"
#include "shell/app_data_dir.hpp"
#include "storage/atomic_write.hpp"
#include "storage/data_url.hpp"
#include "storage/file_io.hpp"
#include "storage/local_paths.hpp"
#include "storage/mime_types.hpp"

namespace velmora::agent {
namespace {

constexpr std::string_view kVisionReadFailure = "Chat Vision 图片读取失败：";

bool vision_passes_through(std::string_view mime) {
  const std::string lower = core::ascii_lower(mime);
  return lower == "image/png" || lower == "image/jpg" || lower == "image/jpeg" || lower == "image/webp";
}

// The picture fitted within side x side (aspect kept, rounded, at least 1);
// unchanged when it already fits.
core::Result<imaging::Picture> fitted(const imaging::Picture& picture, std::uint32_t side) {
  // Only the longer side decides: 4000x3000 at side 1600 gives scale 0.4 and 1600x1200. A 5000x1
  // strip would round to height 0, which the lower bound of 1 prevents.
  const std::uint32_t longer = std::max(picture.width, picture.height);
  if (longer <= side) return picture;
  const double scale = static_cast<double>(side) / longer;
  const auto scaled = [&](std::uint32_t length) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(length * scale)));
  };
  return imaging::resize_picture(picture, scaled(picture.width), scaled(picture.height), imaging::ResizeFilter::Lanczos3);
}

// Alpha from 250 to 255 counts as opaque, so a picture with barely visible alpha still takes the
// JPEG path. Alpha is every fourth byte, starting at index 3.
bool has_transparent_pixel(const imaging::Picture& rgba) {
  if (rgba.channels != 4) return false;
  for (std::size_t i = 3; i < rgba.pixels.size(); i += 4) {
    if (rgba.pixels[i] < kVisionOpaqueAlpha) return true;
  }
  return false;
}

struct Encoded {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Tries sides from large to small and, for JPEG, qualities from high to low, returning the first
// result within the target size. The largest acceptable picture therefore wins over a smaller one
// of better quality. Pictures with transparency stay PNG, which has no quality steps here, so only
// their side shrinks.
core::Result<PreparedVisionImage> recompress(const imaging::Picture& decoded) {
  const bool transparent = has_transparent_pixel(decoded);
  const std::string mime = transparent ? "image/png" : "image/jpeg";
  std::optional<Encoded> best;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> previous;
  for (std::uint32_t side : kVisionSideLadder) {
    auto picture = fitted(decoded, side);
    if (!picture) return core::fail(std::string(kVisionReadFailure) + picture.error());
    const std::pair size{picture->width, picture->height};
    // Several rungs can give the same picture. With a longer side of 1000, the rungs 1600 to 1024
    // all leave it unchanged, so it is encoded for the first of them and then again only at 800
    // and 640.
    if (previous == size) continue;
    previous = size;
    if (transparent) {
      auto png = imaging::encode_png(*picture);
      if (!png) return core::fail("Chat Vision PNG 压缩失败：" + png.error());
      if (png->size() <= kVisionTargetBytes) return PreparedVisionImage{std::move(*png), mime, size.first, size.second};
      if (!best || png->size() < best->bytes.size()) best = Encoded{std::move(*png), size.first, size.second};
      continue;
    }
    for (int quality : kVisionJpegQualities) {
      auto jpeg = imaging::encode_reference_jpeg(*picture, quality);
      VELMORA_TRY(jpeg);
      if (jpeg->size() <= kVisionTargetBytes) return PreparedVisionImage{std::move(*jpeg), mime, size.first, size.second};
      if (!best || jpeg->size() < best->bytes.size()) best = Encoded{std::move(*jpeg), size.first, size.second};
    }
  }
  // Reached when no attempt met the target. The smallest attempt is still accepted up to the
  // larger limit: 2,000,000 bytes are returned, 3,500,000 are refused.
  if (!best || best->bytes.size() > kVisionLargestBytes) {
    return core::fail("Chat Vision 图片压缩后仍超过 3 MB，已停止加入模型请求");
  }
  return PreparedVisionImage{std::move(best->bytes), mime, best->width, best->height};
}

std::string_view vision_extension(std::string_view mime) {
  const std::string lower = core::ascii_lower(mime);
  if (lower == "image/jpeg" || lower == "image/jpg") return "jpg";
  if (lower == "image/webp") return "webp";
  return "png";
}

// Removes regular files last written more than a day before `now`; every failure is ignored.
void clean_vision_cache(const std::filesystem::path& folder, std::int64_t now) {
  // Only the iterator's own error ends the walk. Checks on single entries use a separate code, so
  // one unreadable file does not stop the cleaning of the rest.
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code status_error;
    // is_regular_file follows links, so symlinks need their own test to be left alone.
    if (!std::filesystem::is_regular_file(it->path(), status_error) || it->is_symlink(status_error)) continue;
    const auto written = storage::modified_unix_millis(it->path());
    if (written && now - *written > kVisionCacheAgeMillis) std::filesystem::remove(it->path(), status_error);
  }
}

}  // namespace

core::Result<PreparedVisionImage> read_chat_vision_image(std::span<const std::uint8_t> bytes, std::string_view mime) {
  // The drawing becomes a PNG and goes through this function once more, so it meets the same
  // limits as any other picture. The second call names image/png, which ends the recursion.
  if (core::equals_ignore_ascii_case(mime, "image/svg+xml")) {
    auto png = imaging::rasterize_svg_preview(bytes, kVisionLongestSide);
    VELMORA_TRY(png);
    return read_chat_vision_image(*png, "image/png");
  }
  // Decoding comes before the pass-through test because that test needs the dimensions; it also
  // means undecodable bytes are refused even under an accepted type.
  auto decoded = imaging::decode_image(bytes);
  if (!decoded) return core::fail(std::string(kVisionReadFailure) + decoded.error());
  // All three conditions must hold. The byte limit here is higher than the recompression target,
  // so a 1200x900 JPEG of 1,800,000 bytes passes unchanged although it exceeds 1.5 MiB.
  if (vision_passes_through(mime) && std::max(decoded->width, decoded->height) <= kVisionLongestSide &&
      bytes.size() <= kVisionPassThroughBytes) {
    return PreparedVisionImage{{bytes.begin(), bytes.end()}, std::string(mime), decoded->width, decoded->height};
  }
  return recompress(*decoded);
}

core::Result<AgentOpenAiChatRequest> prepare_chat_request_images(AgentOpenAiChatRequest request) {
  for (core::Json& message : request.messages) {
    // Messages whose content is plain text or absent hold no picture elements and stay as they
    // are.
    if (!message.is_object() || !message.contains("content") || !message["content"].is_array()) continue;
    for (core::Json& element : message["content"]) {
      if (!element.is_object()) continue;
      const core::Json* type = core::json_find(element, "type");
      if (type == nullptr || *type != "image_url" || !element.contains("image_url") || !element["image_url"].is_object() ||
          !element["image_url"].contains("url") || !element["image_url"]["url"].is_string()) {
        continue;
      }
      core::Json* url = &element["image_url"]["url"];
      // This refers to the very string that is replaced below, so it must be decoded before the
      // assignment and not read after it.
      const std::string& text = url->get_ref<const std::string&>();
      // Links to remote pictures and inline pictures up to the limit are left untouched, byte for
      // byte.
      if (!is_inline_image_url(text) || data_url_decoded_size(text) <= kLargestInlineImageBytes) continue;
      auto decoded = storage::decode_data_url(text);
      VELMORA_TRY(decoded);
      auto prepared = read_chat_vision_image(decoded->bytes, decoded->mime);
      VELMORA_TRY(prepared);
      *url = "data:" + prepared->mimeType + ";base64," + core::base64_encode(prepared->bytes);
    }
  }
  // Measured after the loop so that the shrunken pictures count, not the originals. Only success
  // or failure matters; the measured value is dropped.
  auto measured = measure_chat_request(request);
  VELMORA_TRY(measured);
  return request;
}

// The name depends on content and type alone, so preparing the same picture twice leads to the
// same cache file.
std::string vision_cache_file_name(std::span<const std::uint8_t> bytes, std::string_view mime) {
  const core::Sha256Digest digest = core::sha256(bytes);
  return "vision-" + core::to_hex_lower(std::span(digest).first(12)) + "." + std::string(vision_extension(mime));
}

core::Result<core::Json> prepare_chat_vision_image_file(const std::filesystem::path& app_data_dir,
                                                        std::int64_t now_unix_millis, std::string_view source, bool svg,
                                                        const platform::KeptFromChildren& kept, core::Random& random) {
  const std::string_view text = core::trim_unicode(source);
  if (text.empty()) return core::fail("Chat Vision 图片路径为空");
  std::vector<std::uint8_t> bytes;
  std::string mime;
  if (is_inline_image_url(text)) {
    auto decoded = storage::decode_reference_image_data_url(text);
    VELMORA_TRY(decoded);
    bytes = std::move(decoded->bytes);
    mime = std::move(decoded->mime);
  } else {
    // Text that is not a file or asset URL is taken as a path as it stands.
    const std::filesystem::path path = storage::file_or_asset_url_to_path(text).value_or(std::filesystem::path(text));
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return core::fail("Chat Vision 本地图片不存在");
    auto read = storage::read_file_bytes(path, kept);
    if (!read) return core::fail("读取 Chat Vision 图片失败：" + read.error().message());
    bytes.assign(read->begin(), read->end());
    mime = storage::mime_type_for_extension(path);
  }
  // The caller's flag overrides the type found in the data URL or from the extension, and so
  // forces rasterising.
  if (svg) mime = "image/svg+xml";
  auto prepared = read_chat_vision_image(bytes, mime);
  VELMORA_TRY(prepared);

  const std::filesystem::path folder = app_data_dir / std::string(kVisionCacheFolder);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return core::fail("创建 Chat Vision 缓存失败：" + error.message());
  // Cleaning must precede the lookup below. In the other order an expired copy could be found
  // present, then deleted, and the answer would name a missing file.
  clean_vision_cache(folder, now_unix_millis);
  const std::filesystem::path target = folder / vision_cache_file_name(prepared->bytes, prepared->mimeType);
  if (!std::filesystem::is_regular_file(target, error)) {
    // A twin moved in without replacing: a reader never sees a torn file
    // under a name that promises its content.
    auto written = storage::write_generated_bytes_atomically(target, prepared->bytes, random, kept);
    // A failed write is forgiven if the target exists by now: another call may have stored the
    // same content in the meantime.
    if (!written && !std::filesystem::is_regular_file(target, error)) {
      return core::fail("写入 Chat Vision 缓存失败：" + written.error());
    }
    // The write reports where the bytes landed. If that is not the target, the extra copy goes,
    // since the answer names the target.
    if (written && *written != target) std::filesystem::remove(*written, error);
  }
  core::Json answer = core::Json::object();
  answer["path"] = target.string();
  answer["mimeType"] = prepared->mimeType;
  answer["byteLength"] = prepared->bytes.size();
  answer["width"] = prepared->width;
  answer["height"] = prepared->height;
  return answer;
}

core::Result<core::Json> prepare_chat_vision_image(const shell::AppHandle& app, const std::string& source,
                                                   std::optional<bool> svg) {
  const std::filesystem::path dir = shell::resolve_app_data_dir(app);
  const std::int64_t now = app.clock().now_unix_millis();
  // The pool's answer is awaited here, so the app's random source outlives the job.
  auto answer = commands::run_on_blocking_pool(
      app, [dir, now, source, flag = svg.value_or(false), &random = app.random(), &kept = app.process_tree().kept()] {
        return prepare_chat_vision_image_file(dir, now, source, flag, kept, random);
      });
  if (!answer) return core::fail("Chat Vision 图片准备任务失败：" + answer.error());
  return std::move(*answer);
}

}  // namespace velmora::agent
