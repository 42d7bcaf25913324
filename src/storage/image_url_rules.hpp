#pragma once
// Guessing whether a web address points at an image, to pick among many
// candidate addresses (web image cache, native drop) the one that is one.
// Pure functions; the site host names are configuration values below.
#include <string_view>

namespace velmora::storage {

// Sites whose image hosts the rules recognise.
namespace image_sites {
inline constexpr std::string_view kBingThumbnailHost = "mm.bing.net";     // tse1.mm.bing.net ...
inline constexpr std::string_view kBaiduDomain = "baidu.com";             // img0.baidu.com ...
inline constexpr std::string_view kBaiduImageSearchHost = "image.baidu.com";
inline constexpr std::string_view kHuabanDomain = "huaban.com";
inline constexpr std::string_view kHuabanImageCdnDomain = "huabanimg.com";
inline constexpr std::string_view kHuabanLegacyHostMarker = "hbimg";
}  // namespace image_sites

// True when the text, split at "&", ";" and "?", holds a piece key=value
// whose key (its last "/"-separated part, trimmed, ASCII lower case) is f,
// fmt, ext, type, mime, format, mimetype, filetype or content-type and whose
// lower-cased value contains "image/" or "image%2f", or one of png jpg jpeg
// gif webp avif bmp svg as a whole run of ASCII letters and digits.
bool detect_image_mime_from_url(std::string_view text);

// The first occurrence of each of .png .jpg .jpeg .gif .webp .avif .bmp .svg
// (ASCII case ignored) that ends the text or is followed by ? # & / : !
bool image_extension_in_url(std::string_view address);

// The URL's host begins with "img", or contains ".img." or "image".
bool looks_like_image_url(std::string_view address);

// Baidu's image search result pages (/search/index, /search/detail).
bool is_image_search_page_url(std::string_view address);

// The host (lower case) is `domain` or a name under it ("x.domain").
bool host_is_or_under(std::string_view host, std::string_view domain);

// A thumbnail on one of Baidu's numbered image hosts: the host is "img",
// digits, "." and the Baidu domain, and the path begins with "/it/".
bool is_baidu_cdn_thumbnail(std::string_view host, std::string_view path);

// The per-site rules, then the generic fallbacks, on the lower-cased address.
bool matches_image_site_rules(std::string_view address);

// The entry point: data:image/ URLs, image extensions, format parameters,
// the MIME detector, the host heuristic and the site rules, in that order.
bool is_probable_image_url(std::string_view address);

}  // namespace velmora::storage
