/*
 * Turns a candidate picture address into a checked file on disk. The address is validated and
 * fetched, the body is read and unpacked under one size limit, the leading bytes name the format,
 * and the decoder of that format must read a size before anything is written. The file name is the
 * SHA-256 of the unpacked bytes, so one picture reached by two addresses ends up as one file. The
 * body reader does not depend on pictures and also serves the image search for HTML and JSON
 * answers.
 */
#include "agent/reference_download.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "agent/http_status.hpp"
#include "core/hex.hpp"
#include "core/random.hpp"
#include "core/sha.hpp"
#include "core/text.hpp"
#include "imaging/image_codec.hpp"
#include "platform/durable_files.hpp"
#include "storage/file_names.hpp"
#include "web/page_url.hpp"
#include "web_search/web_search_environment.hpp"

namespace velmora::agent {
namespace {

constexpr std::string_view kTooLargeText = "来源文件超过大小限制";

struct FormatSignature {
  ReferenceImageFormat format;
  std::string_view prefix;
  std::size_t offset = 0;
};

using namespace std::string_view_literals;
// The sv suffix matters: some prefixes hold zero bytes, and a view built from a plain C string
// would end at the first one. The ICO prefix would then be empty and match every input.
constexpr std::array kReferenceSignatures = {
    FormatSignature{ReferenceImageFormat::png, "\x89PNG\r\n\x1a\n"sv},
    FormatSignature{ReferenceImageFormat::jpeg, "\xFF\xD8\xFF"sv},
    FormatSignature{ReferenceImageFormat::gif, "GIF89a"sv},
    FormatSignature{ReferenceImageFormat::gif, "GIF87a"sv},
    FormatSignature{ReferenceImageFormat::webp, "RIFF"sv},
    FormatSignature{ReferenceImageFormat::tiff, "MM\0*"sv},
    FormatSignature{ReferenceImageFormat::tiff, "II*\0"sv},
    FormatSignature{ReferenceImageFormat::dds, "DDS "sv},
    FormatSignature{ReferenceImageFormat::bmp, "BM"sv},
    FormatSignature{ReferenceImageFormat::ico, "\0\0\1\0"sv},
    FormatSignature{ReferenceImageFormat::hdr, "#?RADIANCE"sv},
};
// Tried after the PNM test. The AVIF prefixes are written as two literals because the f of ftyp is
// a hex digit, which the escape before it would otherwise take in.
constexpr std::array kLateSignatures = {
    FormatSignature{ReferenceImageFormat::farbfeld, "farbfeld"sv},
    FormatSignature{ReferenceImageFormat::avif, "\0\0\0\x20" "ftypavif"sv},
    FormatSignature{ReferenceImageFormat::avif, "\0\0\0\x1C" "ftypavif"sv},
    FormatSignature{ReferenceImageFormat::exr, "\x76\x2F\x31\x01"sv},
    FormatSignature{ReferenceImageFormat::qoi, "qoif"sv},
};

std::optional<ReferenceImageFormat> first_signature(std::string_view bytes, std::span<const FormatSignature> table) {
  for (const auto& signature : table)
    if (bytes.starts_with(signature.prefix)) return signature.format;
  return std::nullopt;
}

// The decoder of an accepted format, with its stored file extension.
struct AcceptedFormat {
  imaging::ImageFormat decoder;
  std::string_view extension;
};

// A format that is recognised but has no case here gives nullopt, which lets the download report
// an unsupported format apart from bytes that match no signature.
std::optional<AcceptedFormat> accepted_format(ReferenceImageFormat format) {
  switch (format) {
    case ReferenceImageFormat::png: return AcceptedFormat{imaging::ImageFormat::Png, "png"};
    case ReferenceImageFormat::jpeg: return AcceptedFormat{imaging::ImageFormat::Jpeg, "jpg"};
    case ReferenceImageFormat::gif: return AcceptedFormat{imaging::ImageFormat::Gif, "gif"};
    case ReferenceImageFormat::webp: return AcceptedFormat{imaging::ImageFormat::Webp, "webp"};
    default: return std::nullopt;
  }
}

// At most `limit` + 1 bytes of the gzip stream's output, so that a caller
// can tell "longer than the limit" however small the stream is.
core::Result<std::string> gunzip_bounded(std::string_view compressed, std::size_t limit) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer; a zlib or raw
  // deflate stream ends in an error below.
  if (::inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return core::fail("无法解压来源文件");
  std::string output;
  std::array<char, 65536> chunk{};
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END && output.size() <= limit) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
    // Offers no more room than one byte past the limit. With a limit of 100 and 70 bytes
    // collected, 31 are offered; if all are filled, the output is 101 bytes and the loop stops. At
    // exactly 100 bytes one more call is made, in which the stream can still reach its end.
    stream.avail_out = static_cast<uInt>(std::min(chunk.size(), limit + 1 - output.size()));
    rc = ::inflate(&stream, Z_NO_FLUSH);
    output.append(chunk.data(), reinterpret_cast<char*>(stream.next_out) - chunk.data());
    // A cut-off stream leaves here: once the input is used up, zlib can make no progress and
    // returns Z_BUF_ERROR, and without the break the loop would not end.
    if (rc != Z_OK && rc != Z_STREAM_END) break;
  }
  ::inflateEnd(&stream);
  // Tested before the return code, because an over-long stream can be left before its end and
  // would otherwise be reported as impossible to unpack.
  if (output.size() > limit) return core::fail(std::string(kTooLargeText));
  if (rc != Z_STREAM_END) return core::fail("无法解压来源文件");
  return output;
}

bool printable_header_value(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte <= 126);
  });
}

}  // namespace

std::optional<ReferenceImageFormat> recognise_reference_image(std::string_view bytes) {
  if (auto format = first_signature(bytes, kReferenceSignatures)) return format;
  if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7') return ReferenceImageFormat::pnm;
  return first_signature(bytes, kLateSignatures);
}

core::Result<web_search::PublicResponse> fetch_with_redirects(const web_search::PublicGuard& guard,
                                                              std::string_view address, std::string_view accept,
                                                              std::size_t body_limit) {
  return web_search::fetch_public_page_with_redirects(guard, address, accept, {}, body_limit);
}

// The status is settled before the body is read. The limit holds twice: for the bytes received
// and, with gzip, for the bytes they unpack to.
core::Result<std::string> check_reference_image_source(const web_search::PublicResponse& response, std::size_t limit) {
  if (response.status < 200 || response.status > 299)
    return core::fail("图片来源返回 HTTP " + http_status_text(response.status));
  std::optional<std::string> coding;
  // Only the first header value counts, in lower case, so GZIP is treated as gzip. A value with
  // bytes other than tab and printable ASCII is dropped, and the body is then passed on as if no
  // coding had been named.
  if (auto values = web_search::header_values(response, "content-encoding");
      !values.empty() && printable_header_value(values.front()))
    coding = core::ascii_lower(values.front());
  auto body = web_search::send_public_request(response, limit);
  VELMORA_TRY(body);
  if (body->truncated) return core::fail(std::string(kTooLargeText));
  if (!coding || *coding == "identity") return std::move(body->bytes);
  if (*coding == "gzip") return gunzip_bounded(body->bytes, limit);
  return core::fail("来源文件使用了不支持的压缩格式");
}

core::Result<std::filesystem::path> store_reference_image(const std::filesystem::path& folder,
                                                          const platform::KeptFromChildren& kept, std::string_view name,
                                                          std::string_view bytes, core::Random& random) {
  const std::filesystem::path path = folder / std::string(name);
  std::error_code error;
  // An existing file is returned without a look at its content, so a name must stand for exactly
  // one content. The download meets this by using the hash.
  if (std::filesystem::is_regular_file(path, error)) return path;
  std::filesystem::create_directories(folder, error);
  if (error) return core::fail(error.message());
  auto twin = platform::create_temp_file(folder, random, kept);
  VELMORA_TRY(twin);
  auto drop_twin = [&] { std::filesystem::remove(twin->path, error); };
  if (auto written = platform::write_all(twin->fd.get(), bytes); !written) {
    drop_twin();
    return core::fail(written.error());
  }
  // Closing comes before the move because a close can still report a failed write, and the final
  // name must not appear after one.
  if (auto closed = twin->fd.close(); !closed) {
    drop_twin();
    return core::fail(closed.error());
  }
  const std::error_code moved = platform::move_twin_no_replace(*twin, path);
  if (moved) {
    drop_twin();
    // Another call stored the same picture meanwhile: its file is ours too.
    if (moved != std::errc::file_exists) return core::fail(moved.message());
  }
  return path;
}

core::Result<ChatReferenceImage> download_reference_image(const web_search::WebSearchEnvironment& environment,
                                                          const ReferenceImageCandidate& candidate,
                                                          const std::filesystem::path& folder,
                                                          const platform::KeptFromChildren& kept,
                                                          core::Random& random) {
  auto address = web::validate_public_page_url(candidate.imageUrl);
  VELMORA_TRY(address);
  const bool on_upload_host = address->has_host() && address->host == environment.wikimedia.upload;
  auto response = on_upload_host ? web_search::resolve_wikimedia_url(environment.guard, environment.wikimedia, *address,
                                                                     kReferenceImageAccept, kReferenceImageBodyLimit)
                                 : fetch_with_redirects(environment.guard, candidate.imageUrl, kReferenceImageAccept,
                                                        kReferenceImageBodyLimit);
  VELMORA_TRY(response);
  auto bytes = check_reference_image_source(*response, kReferenceImageBodyLimit);
  VELMORA_TRY(bytes);

  auto format = recognise_reference_image(*bytes);
  if (!format) return core::fail("链接没有返回可识别的图片");
  auto accepted = accepted_format(*format);
  if (!accepted) return core::fail("不支持的图片格式");
  const auto view = std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  // The signature test looked at a few bytes only; a file whose size the chosen decoder cannot
  // read is refused here, before it reaches the disk.
  auto size = imaging::read_image_size(accepted->decoder, view);
  if (!size) return core::fail("图片文件损坏");
  if (size->width < kMinReferenceImageSide || size->height < kMinReferenceImageSide) return core::fail("图片尺寸过小");

  // Hashes the unpacked bytes, so a gzip and a plain transfer of one picture get the same name.
  // The extension follows the detected format, not the address.
  const std::string name = core::to_hex_lower(core::sha256(view)) + "." + std::string(accepted->extension);
  auto stored = store_reference_image(folder, kept, name, *bytes, random);
  VELMORA_TRY(stored);
  ChatReferenceImage image;
  image.title = candidate.title;
  image.pageUrl = candidate.pageUrl;
  image.imageUrl = on_upload_host ? address->href() : response->url.href();
  image.path = storage::display_path_string(*stored);
  return image;
}

}  // namespace velmora::agent
