#pragma once
// The records of the signed component updater and the checks made on them:
// the channel (name, public key, mirror endpoints), the signed envelope and
// its catalog, the bundles, and the state kept in the update store. Every
// reader takes outside bytes and refuses a missing, repeated or unknown key.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::rhino {

inline constexpr std::string_view kChannelName = "rhino-v1";
inline constexpr std::size_t kMaxEnvelopeBytes = 262'144;
inline constexpr std::uint64_t kMaxBundleBytes = 50'331'648;
inline constexpr std::size_t kMaxBundleFileBytes = 33'554'432;
inline constexpr std::uint64_t kMaxRevision = 9'007'199'254'740'991ULL;

inline constexpr std::string_view kInvalidChannelText = "Invalid Rhino update channel";
inline constexpr std::string_view kUntrustedUrlText = "Untrusted Rhino release origin, tag or filename";
inline constexpr std::string_view kSignatureFailedText = "Rhino update signature verification failed";
inline constexpr std::string_view kIncompatibleText =
    "Rhino update channel or host API is incompatible; a desktop update is required";
inline constexpr std::string_view kInvalidManifestText = "Invalid Rhino component manifest";
inline constexpr std::string_view kUnexpectedFilesText = "Unexpected files in Rhino update bundle";

// A release origin: everything of a release URL before
// "/releases/download/rhino-updates/", e.g. "https://host/account/velmora".
struct RhinoUpdateChannel {
  std::uint32_t schema = 1;
  std::string channel{kChannelName};
  std::string public_key;               // 32 bytes in standard Base64
  std::vector<std::string> endpoints;  // URLs of "latest.json", in order
  // The origins of the endpoints: the only places files are taken from.
  std::vector<std::string> origins() const;
};

// The channel of this build: the fixed name and schema, with the key and the
// mirror endpoints from the settings text (a JSON object with `publicKey`
// and `endpoints`; other keys ignored). No settings give a channel without
// key or endpoints: its status can be read, an update run refuses it.
core::Result<RhinoUpdateChannel> channel_from_settings(std::optional<std::string_view> settings);
// The channel an update run needs: a key and at least one endpoint, each a
// release URL of "latest.json".
core::Result<void> check_channel_usable(const RhinoUpdateChannel& channel);

struct Component {
  std::string id;
  std::string version;
  std::uint64_t revision = 0;
  std::string url;
  std::vector<std::string> urls;
  std::string sha256;
  std::uint64_t size = 0;
};

struct Catalog {
  std::uint32_t schema = 0;
  std::string channel;
  std::uint32_t host_api = 0;
  std::vector<Component> components;
};

// "rhino-<id>-<version>-<revision>.bundle.json".
std::string bundle_file_name(const Component& component);
// The URL when it is exactly an origin of the channel followed by
// "/releases/download/rhino-updates/" and `name`; else kUntrustedUrlText.
core::Result<void> check_rhino_release_url(const RhinoUpdateChannel& channel, std::string_view url,
                                           std::string_view name);

core::Result<Catalog> parse_catalog(std::string_view text);
// The envelope's signature, then the catalog's rules, in that order.
core::Result<Catalog> verify_rhino_catalog_envelope(std::span<const std::uint8_t> envelope,
                                                    const RhinoUpdateChannel& channel);

struct MergedComponent {
  Component component;
  std::vector<std::uint8_t> envelope;
};
// The verified catalogs (endpoint order) merged: one entry per id, the
// highest revision winning, the first mirror among equals; two mirrors with
// different content under one revision fail the whole merge.
core::Result<std::vector<MergedComponent>> merge_catalogs(
    const std::vector<std::pair<Catalog, std::vector<std::uint8_t>>>& catalogs);

// The names a component's bundle must hold: "runtime.js" for "runtime",
// the five plug-in files for any other id.
const std::vector<std::string>& expected_bundle_files(std::string_view id);
// True when some name of `files` is not in `expected`.
bool only_expected_file_names(const std::map<std::string, std::string>& files,
                              const std::vector<std::string>& expected);
// The bundle's files decoded, by name; the hash and size first.
core::Result<std::map<std::string, std::vector<std::uint8_t>>> verify_rhino_update_bundle(
    std::span<const std::uint8_t> bytes, const Component& component);

struct Reference {
  std::string catalog;
  std::string id;
  bool operator==(const Reference&) const = default;
};
using ReferenceMap = std::map<std::string, Reference>;

struct State {
  std::uint32_t schema = 1;
  ReferenceMap current;
  std::optional<ReferenceMap> previous;
  std::map<std::string, std::uint64_t> highest;
};
core::Result<State> parse_state(std::string_view text);
// Compact, keys ascending, `previous` null when absent.
std::string write_state(const State& state);

struct ComponentStatus {
  std::string id;
  std::string version;
  std::uint64_t revision = 0;
  std::optional<std::string> error;
};
struct RhinoUpdateStatus {
  std::string channel;
  std::vector<ComponentStatus> components;
  bool can_rollback = false;
};
core::Json status_json(const RhinoUpdateStatus& status);

// Whether `id` begins with "plugin".
bool is_plugin_component(std::string_view id);

}  // namespace velmora::rhino
