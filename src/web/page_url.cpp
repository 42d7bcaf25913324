/*
 * Decides which addresses may be used as web pages and derives further facts from the accepted
 * ones. validate_public_page_url judges the raw text first, then has it parsed, and then judges
 * the parsed parts, because each stage sees things the other can't. parse_source_domain builds a
 * full address around a bare name and sends it through that same check. The remaining functions
 * read a core::Url without validating it again.
 */
#include "web/page_url.hpp"

#include <algorithm>

#include "core/percent.hpp"
#include "core/text.hpp"
#include "web/address_policy.hpp"

namespace velmora::web {
namespace {

constexpr std::string_view kBadOrLong = "网页 URL 无效或过长";
constexpr std::string_view kCredentialsOrEmptyHost = "网页 URL 不得包含用户凭据或空主机";
constexpr std::string_view kNeedFullUrl = "请输入完整的 http:// 或 https:// 网页 URL";
constexpr std::string_view kInvalid = "网页 URL 无效";
constexpr std::string_view kStandardPorts = "只允许无凭据的 HTTP/HTTPS 网页及其标准端口";
constexpr std::string_view kDowngrade = "拒绝从 HTTPS 降级到 HTTP 的重定向";


// An authority written out must name a host and carry no credentials; this
// is judged on the text, before the parser would drop or move anything.
bool authority_is_plain(std::string_view after_slashes) {
  auto end = after_slashes.find_first_of("/?#");
  auto authority = after_slashes.substr(0, end);
  return !authority.empty() && authority.find('@') == std::string_view::npos;
}

constexpr std::string_view kDocumentExtensions[] = {"pdf", "doc",  "xls",  "ppt",  "ods",
                                                    "odt", "zip",  "docx", "xlsx", "pptx"};

// Expects a key already decoded. Case is ignored, so "UTM_Source" counts, while "utmost" lacks the
// underscore and stays.
bool is_tracking_key(std::string_view key) {
  auto lower = core::ascii_lower(key);
  return lower.starts_with("utm_") || lower == "gclid" || lower == "fbclid";
}

}  // namespace

core::Result<core::Url> validate_public_page_url(std::string_view text, const core::Url* base) {
  if (text.empty() || text.size() > kMaxPageUrlBytes ||
      std::any_of(text.begin(), text.end(), [](char c) {
        // The cast matters where char is signed: bytes of non-ASCII UTF-8 text would be negative
        // there and fall under the 0x20 bound, refusing every such address.
        auto b = static_cast<unsigned char>(c);
        return b <= 0x20 || b == '\\' || b == 0x7F;
      }))
    return core::fail(std::string(kBadOrLong));
  bool fresh = false;
  auto marker = text.find("://");
  auto scheme = marker == std::string_view::npos ? std::string_view{} : text.substr(0, marker);
  if (marker != std::string_view::npos &&
      (core::equals_ignore_ascii_case(scheme, "http") || core::equals_ignore_ascii_case(scheme, "https"))) {
    if (!authority_is_plain(text.substr(marker + 3))) return core::fail(std::string(kCredentialsOrEmptyHost));
    fresh = base == nullptr;
  } else if (base && text.starts_with("//")) {
    if (!authority_is_plain(text.substr(2))) return core::fail(std::string(kCredentialsOrEmptyHost));
  } else if (!base) {
    return core::fail(std::string(kNeedFullUrl));
  }
  auto parsed = core::parse_url(text, base);
  if (!parsed) return core::fail(std::string(kInvalid));
  core::Url url = std::move(*parsed);
  // Dropped before the size check below, so a fragment doesn't count towards the length of the
  // result.
  url.fragment.reset();
  // Repeats on the result what the text could not settle: a relative reference takes parts from
  // the base, and the serialized address can be longer than the text given. A port still set after
  // parsing is refused whatever its number.
  if ((url.scheme != "http" && url.scheme != "https") || url.port || url.has_credentials() ||
      url.href().size() > kMaxPageUrlBytes)
    return core::fail(std::string(kStandardPorts));
  // Starts as false and is raised only by a check for a known host kind, so any other kind is
  // refused.
  bool public_host = false;
  switch (url.host_kind) {
    case core::UrlHostKind::domain:
      public_host = is_public_host_name(url.host);
      break;
    case core::UrlHostKind::ipv4:
      public_host = is_public_ip_address(IpAddress::v4(url.ipv4));
      break;
    case core::UrlHostKind::ipv6:
      public_host = is_public_ip_address(IpAddress::v6_from(url.ipv6));
      break;
    default:
      break;
  }
  if (!public_host) return core::fail(std::string(kNonPublicTargetText));
  if (!fresh && base && base->scheme == "https" && url.scheme == "http") return core::fail(std::string(kDowngrade));
  return url;
}

core::Result<std::string> parse_source_domain(std::string_view text) {
  auto name = core::trim_unicode(text);
  while (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.find_first_of("#%/:?@\\") != std::string_view::npos)
    return core::fail("请使用公开来源的域名，例如 example.com");
  auto url = validate_public_page_url("https://" + std::string(name) + "/");
  VELMORA_TRY(url);
  // A public IP address can pass the page check, but a source restriction is a name.
  if (url->host_kind != core::UrlHostKind::domain) return core::fail("来源限定需要公开域名");
  return url->host;
}

// Looks at each query pair on its own and re-encodes the query only if a tracking pair was
// dropped; otherwise the query keeps its exact spelling. "utm_source=x&id=7" becomes "id=7", and
// "gclid=1" leaves no query at all, not an empty one.
std::string url_key(const core::Url& url) {
  core::Url key = url;
  key.fragment.reset();
  if (key.query) {
    bool dropped = false;
    std::string_view query = *key.query;
    std::size_t start = 0;
    core::FormFields remaining;
    while (start <= query.size()) {
      auto amp = query.find('&', start);
      auto piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
      if (!piece.empty()) {
        // Decoded before the key is tested, so that "utm%5Fsource" is recognized as a tracking key
        // too.
        auto fields = core::form_urldecode(piece);
        std::string decoded_key = fields.empty() ? std::string() : fields.front().first;
        if (is_tracking_key(decoded_key)) {
          dropped = true;
        } else {
          remaining.emplace_back(decoded_key, fields.empty() ? std::string() : fields.front().second);
        }
      }
      if (amp == std::string_view::npos) break;
      start = amp + 1;
    }
    if (dropped) {
      if (remaining.empty()) key.query.reset();
      else key.query = core::form_urlencode(remaining);
    }
  }
  return key.href();
}

// Judges by the path alone, so a file name in the query has no effect. "/files/report.PDF" gives
// the extension "PDF" and is a document; "/a.pdf/view" has no dot in its last segment and is not,
// nor is a path ending in a slash.
bool is_document_url(const core::Url& url) {
  std::string_view path = url.path;
  auto segment = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  auto dot = segment.rfind('.');
  if (dot == std::string_view::npos) return false;
  auto extension = segment.substr(dot + 1);
  return std::any_of(std::begin(kDocumentExtensions), std::end(kDocumentExtensions),
                     [&](std::string_view e) { return core::equals_ignore_ascii_case(extension, e); });
}

// All escapes are decoded before the bytes are read as UTF-8, since one character may be spread
// over several escapes. An escaped slash becomes a plain one, so segments can't be told apart
// reliably in the result.
std::string decoded_url_path(const core::Url& url) { return core::utf8_lossy(core::percent_decode(url.path)); }

bool is_https_url(const core::Url& url) { return url.scheme == "https"; }

}  // namespace velmora::web
