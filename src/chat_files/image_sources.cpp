/*
 * Turns picture identifiers into normalised JPEG or PNG bytes ready for embedding. An identifier
 * is checked, looked up in the conversation's attachments and then in its image-tool results, and
 * the local path found there is opened, bounded, decoded, scaled and encoded again. The
 * presentation loader drives this path and sums the stored bytes; the document loader reuses it
 * and rewords the error. Failures travel back as user-facing text, and the first one ends the
 * whole load, so a caller gets a complete table or none.
 */
#include "chat_files/image_sources.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "chat_files/image_header.hpp"
#include "core/json/parse.hpp"
#include "core/text.hpp"
#include "imaging/image_codec.hpp"
#include "imaging/image_utils.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "platform/secret_guard.hpp"

namespace velmora::chat_files {
namespace {

// The join to chat_messages ties the attachment to the conversation, so an identifier from another
// conversation finds no row. SVG pictures may be stored as plain files, hence the second type test
// on the path's ending.
constexpr std::string_view kAttachmentSql =
    "SELECT a.path FROM chat_attachments a JOIN chat_messages m ON m.id = a.message_id "
    "WHERE a.id = ?1 AND m.conversation_id = ?2 "
    "AND (a.type = 'image' OR (a.type = 'file' AND lower(a.path) LIKE '%.svg')) LIMIT 1";
constexpr std::string_view kToolResultSql =
    "SELECT t.result_json FROM chat_tool_calls t JOIN chat_messages m ON m.id = t.message_id "
    "WHERE m.conversation_id = ?1 AND t.status = 'completed' AND t.tool_name IN "
    "('generate_image', 'edit_image', 'generate_image_variants', 'batch_image_operation') "
    "AND t.result_json IS NOT NULL ORDER BY t.created_at DESC LIMIT 100";

constexpr std::string_view kTooLargeText = "PPT 单张原图不能超过 20MB";

// Rejects identifiers that look like a path or an address before they reach the database. The
// limit of 180 counts bytes, not characters.
bool valid_identifier(std::string_view id) {
  return !id.empty() && id.size() <= 180 && id.find('/') == std::string_view::npos &&
         id.find('\\') == std::string_view::npos && id.find("://") == std::string_view::npos;
}

// The local path of the picture: the conversation's attachment first, then
// its image-tool results, newest first.
core::Result<std::string> find_picture_path(const sqlite::Connection& db, std::string_view conversation_id,
                                            const std::string& id) {
  auto attachment = db.query_optional<std::string>(kAttachmentSql, id, conversation_id);
  if (!attachment) return core::fail("读取 PPT 图片附件失败：" + attachment.error());
  if (*attachment) {
    // A matching attachment settles the search: if its path is not local the call fails here and
    // does not go on to the tool results.
    if (!is_local_image_path(**attachment)) {
      return core::fail("PPT 图片尚未缓存到本地，请重新附加图片后重试；不会自动下载远程图片");
    }
    return std::move(**attachment);
  }
  auto statement = db.prepare(kToolResultSql);
  if (!statement) return core::fail("读取 PPT 生成图片失败：" + statement.error());
  if (auto bound = statement->bind_all(conversation_id); !bound) return core::fail("读取 PPT 生成图片失败：" + bound.error());
  // Filled by the row callback, which returns true to go on to the next row and false to stop.
  // Rows run from newest to oldest, so the first match is the most recent one.
  std::optional<std::string> found;
  auto read = statement->for_each_row([&](const sqlite::Row& row) -> core::Result<bool> {
    auto text = row.text(0);
    VELMORA_TRY(text);
    // An oversized or unparsable result is skipped rather than reported, so one bad row does not
    // hide a picture in an older one.
    if (text->size() > kMaxToolResultBytes) return true;
    auto value = core::parse_json(*text);
    if (!value) return true;
    found = find_tool_result_image(*value, id);
    return !found.has_value();
  });
  VELMORA_TRY(read);
  if (!found) return core::fail("找不到当前会话中的 PPT 图片附件 " + id + "，请重新附图，不会读取其他会话的素材");
  return std::move(*found);
}

core::Result<std::vector<std::uint8_t>> read_bounded(int fd) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  // The loop ends once the limit has been passed, not when it is reached, so the result may exceed
  // it by up to one buffer. Callers must compare the size with kMaxPictureFileBytes themselves; a
  // longer result means the file was too large, not that it was read in full.
  while (bytes.size() <= kMaxPictureFileBytes) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal has transferred nothing, so it is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return core::fail(platform::os_error_text(errno));
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  return bytes;
}

core::Result<LoadedImage> normalise_svg(int fd) {
  auto bytes = read_bounded(fd);
  VELMORA_TRY(bytes);
  if (bytes->size() > kMaxPictureFileBytes) return core::fail(std::string(kTooLargeText));
  auto png = imaging::rasterize_svg_preview(*bytes, kStoredPictureSide);
  VELMORA_TRY(png);
  // The stored size comes from the rendered PNG, since the rasteriser hands back encoded bytes
  // without dimensions.
  const auto header = read_png_header(*png);
  if (!header) return core::fail("PNG header unreadable");
  return LoadedImage{std::move(*png), "png", header->width, header->height};
}

// Returns nothing for formats other than PNG and JPEG as well as for unreadable headers;
// normalise_raster tells the two cases apart by the format.
std::optional<ImageHeader> header_of(imaging::ImageFormat format, std::span<const std::uint8_t> bytes) {
  if (format == imaging::ImageFormat::Png) return read_png_header(bytes);
  if (format == imaging::ImageFormat::Jpeg) return read_jpeg_header(bytes);
  return std::nullopt;
}

// Checks a raster picture in order of cost: format from the first bytes, dimensions, file size,
// then the full decode. The dimensions are read through the path but the bytes through the
// descriptor, so the two are compared before the result is used.
core::Result<LoadedImage> normalise_raster(int fd, const std::filesystem::path& path,
                                           const platform::KeptFromChildren& kept) {
  std::uint8_t head[16];
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  if (got < 0) return core::fail("无法识别 PPT 图片格式");
  const auto format = imaging::detect_image_format(std::span<const std::uint8_t>(head, static_cast<std::size_t>(got)));
  if (!format) return core::fail("PPT 图片内容不是有效的 PNG/JPG/WebP 等栅格图片");
  auto size = imaging::read_image_size(path, kept);
  if (!size) return core::fail("无法读取 PPT 图片尺寸");
  // Widened before multiplying: 100000 x 100000 would wrap in 32 bits and could slip under the
  // pixel limit.
  const std::uint64_t pixels = std::uint64_t{size->width} * size->height;
  if (size->width == 0 || size->height == 0 || pixels > kMaxPicturePixels) {
    return core::fail("PPT 原图超过 4000 万像素，请缩小图片后重试");
  }
  if (::lseek(fd, 0, SEEK_SET) < 0) return core::fail(platform::os_error_text(errno));
  auto bytes = read_bounded(fd);
  VELMORA_TRY(bytes);
  if (bytes->size() > kMaxPictureFileBytes) return core::fail("PPT 图片超过安全读取限制");
  const auto header = header_of(*format, *bytes);
  if ((*format == imaging::ImageFormat::Png || *format == imaging::ImageFormat::Jpeg) && !header) {
    return core::fail("PPT 图片尺寸无效");
  }
  // A mismatch means the path and the descriptor delivered different pictures. Checking here
  // avoids decoding bytes whose dimensions were not the ones tested against the limit.
  if (header && (header->width != size->width || header->height != size->height)) {
    return core::fail("PPT 图片在读取期间发生变化，请重试");
  }
  auto decoded = imaging::decode_image(*bytes);
  if (!decoded) return core::fail("PPT 图片解码失败，请重新导出为 PNG 或 JPG");
  if (decoded->width != size->width || decoded->height != size->height) {
    return core::fail("PPT 图片在读取期间发生变化，请重试");
  }
  bool has_alpha = header ? header->has_alpha : false;
  // Formats without a header reader are judged by their pixels: every fourth byte, starting at
  // index 3, is an alpha value, and one below 255 is enough to keep the picture as PNG.
  if (!header) {
    for (std::size_t i = 3; i < decoded->pixels.size() && !has_alpha; i += 4) has_alpha = decoded->pixels[i] != 255;
  }
  imaging::Picture picture = std::move(*decoded);
  if (picture.width > kStoredPictureSide || picture.height > kStoredPictureSide) {
    // The smaller ratio keeps both sides within the limit and the proportions intact: 4000 x 3000
    // gives min(0.48, 0.64) = 0.48, hence 1920 x 1440.
    const double scale = std::min(double{kStoredPictureSide} / picture.width, double{kStoredPictureSide} / picture.height);
    const auto side = [&](std::uint32_t v) {
      // Very thin pictures need the lower bound: 10000 x 2 scales by 0.192, the short side rounds
      // to 0 and is raised to 1.
      return std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::lround(v * scale)), 1, kStoredPictureSide);
    };
    auto resized = imaging::resize_picture(picture, side(picture.width), side(picture.height),
                                           imaging::ResizeFilter::Triangle);
    if (!resized) return core::fail("PPT 图片标准化失败：" + resized.error());
    picture = std::move(*resized);
  }
  if (has_alpha) {
    auto png = imaging::encode_png(picture);
    if (!png) return core::fail("PPT 图片标准化失败：" + png.error());
    return LoadedImage{std::move(*png), "png", picture.width, picture.height};
  }
  // JPEG has no alpha channel, so the four-byte pixels are repacked as three-byte ones by copying
  // the first three bytes of each group.
  imaging::Picture rgb{picture.width, picture.height, 3, {}};
  rgb.pixels.reserve(std::size_t{picture.width} * picture.height * 3);
  for (std::size_t i = 0; i + 3 < picture.pixels.size(); i += 4) {
    rgb.pixels.insert(rgb.pixels.end(), picture.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                      picture.pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
  }
  auto jpeg = imaging::encode_jpeg(rgb, kStoredJpegQuality);
  if (!jpeg) return core::fail("PPT 图片标准化失败：" + jpeg.error());
  return LoadedImage{std::move(*jpeg), "jpg", rgb.width, rgb.height};
}

std::string replace_ppt(std::string text) {
  // The replacement takes six bytes in UTF-8, so the search resumes just behind it.
  for (auto at = text.find("PPT"); at != std::string::npos; at = text.find("PPT", at + 6)) text.replace(at, 3, "文档");
  return text;
}

}  // namespace

core::Result<LoadedImage> normalize_picture_file(const std::string& path_text, const platform::KeptFromChildren& kept) {
  const std::filesystem::path path(path_text);
  if (!path.is_absolute() || !is_local_image_path(path_text)) return core::fail("PPT 图片必须是已保存的本地图片附件");
  struct stat link_info {};
  // open() follows a link and fstat() then describes its target, so a link has to be noticed with
  // lstat() on the path itself.
  const bool is_link = ::lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode);
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return core::fail("PPT 图片文件已移动、删除或没有读取权限，请重新附图");
  // Runs on the open descriptor and before the first read, so a refused file's content is not
  // loaded.
  if (auto refused = platform::refuse_kept_secret(kept, fd.get()); !refused) return std::unexpected(refused.error());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return core::fail(platform::os_error_text(errno));
  if (is_link || S_ISDIR(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kMaxPictureFileBytes) {
    return core::fail(std::string(kTooLargeText));
  }
  // SVG is chosen by the file extension because it is text without a fixed signature; other files
  // are identified by their leading bytes.
  if (core::equals_ignore_ascii_case(path.extension().string(), ".svg")) return normalise_svg(fd.get());
  return normalise_raster(fd.get(), path, kept);
}

bool is_local_image_path(std::string_view text) {
  const std::string_view trimmed = core::trim_unicode(text);
  if (trimmed.empty() || trimmed.find("://") != std::string_view::npos) return false;
  if (trimmed.size() > 4 && (trimmed.starts_with("data:") || trimmed.starts_with("blob:"))) return false;
  return !(trimmed.starts_with("\\\\") || trimmed.starts_with("//"));
}

// Searches depth first. An object matches by "id" or, failing that, by "assetId"; a match that is
// not an image or lacks a local path does not end the search, which goes on into the nested lists.
std::optional<std::string> find_tool_result_image(const core::Json& value, std::string_view id) {
  if (!value.is_object()) return std::nullopt;
  const auto string_member = [&](std::string_view key) { return core::json_find_string(value, key); };
  const std::string* own_id = string_member("id");
  if (!own_id || *own_id != id) own_id = string_member("assetId");
  if (own_id && *own_id == id) {
    // "type" decides if present, otherwise "mediaType"; an object with neither counts as a
    // picture.
    bool picture = true;
    if (const auto type = value.find("type"); type != value.end()) {
      picture = type->is_string() && type->get_ref<const std::string&>() == "image";
    } else if (const auto media = value.find("mediaType"); media != value.end()) {
      picture = media->is_string() && media->get_ref<const std::string&>() == "image";
    }
    const std::string* path = string_member("path");
    if (picture && path && is_local_image_path(*path)) return *path;
  }
  for (std::string_view list : {"media", "outputs", "results"}) {
    const auto it = value.find(list);
    if (it == value.end() || !it->is_array()) continue;
    for (const auto& element : *it) {
      if (auto found = find_tool_result_image(element, id)) return found;
    }
  }
  return std::nullopt;
}

core::Result<ImageTable> load_presentation_images(const sqlite::Connection& db, std::string_view conversation_id,
                                                  const std::vector<std::string>& image_ids,
                                                  const platform::KeptFromChildren& kept) {
  ImageTable table;
  std::uint64_t total = 0;
  for (const auto& id : image_ids) {
    // A repeated identifier is neither loaded nor counted twice.
    if (table.contains(id)) continue;
    if (!valid_identifier(id)) {
      return core::fail("PPT 图片必须使用本轮或当前会话已有的图片附件 ID，不能提供文件路径或网址");
    }
    auto path = find_picture_path(db, conversation_id, id);
    VELMORA_TRY(path);
    auto loaded = normalize_picture_file(*path, kept);
    VELMORA_TRY(loaded);
    // Counts the normalised bytes, not the source files: large originals can fit together once
    // they have been scaled and encoded.
    total += loaded->bytes.size();
    if (total > kMaxStoredPicturesBytes) return core::fail("PPT 嵌入图片总量超过 20MB，请减少图片后重试");
    table.emplace(id, std::move(*loaded));
  }
  return table;
}

core::Result<ImageTable> load_document_images(const sqlite::Connection& db, std::string_view conversation_id,
                                              const std::vector<ChatDocumentImage>& images,
                                              const platform::KeptFromChildren& kept) {
  std::vector<std::string> ids;
  for (const auto& image : images) ids.push_back(image.image_attachment_id);
  auto table = load_presentation_images(db, conversation_id, ids, kept);
  // Only the error text differs from the presentation loader, which is why the wording is
  // exchanged here instead of being passed down.
  if (!table) return core::fail(replace_ppt(std::move(table.error())));
  return table;
}

}  // namespace velmora::chat_files
