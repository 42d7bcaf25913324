// The name check of a YAK package's manifest.yml, kept apart from the
// folder work so the fuzzer builds it alone.
#include <string_view>

#include "core/text.hpp"
#include "rhino/yak_packages.hpp"

namespace velmora::rhino {

namespace {

std::string_view trim_quotes(std::string_view text) {
  while (!text.empty() && (text.front() == '\'' || text.front() == '"')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\'' || text.back() == '"')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool is_plugin_package_manifest(std::string_view manifest) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  for (std::size_t start = 0; start <= manifest.size();) {
    auto end = manifest.find('\n', start);
    if (end == std::string_view::npos) end = manifest.size();
    std::string_view line = manifest.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = core::trim_unicode(line);
    while (line.starts_with(kByteOrderMark)) line = core::trim_unicode(line.substr(kByteOrderMark.size()));
    if (line.starts_with("name:") && trim_quotes(core::trim_unicode(line.substr(5))) == kYakPackageName) return true;
  }
  return false;
}

}  // namespace velmora::rhino
