/*
 * Decides from the text of an address alone, without any request, whether it probably leads to an
 * image. is_probable_image_url lower-cases the address and tries the tests in turn until one
 * accepts it; the site rules have the last word. Two ways of taking an address apart are used:
 * split_url accepts any scheme followed by "//", while matches_image_site_rules takes http and
 * https only. Most needles are lower case and compared exactly, so the text must be lowered before
 * it reaches them.
 */
#include "storage/image_url_rules.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>

#include "core/text.hpp"

namespace velmora::storage {
namespace {

// The dot is part of each entry, so a bare "png" in a name does not count as an extension.
constexpr std::array<std::string_view, 8> kImageExtensions{".png", ".jpg", ".jpeg", ".gif", ".webp", ".avif", ".bmp", ".svg"};

// The cast matters: isalnum is undefined for negative values, which bytes of non-ASCII text can be
// where char is signed.
bool is_ascii_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Whether `word` stands in `text` as a whole run of ASCII letters and digits.
bool contains_alnum_run(std::string_view text, std::string_view word) {
  // Each pass skips separators, then takes one run. "q80_jpg" splits into "q80" and "jpg" and so
  // contains "jpg", whereas "jpgx" is a single run and does not.
  std::size_t start = 0;
  while (start < text.size()) {
    while (start < text.size() && !is_ascii_alnum(text[start])) ++start;
    std::size_t end = start;
    while (end < text.size() && is_ascii_alnum(text[end])) ++end;
    if (text.substr(start, end - start) == word) return true;
    start = end;
  }
  return false;
}

struct UrlParts {
  std::string host;  // lower case
  std::string path;  // up to "?" or "#"
};

// Host and path of a hierarchical URL ("scheme://host/path"); none without a host.
std::optional<UrlParts> split_url(std::string_view address) {
  while (!address.empty() && static_cast<unsigned char>(address.front()) <= 0x20) address.remove_prefix(1);
  while (!address.empty() && static_cast<unsigned char>(address.back()) <= 0x20) address.remove_suffix(1);
  const std::size_t colon = address.find(':');
  // A scheme needs at least one character and must start with a letter; the loop below checks the
  // rest of it.
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(address[0]))) {
    return std::nullopt;
  }
  for (const char c : address.substr(0, colon)) {
    if (!is_ascii_alnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string_view rest = address.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  // A backslash ends the authority as well. With no delimiter at all the host runs to the end and
  // the path stays empty.
  const std::size_t authority_end = rest.find_first_of("/?#\\");
  std::string_view authority = rest.substr(0, authority_end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  // An IPv6 host contains colons itself, so it is cut after "]" and not at the first ":".
  // "[::1]:80" gives "[::1]".
  if (host.starts_with('[')) {
    host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return std::nullopt;
  UrlParts parts{core::ascii_lower(host), {}};
  if (authority_end != std::string_view::npos) {
    std::string_view path = rest.substr(authority_end);
    parts.path = std::string(path.substr(0, path.find_first_of("?#")));
  }
  return parts;
}

bool is_baidu_numbered_image_host(std::string_view host) {
  const std::string suffix = "." + std::string(image_sites::kBaiduDomain);
  if (!host.starts_with("img") || !host.ends_with(suffix) || host.size() < 3 + suffix.size()) return false;
  // Looks at what lies between "img" and the suffix. For "img12.baidu.com" that is 15 - 3 - 10 = 2
  // characters, "12". With nothing in between the loop does not run and the host is accepted.
  for (const char c : host.substr(3, host.size() - 3 - suffix.size())) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Accepts "/pins/" followed by a segment made of digits only, whatever comes after it:
// "/pins/123/zoom?x" passes, while "/pins/" and "/user/pins/1" do not.
bool is_huaban_pin_path(std::string_view path_part) {
  path_part = path_part.substr(0, path_part.find_first_of("?#"));
  while (path_part.starts_with('/')) path_part.remove_prefix(1);
  const std::size_t slash = path_part.find('/');
  if (slash == std::string_view::npos || path_part.substr(0, slash) != "pins") return false;
  std::string_view id = path_part.substr(slash + 1);
  id = id.substr(0, id.find('/'));
  if (id.empty()) return false;
  for (const char c : id) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (const auto needle : needles) {
    if (text.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

bool detect_image_mime_from_url(std::string_view text) {
  static constexpr std::array<std::string_view, 9> keys{"f", "fmt", "ext", "type", "mime", "format", "mimetype",
                                                        "filetype", "content-type"};
  static constexpr std::array<std::string_view, 8> formats{"png", "jpg", "jpeg", "gif", "webp", "avif", "bmp", "svg"};
  std::size_t start = 0;
  // The last piece ends at text.size(), which sets `start` one past the end and stops the loop.
  // "/a?fmt=webp&x=1" is read as "/a", "fmt=webp" and "x=1", and the second one matches.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find_first_of("&;?", start), text.size());
    const std::string_view piece = text.substr(start, end - start);
    start = end + 1;
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = piece.substr(0, equals);
    // Lets a parameter written into the path count too: "/cdn/format=png" has the key "format".
    if (const std::size_t slash = key.rfind('/'); slash != std::string_view::npos) key.remove_prefix(slash + 1);
    const std::string lower_key = core::ascii_lower(core::trim_unicode(key));
    if (std::find(keys.begin(), keys.end(), lower_key) == keys.end()) continue;
    const std::string value = core::ascii_lower(piece.substr(equals + 1));
    // "%2f" is the percent-encoded slash, seen when the MIME type was escaped as a parameter
    // value.
    if (value.find("image/") != std::string::npos || value.find("image%2f") != std::string::npos) return true;
    for (const auto format : formats) {
      if (contains_alnum_run(value, format)) return true;
    }
  }
  return false;
}

bool host_is_or_under(std::string_view host, std::string_view domain) {
  // The dot check keeps out names that merely share an ending. "notbaidu.com" ends with
  // "baidu.com", but the character before that is "t".
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

bool is_baidu_cdn_thumbnail(std::string_view host, std::string_view path) {
  return is_baidu_numbered_image_host(host) && path.size() >= 4 && path.starts_with("/it/");
}

bool image_extension_in_url(std::string_view address) {
  if (address.empty()) return false;
  const std::string lower = core::ascii_lower(address);
  for (const auto extension : kImageExtensions) {
    const std::size_t at = lower.find(extension);
    if (at == std::string::npos) continue;
    const std::size_t after = at + extension.size();
    // "!" admits addresses that append a style name to the file, such as "a.jpg!w200". An
    // extension followed by another letter or digit is not accepted here.
    if (after == lower.size() || std::string_view("?#&/:!").find(lower[after]) != std::string_view::npos) return true;
  }
  return false;
}

bool looks_like_image_url(std::string_view address) {
  const auto parts = split_url(address);
  if (!parts) return false;
  const std::string& host = parts->host;
  // A broad guess from the host alone, so is_probable_image_url excludes search pages before
  // relying on it.
  return host.starts_with("img") || host.find(".img.") != std::string::npos || host.find("image") != std::string::npos;
}

bool is_image_search_page_url(std::string_view address) {
  const auto parts = split_url(address);
  // split_url lowers only the host, so the path is compared as given. These are prefix tests:
  // longer paths match too.
  return parts && parts->host == image_sites::kBaiduImageSearchHost &&
         (parts->path.starts_with("/search/index") || parts->path.starts_with("/search/detail"));
}

bool matches_image_site_rules(std::string_view address) {
  const std::string lower = core::ascii_lower(address);
  std::string_view rest = lower;
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else {
    return false;
  }
  const std::size_t host_end = rest.find_first_of("/?#");
  const std::string_view host = rest.substr(0, host_end);
  // Runs to the end of the address, query and fragment included, which is why parameter names can
  // be searched for in it.
  const std::string_view path_part = host_end == std::string_view::npos ? std::string_view() : rest.substr(host_end);
  const bool short_host = host.size() <= 2;

  if (host_is_or_under(host, image_sites::kBingThumbnailHost) &&
      contains_any(path_part, {"/th/id/", "pid=imgdetmain"})) {
    return true;
  }
  if (is_baidu_cdn_thumbnail(host, path_part)) return true;
  // On the image CDN any path is accepted; on the main site below, only pin pages are.
  if (host_is_or_under(host, image_sites::kHuabanImageCdnDomain)) return true;
  if (host.find(image_sites::kHuabanLegacyHostMarker) != std::string_view::npos) return true;
  if (host_is_or_under(host, image_sites::kHuabanDomain) && is_huaban_pin_path(path_part)) return true;

  const bool image_host = (!short_host && host.starts_with("img")) || host.find(".img.") != std::string_view::npos ||
                          host.find("image") != std::string_view::npos;
  if (image_host && detect_image_mime_from_url(path_part)) return true;
  // Here the name of the parameter is enough; its value is not examined.
  if (contains_any(path_part, {"imgurl=", "mediaurl=", "imageurl=", "thumbnail="})) return true;
  if (detect_image_mime_from_url(path_part)) return true;
  // The slashes on both sides demand a whole folder name with something after it, so "/images" at
  // the very end does not match.
  return contains_any(path_part, {"/image/", "/images/", "/img/", "/thumb/", "/thumbnail/"});
}

bool is_probable_image_url(std::string_view address) {
  if (address.empty()) return false;
  const std::string lower = core::ascii_lower(address);
  if (lower.starts_with("data:image/")) return true;
  if (image_extension_in_url(lower)) return true;
  // image_extension_in_url tests only the first occurrence of each extension. In "a.pngx/b.png"
  // that one is followed by "x", and this loop still finds the ending.
  for (const auto extension : kImageExtensions) {
    if (lower.ends_with(extension)) return true;
  }
  // Finds later occurrences in the same way. The "format=" entries match anywhere, even within a
  // longer key that detect_image_mime_from_url would not recognise.
  for (const auto marker : {".png?", ".png#", ".jpg?", ".jpg#", ".jpeg?", ".jpeg#", ".gif?", ".gif#", ".webp?", ".webp#",
                            ".avif?", ".avif#", ".bmp?", ".bmp#", ".svg?", ".svg#", "format=jpg", "format=jpeg",
                            "format=png", "format=webp", "format=gif", "format=avif"}) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  if (detect_image_mime_from_url(lower)) return true;
  // Baidu's search pages have "image" in their host and would pass the host guess, so for them the
  // site rules decide, for example through an "imgurl=" parameter.
  if (looks_like_image_url(lower)) return !is_image_search_page_url(lower) || matches_image_site_rules(lower);
  return matches_image_site_rules(lower);
}

}  // namespace velmora::storage
