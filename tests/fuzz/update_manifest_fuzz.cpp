// libFuzzer target: an update manifest as a mirror or endpoint could send
// it. The text is parsed as JSON and every rule the updater applies to a
// manifest runs over it (version, platform keys, digest, size, sources,
// version comparison); its "signature" text is read as a package signature.
// A crash, leak or undefined behaviour is a finding.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "core/json/parse.hpp"
#include "updates/minisign.hpp"
#include "updates/update_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)updates::parse_version_components(text);
  (void)updates::compare_versions(text, "10.1.8");
  (void)updates::read_manifest_endpoints(text, "fuzz.json");
  auto manifest = core::parse_json_within(text, 16 * 1024 * 1024);
  if (!manifest) return 0;
  std::ostringstream log;
  if (const auto version = updates::manifest_version(*manifest)) (void)updates::compare_versions(*version, "1.0");
  (void)updates::manifest_platform_keys(*manifest);
  (void)updates::manifest_asset_sha256(*manifest);
  (void)updates::manifest_asset_size(*manifest);
  (void)updates::manifest_platform_urls(*manifest, log);
  if (const auto* signature = updates::manifest_platform_field(*manifest, "signature");
      signature && signature->is_string()) {
    updates::MinisignPublicKey key;
    key.key[0] = 1;
    (void)updates::verify_minisign({data, size}, signature->get<std::string>(), key);
  }
  if (const auto found = manifest->find("pubkey"); found != manifest->end() && found->is_string()) {
    (void)updates::parse_minisign_public_key(found->get<std::string>());
  }
  return 0;
}
