#pragma once
// The update manifest and what the updater reads from it, as pure rules over
// its JSON value: the manifest endpoints of the configuration, the offered
// version, the expected digest and size, the ordered download sources, and
// the version comparison. Nothing here touches the network or the disk; the
// only side effect is one "[app-update] ..." line for an unusable URL.
#include <compare>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/url.hpp"

namespace velmora::updates {

// One download source: the label shown to the user and its parsed URL.
struct UpdateSource {
  std::string label;
  core::Url url;
  std::string href() const { return url.href(); }
};

// plugins.updater.endpoints of a configuration document, normalised,
// parsed and de-duplicated; `document_name` names the document in the error.
core::Result<std::vector<core::Url>> read_manifest_endpoints(std::string_view config_text,
                                                             std::string_view document_name);

std::optional<std::string> manifest_version(const core::Json& manifest);
// The fixed three Windows keys, then keys naming "windows", then the rest.
std::vector<std::string> manifest_platform_keys(const core::Json& manifest);
const core::Json* manifest_platform_field(const core::Json& manifest, std::string_view member);
// Lower-case, without any white space; not checked for length or alphabet.
std::optional<std::string> manifest_asset_sha256(const core::Json& manifest);
std::optional<std::uint64_t> manifest_asset_size(const core::Json& manifest);
// Top-level urls, every platform entry's urls and url, then the legacy url.
std::vector<UpdateSource> manifest_platform_urls(const core::Json& manifest, std::ostream& log);

void read_update_url_entries(std::vector<UpdateSource>& sources, const core::Json* value, std::ostream& log);
void add_update_source(std::vector<UpdateSource>& sources, std::optional<std::string_view> name,
                       std::optional<std::string_view> url, std::ostream& log);
// Trims, and takes the target of a Markdown link "[text](url)".
std::string normalize_update_url(std::string_view text);

core::Result<std::vector<std::uint64_t>> parse_version_components(std::string_view version);
// Missing components count as 0: "1.2" equals "1.2.0".
core::Result<std::strong_ordering> compare_versions(std::string_view first, std::string_view second);

}  // namespace velmora::updates
