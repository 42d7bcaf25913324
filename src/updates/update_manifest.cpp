/*
 * Reads what an update run needs out of the configuration and manifest JSON, passing every URL
 * through the same normalising and parsing step. Field readers look through the platform entries
 * in the order given by manifest_platform_keys and fall back to the top level where a field may
 * stand there. Source collection follows the same key order and appends to one list, so the list's
 * order is the order in which downloads are later tried. Unusable values come back as an empty
 * optional or are dropped, while an unusable endpoint list or version is an error. Manifest
 * pointers and string views borrow from the JSON value, which has to outlive them.
 */
#include "updates/update_manifest.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace velmora::updates {
namespace {

constexpr std::string_view kFormatPrefix = "manifest 格式不符合预期：";
// These keys head the search order whether or not the manifest has them, so users of the key list
// must expect lookups that find nothing.
constexpr std::array<std::string_view, 3> kFixedPlatformKeys = {"windows-x86_64-nsis", "windows-x86_64",
                                                                "windows-x86_64-msi"};

// Null means either that the value is no object or that the key is absent. A member holding JSON
// null still gives a pointer, so callers check the type themselves.
const core::Json* member(const core::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &*found;
}

// The view points into the JSON string itself and is valid only while that value is alive and
// unchanged.
std::optional<std::string_view> string_of(const core::Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

std::vector<std::string> sorted_keys(const core::Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The platform value when an entry has the member, else the top level's; a
// platform value of a useless type is still the answer (no fallback).
const core::Json* platform_or_top(const core::Json& manifest, std::string_view name) {
  if (const core::Json* value = manifest_platform_field(manifest, name)) return value;
  return member(manifest, name);
}

// An IP address host gives an empty text, which leads add_update_source to its general label.
std::string domain_of(const core::Url& url) {
  return url.host_kind == core::UrlHostKind::domain ? url.host : std::string();
}

}  // namespace

// One usable endpoint is enough: bad elements are collected but reported only when no good one is
// left. The configured order is kept, because the manifest search asks the endpoints in that
// order.
core::Result<std::vector<core::Url>> read_manifest_endpoints(std::string_view config_text,
                                                             std::string_view document_name) {
  auto document = core::parse_json(config_text);
  if (!document) {
    return core::fail(std::string(kFormatPrefix) + "读取 " + std::string(document_name) + " 失败: " + document.error());
  }
  const core::Json* plugins = member(*document, "plugins");
  const core::Json* updater = plugins ? member(*plugins, "updater") : nullptr;
  const core::Json* endpoints = updater ? member(*updater, "endpoints") : nullptr;
  if (!endpoints || !endpoints->is_array()) {
    return core::fail(std::string(kFormatPrefix) + "未配置 plugins.updater.endpoints");
  }
  std::vector<core::Url> urls;
  std::vector<std::string> invalid;
  for (const core::Json& element : *endpoints) {
    if (!element.is_string()) {
      // A non-string element is quoted as JSON, so a number 42 in the list shows up as 42 in the
      // error.
      invalid.push_back(core::write_json(element, core::JsonStyle::Compact));
      continue;
    }
    const std::string text = normalize_update_url(element.get_ref<const std::string&>());
    auto url = core::parse_url(text);
    if (!url) {
      invalid.push_back(text + " (" + url.error() + ")");
      continue;
    }
    // Comparing the parsed form makes two spellings with the same href count as one endpoint; the
    // first one stays.
    const std::string href = url->href();
    if (std::none_of(urls.begin(), urls.end(), [&](const core::Url& seen) { return seen.href() == href; })) {
      urls.push_back(std::move(*url));
    }
  }
  if (!urls.empty()) return urls;
  std::string suffix;
  // The heading goes before the first item only; two bad items a and b give "；非法项：a；b".
  for (std::size_t i = 0; i < invalid.size(); ++i) suffix += (i == 0 ? "；非法项：" : "；") + invalid[i];
  return core::fail(std::string(kFormatPrefix) + "没有合法 manifest endpoint" + suffix);
}

std::optional<std::string> manifest_version(const core::Json& manifest) {
  const core::Json* version = member(manifest, "version");
  // "latest" is asked only when "version" is absent. A "version" that is a number or blank gives
  // no version, even beside a good "latest".
  if (!version) version = member(manifest, "latest");
  const auto text = string_of(version);
  if (!text) return std::nullopt;
  const std::string_view trimmed = core::trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// With platforms "linux", "darwin" and "windows-aarch64" the result is the three fixed keys, then
// "windows-aarch64", "darwin", "linux". Sorting within each group keeps the order the same however
// the manifest lists them.
std::vector<std::string> manifest_platform_keys(const core::Json& manifest) {
  std::vector<std::string> keys(kFixedPlatformKeys.begin(), kFixedPlatformKeys.end());
  const core::Json* platforms = member(manifest, "platforms");
  if (!platforms || !platforms->is_object()) return keys;
  // Looks at the list as it grows, so the second pass also skips what the first one added.
  const auto listed = [&](const std::string& key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
  const std::vector<std::string> all = sorted_keys(*platforms);
  for (const std::string& key : all) {
    if (!listed(key) && core::ascii_lower(key).find("windows") != std::string::npos) keys.push_back(key);
  }
  for (const std::string& key : all) {
    if (!listed(key)) keys.push_back(key);
  }
  return keys;
}

// The first entry that has the member answers, whatever the member's type. An entry that is
// missing, is no object or lacks the member passes the question on to the next key.
const core::Json* manifest_platform_field(const core::Json& manifest, std::string_view name) {
  const core::Json* platforms = member(manifest, "platforms");
  if (!platforms || !platforms->is_object()) return nullptr;
  for (const std::string& key : manifest_platform_keys(manifest)) {
    const core::Json* entry = member(*platforms, key);
    if (!entry || !entry->is_object()) continue;
    if (const core::Json* value = member(*entry, name)) return value;
  }
  return nullptr;
}

std::optional<std::string> manifest_asset_sha256(const core::Json& manifest) {
  const auto text = string_of(platform_or_top(manifest, "sha256"));
  if (!text) return std::nullopt;
  std::string digest;
  // Steps by whole characters rather than bytes, because white space such as the ideographic space
  // takes several bytes. "AB CD" becomes "abcd".
  for (std::size_t i = 0; i < text->size();) {
    char32_t c = 0;
    const std::size_t length = core::decode_scalar_lossy(*text, i, c);
    if (!core::is_unicode_whitespace(c)) digest += core::ascii_lower(text->substr(i, length));
    i += length;
  }
  if (digest.empty()) return std::nullopt;
  return digest;
}

// Accepts a non-negative integer or a text of decimal digits; anything else counts as no size.
// Without a size the installer run skips its length comparison and relies on the digest alone.
std::optional<std::uint64_t> manifest_asset_size(const core::Json& manifest) {
  const core::Json* value = platform_or_top(manifest, "size");
  if (!value) return std::nullopt;
  // Asked before the signed case, so that a value above the signed 64-bit maximum is read whole.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    const auto number = value->get<std::int64_t>();
    return number >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(number)) : std::nullopt;
  }
  const auto text = string_of(value);
  if (!text) return std::nullopt;
  std::string_view digits = core::trim_unicode(*text);
  // std::from_chars takes no plus sign, so one is removed here: "+512" gives 512, while "++512"
  // fails the digit test below.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t size = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  // A run of digits beyond 64 bits, such as 18446744073709551616, ends here as no size instead of
  // wrapping round.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return size;
}

// Duplicates are dropped as sources are added, so a URL found in several places keeps its earliest
// position and label.
std::vector<UpdateSource> manifest_platform_urls(const core::Json& manifest, std::ostream& log) {
  std::vector<UpdateSource> sources;
  read_update_url_entries(sources, member(manifest, "urls"), log);
  if (const core::Json* platforms = member(manifest, "platforms"); platforms && platforms->is_object()) {
    for (const std::string& key : manifest_platform_keys(manifest)) {
      const core::Json* entry = member(*platforms, key);
      if (!entry || !entry->is_object()) continue;
      read_update_url_entries(sources, member(*entry, "urls"), log);
      // The joined name is a temporary that lives until the call returns; add_update_source copies
      // it into the label.
      add_update_source(sources, key + " url", string_of(member(*entry, "url")), log);
    }
  }
  add_update_source(sources, "Legacy url", string_of(member(manifest, "url")), log);
  return sources;
}

void read_update_url_entries(std::vector<UpdateSource>& sources, const core::Json* value, std::ostream& log) {
  if (!value || !value->is_array()) return;
  for (const core::Json& element : *value) {
    if (element.is_string()) {
      // A plain string has no name, so its label is chosen from the host.
      add_update_source(sources, std::nullopt, element.get_ref<const std::string&>(), log);
    } else if (element.is_object()) {
      // An object without a text "url" is passed over without a log line.
      add_update_source(sources, string_of(member(element, "name")), string_of(member(element, "url")), log);
    }
  }
}

std::string normalize_update_url(std::string_view text) {
  const std::string_view trimmed = core::trim_unicode(text);
  const auto link = trimmed.find("](");
  // For "[a](b)" the link mark is at index 2 and the target starts at index 4. Text of any other
  // shape is returned trimmed and otherwise unchanged.
  if (trimmed.starts_with('[') && trimmed.ends_with(')') && link != std::string_view::npos &&
      link + 2 < trimmed.size()) {
    // All closing parentheses at the end are taken off, so the target "b)" becomes "b".
    std::string_view target = trimmed.substr(link + 2);
    while (target.ends_with(')')) target.remove_suffix(1);
    return std::string(core::trim_unicode(target));
  }
  return std::string(trimmed);
}

// Every download source enters the list here. A missing or empty URL is skipped silently, one that
// doesn't parse is logged, and a repeated one is dropped.
void add_update_source(std::vector<UpdateSource>& sources, std::optional<std::string_view> name,
                       std::optional<std::string_view> url_text, std::ostream& log) {
  if (!url_text) return;
  const std::string text = normalize_update_url(*url_text);
  if (text.empty()) return;
  auto url = core::parse_url(text);
  if (!url) {
    log << "[app-update] skip invalid update url: " << text << '\n';
    return;
  }
  const std::string href = url->href();
  if (std::any_of(sources.begin(), sources.end(), [&](const UpdateSource& s) { return s.href() == href; })) return;
  std::string label = name ? std::string(core::trim_unicode(*name)) : std::string();
  // A blank name is treated like a missing one, so no source is shown without a label.
  if (label.empty()) {
    const std::string domain = domain_of(*url);
    label = domain.find("gitee.com") != std::string::npos    ? "Gitee 国内镜像"
            : domain.find("github.com") != std::string::npos ? "GitHub Release"
                                                             : "更新源";
  }
  // The URL is moved last, after its href and host have been read.
  sources.push_back(UpdateSource{std::move(label), std::move(*url)});
}

// Takes each run of digits as one component and treats everything between as a separator:
// "v2.10.3" gives 2, 10, 3 and "release-1.4" gives 1, 4.
core::Result<std::vector<std::uint64_t>> parse_version_components(std::string_view version) {
  std::string_view rest = core::trim_unicode(version);
  while (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);
  std::vector<std::uint64_t> components;
  std::size_t i = 0;
  while (i < rest.size()) {
    if (rest[i] < '0' || rest[i] > '9') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
    const std::string_view run = rest.substr(i, end - i);
    std::uint64_t value = 0;
    const auto [last, error] = std::from_chars(run.data(), run.data() + run.size(), value);
    // A run too large for 64 bits fails the whole version; skipping it would shift the later
    // components into the wrong places.
    if (error != std::errc() || last != run.data() + run.size()) {
      return core::fail("版本号比较失败：无法解析版本号 " + std::string(version) + " 中的 " + std::string(run) +
                        ": number too large to fit in target type");
    }
    components.push_back(value);
    i = end;
  }
  if (components.empty()) return core::fail("版本号比较失败：无法从版本号 " + std::string(version) + " 提取数字段");
  return components;
}

// Components compare as numbers from the left, so "1.10" is greater than "1.9". An error on either
// side is returned as it is, with no ordering.
core::Result<std::strong_ordering> compare_versions(std::string_view first, std::string_view second) {
  auto a = parse_version_components(first);
  if (!a) return std::unexpected(a.error());
  auto b = parse_version_components(second);
  if (!b) return std::unexpected(b.error());
  const std::size_t length = std::max(a->size(), b->size());
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint64_t x = i < a->size() ? (*a)[i] : 0;
    const std::uint64_t y = i < b->size() ? (*b)[i] : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

}  // namespace velmora::updates
