/*
 * Reads, checks and writes the updater's records, with no network or file access of its own. A
 * signed envelope passes from size check to signature to catalog rules; the accepted catalogs are
 * then merged, and each component taken from them supplies the hash and size its bundle must
 * match. Release URLs are judged by reducing them to an origin and comparing it with the origins
 * of the channel's endpoints. Problems come back as failed results, and a later step relies on the
 * key and value checks made before it.
 */
#include "rhino/update_records.hpp"

#include <algorithm>

#include "core/base64.hpp"
#include "core/bytes.hpp"
#include "core/ed25519.hpp"
#include "core/hex.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/sha.hpp"
#include "core/text.hpp"
#include "rhino/json_fields.hpp"

namespace velmora::rhino {

namespace {

// Begins and ends with a slash, so appending the file name gives the full URL suffix and what
// precedes it has no trailing slash.
constexpr std::string_view kReleasePath = "/releases/download/rhino-updates/";

// Slash, percent sign and underscore are left out, so a name made of these characters is a single
// path segment without escapes. release_origin adds the underscore for repository names only.
bool is_release_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

bool is_release_name(std::string_view name) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), is_release_name_char)) return false;
  // "latest.json" has 11 characters, while a bundle name needs at least 18 for its prefix and
  // ending, so the length alone tells the two forms apart.
  if (name.size() == 11) return name == "latest.json";
  return name.starts_with("rhino-") && name.ends_with(".bundle.json");
}

// "https://host[:443]/path" or, for a mirror on this machine only,
// "http://127.0.0.1:port/path": the origin part (scheme and host, the
// default port dropped) and the rest starting at "/"; nothing otherwise.
std::optional<std::pair<std::string, std::string>> split_origin(std::string_view url) {
  std::string_view scheme;
  if (url.starts_with("https://")) {
    scheme = "https://";
  } else if (url.starts_with("http://127.0.0.1:")) {
    scheme = "http://";
  } else {
    return std::nullopt;
  }
  url.remove_prefix(scheme.size());
  const auto slash = url.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  std::string_view host = url.substr(0, slash);
  if (scheme == "https://" && host.ends_with(":443")) host.remove_suffix(4);
  if (host.find_first_of("@?#\\") != std::string_view::npos) return std::nullopt;
  return std::pair{std::string(scheme) + std::string(host), std::string(url.substr(slash))};
}

// The origin of a release URL of `name`: the part before the release path.
std::optional<std::string> release_origin(std::string_view url, std::string_view name) {
  auto split = split_origin(url);
  if (!split) return std::nullopt;
  const std::string suffix = std::string(kReleasePath) + std::string(name);
  const std::string& rest = split->second;
  // The rest must be strictly longer than the suffix, so the repository part is not empty and
  // back() below is valid. A query or fragment after the name also fails, because the suffix must
  // end the URL.
  if (rest.size() <= suffix.size() || !rest.ends_with(suffix)) return std::nullopt;
  const std::string repository = rest.substr(0, rest.size() - suffix.size());
  // "/account/repository": two plain segments.
  if (std::count(repository.begin(), repository.end(), '/') != 2 || repository.find("//") != std::string::npos ||
      repository.back() == '/' ||
      !std::all_of(repository.begin(), repository.end(), [](char c) { return c == '/' || is_release_name_char(c) || c == '_'; })) {
    return std::nullopt;
  }
  return split->first + repository;
}

// Checks the shape and types of one catalog entry only; ranges, known ids and URLs are judged
// later by verify_rhino_catalog_envelope.
core::Result<Component> read_component(const core::Json& value) {
  constexpr std::string_view kRecord = "Component";
  VELMORA_TRY(check_record_keys(value, kRecord, {"id", "version", "revision", "url", "sha256", "size"}, {"urls"}));
  Component component;
  auto id = text_field(value, "id", kRecord);
  VELMORA_TRY(id);
  auto version = text_field(value, "version", kRecord);
  VELMORA_TRY(version);
  auto revision = unsigned_field(value, "revision", kRecord);
  VELMORA_TRY(revision);
  auto url = text_field(value, "url", kRecord);
  VELMORA_TRY(url);
  auto sha = text_field(value, "sha256", kRecord);
  VELMORA_TRY(sha);
  auto size = unsigned_field(value, "size", kRecord);
  VELMORA_TRY(size);
  // The values follow the declaration order of Component, with the empty braces standing for urls.
  // Reordering the struct's fields would break this line.
  component = {std::move(*id), std::move(*version), *revision, std::move(*url), {}, std::move(*sha), *size};
  // The mirror list is optional; without it urls stays empty and url is the only source.
  if (const auto* urls = core::json_find(value, "urls")) {
    if (!urls->is_array()) return core::fail("invalid type for `urls` in Component: expected a sequence");
    for (const auto& entry : *urls) {
      if (!entry.is_string()) return core::fail("invalid type in `urls` of Component: expected a string");
      component.urls.push_back(entry.get<std::string>());
    }
  }
  return component;
}

// Reads a map from component id to reference. The keys and the two texts are taken as they are,
// without a check that they name a known component or a stored catalog.
core::Result<ReferenceMap> read_reference_map(const core::Json& value) {
  if (!value.is_object()) return core::fail(std::string("invalid type: expected a map of Reference"));
  ReferenceMap map;
  for (const auto& [key, entry] : value.items()) {
    VELMORA_TRY(check_record_keys(entry, "Reference", {"catalog", "id"}));
    auto catalog = text_field(entry, "catalog", "Reference");
    VELMORA_TRY(catalog);
    auto id = text_field(entry, "id", "Reference");
    VELMORA_TRY(id);
    map[key] = Reference{std::move(*catalog), std::move(*id)};
  }
  return map;
}

// The inverse of read_reference_map, writing exactly the two keys which that reader accepts.
core::Json reference_map_json(const ReferenceMap& map) {
  core::Json object = core::Json::object();
  for (const auto& [key, reference] : map) object[key] = core::Json{{"catalog", reference.catalog}, {"id", reference.id}};
  return object;
}

// Judges one component against the value rules and against the ids already accepted. The caller
// passes the same seen list for the whole catalog, so a second "runtime" is refused.
core::Result<void> check_component_rules(const Component& component, std::vector<std::string>& seen) {
  const bool known_id = component.id == "runtime" || component.id == "plugin8" || component.id == "plugin9";
  // The version becomes part of the bundle's file name, so it is held to the characters a release
  // name may have. "1.2.0+a" passes; "1_2" and an empty version do not.
  const bool version_ok = !component.version.empty() && component.version.size() <= 80 &&
                          std::all_of(component.version.begin(), component.version.end(), is_release_name_char);
  if (!known_id || std::find(seen.begin(), seen.end(), component.id) != seen.end() || !version_ok ||
      component.revision < 1 || component.revision > kMaxRevision || !is_lower_hex(component.sha256, 64) ||
      component.size < 1 || component.size > kMaxBundleBytes) {
    return core::fail(std::string(kInvalidManifestText));
  }
  // Recorded only after every rule has passed.
  seen.push_back(component.id);
  return {};
}

}  // namespace

// An endpoint that is not a well-formed "latest.json" release URL is left out without an error.
// Repeated origins are kept, because check_channel_usable compares the number found with the
// number of endpoints.
std::vector<std::string> RhinoUpdateChannel::origins() const {
  std::vector<std::string> found;
  for (const auto& endpoint : endpoints) {
    if (auto origin = release_origin(endpoint, "latest.json")) found.push_back(std::move(*origin));
  }
  return found;
}

// Only the types of the two settings are checked here. An empty key or a malformed endpoint is
// accepted at this point and refused by check_channel_usable before an update run.
core::Result<RhinoUpdateChannel> channel_from_settings(std::optional<std::string_view> settings) {
  RhinoUpdateChannel channel;
  // Absent settings differ from empty text: the first gives the default channel, the second goes
  // to the JSON parser.
  if (!settings) return channel;
  auto value = core::parse_json(*settings);
  VELMORA_TRY(value);
  if (!value->is_object()) return core::fail(std::string(kInvalidChannelText));
  if (const auto* key = core::json_find(*value, "publicKey")) {
    if (!key->is_string()) return core::fail(std::string(kInvalidChannelText));
    channel.public_key = key->get<std::string>();
  }
  if (const auto* endpoints = core::json_find(*value, "endpoints")) {
    if (!endpoints->is_array()) return core::fail(std::string(kInvalidChannelText));
    for (const auto& endpoint : *endpoints) {
      if (!endpoint.is_string()) return core::fail(std::string(kInvalidChannelText));
      channel.endpoints.push_back(endpoint.get<std::string>());
    }
  }
  return channel;
}

// Equal counts prove that every endpoint gave an origin, so one malformed endpoint among several
// makes the whole channel unusable.
core::Result<void> check_channel_usable(const RhinoUpdateChannel& channel) {
  if (channel.schema != 1 || channel.endpoints.empty() || channel.public_key.empty() ||
      channel.origins().size() != channel.endpoints.size()) {
    return core::fail(std::string(kInvalidChannelText));
  }
  return {};
}

// For id "runtime", version "1.2.0" and revision 7 this gives "rhino-runtime-1.2.0-7.bundle.json".
// The name is not checked here; check_component_rules keeps its parts within what is_release_name
// accepts.
std::string bundle_file_name(const Component& component) {
  return "rhino-" + component.id + "-" + component.version + "-" + std::to_string(component.revision) +
         ".bundle.json";
}

core::Result<void> check_rhino_release_url(const RhinoUpdateChannel& channel, std::string_view url,
                                           std::string_view name) {
  // The name is checked on its own first, since release_origin only looks for it at the end of the
  // URL and does not judge its characters.
  if (!is_release_name(name)) return core::fail(std::string(kUntrustedUrlText));
  const auto origin = release_origin(url, name);
  const auto trusted = channel.origins();
  // Origins are compared as whole strings, including the account and repository and their letter
  // case, so another repository on the same host does not match.
  if (!origin || std::find(trusted.begin(), trusted.end(), *origin) == trusted.end()) {
    return core::fail(std::string(kUntrustedUrlText));
  }
  return {};
}

// Turns text into a Catalog without judging its values, and must not be used alone to accept a
// catalog: the signature, schema, channel and component rules belong to
// verify_rhino_catalog_envelope.
core::Result<Catalog> parse_catalog(std::string_view text) {
  constexpr std::string_view kRecord = "Catalog";
  auto value = core::parse_json(text);
  VELMORA_TRY(value);
  VELMORA_TRY(check_record_keys(*value, kRecord, {"schema", "channel", "hostApi", "components"}));
  Catalog catalog;
  auto schema = unsigned_field(*value, "schema", kRecord, UINT32_MAX);
  VELMORA_TRY(schema);
  auto name = text_field(*value, "channel", kRecord);
  VELMORA_TRY(name);
  auto host_api = unsigned_field(*value, "hostApi", kRecord, UINT32_MAX);
  VELMORA_TRY(host_api);
  catalog.schema = static_cast<std::uint32_t>(*schema);
  catalog.channel = std::move(*name);
  catalog.host_api = static_cast<std::uint32_t>(*host_api);
  // Indexing relies on the key check above, which has already required "components" to be present.
  const auto& components = (*value)["components"];
  if (!components.is_array()) return core::fail("invalid type for `components` in Catalog: expected a sequence");
  for (const auto& entry : components) {
    auto component = read_component(entry);
    VELMORA_TRY(component);
    catalog.components.push_back(std::move(*component));
  }
  return catalog;
}

// Accepts a catalog only after its signature and then all its values hold. The channel supplies
// the public key, the expected channel name and the permitted origins, so the same envelope can
// pass for one channel and fail for another.
core::Result<Catalog> verify_rhino_catalog_envelope(std::span<const std::uint8_t> envelope,
                                                    const RhinoUpdateChannel& channel) {
  // The size is tested before parsing, so an oversized envelope costs no parsing work.
  if (envelope.size() > kMaxEnvelopeBytes) return core::fail(std::string("Rhino catalog exceeds size limit"));
  auto value = core::parse_json(core::char_view(envelope));
  VELMORA_TRY(value);
  VELMORA_TRY(check_record_keys(*value, "Envelope", {"signed", "signature"}));
  auto signed_text = text_field(*value, "signed", "Envelope");
  VELMORA_TRY(signed_text);
  auto signature_text = text_field(*value, "signature", "Envelope");
  VELMORA_TRY(signature_text);
  auto document = core::base64_decode(*signed_text);
  VELMORA_TRY(document);
  auto signature = core::base64_decode(*signature_text);
  VELMORA_TRY(signature);
  // The lengths of signature and key are settled before ed25519_verify receives them, and each
  // case has its own error text.
  if (signature->size() != core::kEd25519SignatureSize) return core::fail(std::string("signature error"));
  auto key = core::base64_decode(channel.public_key);
  VELMORA_TRY(key);
  if (key->size() != core::kEd25519PublicKeySize) return core::fail(std::string("Invalid Rhino channel key"));
  if (!core::ed25519_public_key_is_valid(*key)) return core::fail(std::string("signature error: invalid public key"));
  // The signature covers the decoded bytes of "signed", and parse_catalog reads those same bytes.
  // Parsing first and verifying a rewritten form could fail over mere spacing or key order.
  if (!core::ed25519_verify(*document, *signature, *key)) return core::fail(std::string(kSignatureFailedText));
  auto catalog = parse_catalog(core::char_view(*document));
  VELMORA_TRY(catalog);
  // Reported as incompatible rather than as a bad signature, because the document is already
  // proven to come from the key's holder. An empty catalog and one with more than three components
  // get the same answer.
  if (channel.schema != 1 || catalog->schema != 1 || catalog->channel != channel.channel || catalog->host_api != 1 ||
      catalog->components.empty() || catalog->components.size() > 3) {
    return core::fail(std::string(kIncompatibleText));
  }
  std::vector<std::string> seen;
  for (const auto& component : catalog->components) {
    // Runs before the file name is built, so id, version and revision are already within their
    // rules when they go into it.
    VELMORA_TRY(check_component_rules(component, seen));
    const std::string name = bundle_file_name(component);
    VELMORA_TRY(check_rhino_release_url(channel, component.url, name));
    if (component.urls.size() > 4) return core::fail(std::string("Too many Rhino component mirrors"));
    // Each mirror must end in the same bundle name as the main URL; mirrors may differ only in
    // their origin.
    for (const auto& url : component.urls) VELMORA_TRY(check_rhino_release_url(channel, url, name));
  }
  return catalog;
}

// Keeps the envelope beside each component because the caller stores the catalog that vouches for
// it. If the first mirror offers runtime 7 and the second runtime 8, the result holds revision 8
// with the second mirror's envelope.
core::Result<std::vector<MergedComponent>> merge_catalogs(
    const std::vector<std::pair<Catalog, std::vector<std::uint8_t>>>& catalogs) {
  std::vector<MergedComponent> merged;
  for (const auto& [catalog, envelope] : catalogs) {
    for (const auto& component : catalog.components) {
      auto entry = std::find_if(merged.begin(), merged.end(),
                                [&](const MergedComponent& m) { return m.component.id == component.id; });
      if (entry == merged.end()) {
        merged.push_back({component, envelope});
      } else if (entry->component.revision == component.revision) {
        // A revision stands for fixed content, so the same number with another hash or version is
        // an error rather than a choice. When both agree, the held entry stays, which favours the
        // earlier endpoint.
        if (entry->component.sha256 != component.sha256 || entry->component.version != component.version) {
          return core::fail("Rhino mirrors disagree about immutable " + component.id + " revision " +
                            std::to_string(component.revision));
        }
      } else if (entry->component.revision < component.revision) {
        *entry = {component, envelope};
      }
    }
  }
  return merged;
}

// The lists are static, so the returned reference stays valid after the call.
const std::vector<std::string>& expected_bundle_files(std::string_view id) {
  static const std::vector<std::string> runtime = {"runtime.js"};
  static const std::vector<std::string> plugin = {"Velmora.Rhino.rhp", "Velmora.Rhino.deps.json",
                                                  "Velmora.Rhino.runtimeconfig.json", "Velmora.Rhino.rui",
                                                  "Velmora.Rhino.svg"};
  return id == "runtime" ? runtime : plugin;
}

bool only_expected_file_names(const std::map<std::string, std::string>& files,
                              const std::vector<std::string>& expected) {
  return std::any_of(files.begin(), files.end(), [&](const auto& entry) {
    return std::find(expected.begin(), expected.end(), entry.first) == expected.end();
  });
}

// Proves the raw bytes against the signed component first, then the bundle's own description, then
// the decoded files. The result is keyed by file name and holds exactly the expected names.
core::Result<std::map<std::string, std::vector<std::uint8_t>>> verify_rhino_update_bundle(
    std::span<const std::uint8_t> bytes, const Component& component) {
  // The cheap size comparison comes first and skips the hash when it fails. The hex text is lower
  // case, the form check_component_rules demands of sha256.
  if (bytes.size() != component.size || core::to_hex_lower(core::sha256(bytes)) != component.sha256) {
    return core::fail(std::string("Rhino component hash/size verification failed"));
  }
  auto value = core::parse_json(core::char_view(bytes));
  VELMORA_TRY(value);
  VELMORA_TRY(check_record_keys(*value, "Bundle", {"schema", "id", "files"}));
  auto schema = unsigned_field(*value, "schema", "Bundle", UINT32_MAX);
  VELMORA_TRY(schema);
  auto id = text_field(*value, "id", "Bundle");
  VELMORA_TRY(id);
  const auto& files_value = (*value)["files"];
  if (!files_value.is_object()) return core::fail("invalid type for `files` in Bundle: expected a map");
  std::map<std::string, std::string> files;
  for (const auto& [name, content] : files_value.items()) {
    if (!content.is_string()) return core::fail("invalid type in `files` of Bundle: expected a string");
    files[name] = content.get<std::string>();
  }
  const auto& expected = expected_bundle_files(component.id);
  // An equal count together with no unexpected name means the sets are identical, since map keys
  // cannot repeat. A plug-in bundle with four right names and one wrong one has the right count
  // but fails the second test.
  if (*schema != 1 || *id != component.id || files.size() != expected.size() ||
      only_expected_file_names(files, expected)) {
    return core::fail(std::string(kUnexpectedFilesText));
  }
  std::map<std::string, std::vector<std::uint8_t>> decoded;
  for (const auto& [name, text] : files) {
    auto data = core::base64_decode(text);
    VELMORA_TRY(data);
    decoded[name] = std::move(*data);
  }
  for (const auto& [name, data] : decoded) {
    // The limit applies to each decoded file, not to their sum, and an empty file is refused as
    // well.
    if (data.empty() || data.size() > kMaxBundleFileBytes) return core::fail(std::string("Invalid Rhino update file size"));
  }
  if (component.id == "runtime") {
    // The name check above guarantees this entry; without it, operator[] would add an empty file
    // to the result.
    if (!core::is_valid_utf8(decoded["runtime.js"])) return core::fail(std::string("Runtime module must be UTF-8"));
    return decoded;
  }
  auto config = core::parse_json(core::char_view(decoded["Velmora.Rhino.runtimeconfig.json"]));
  VELMORA_TRY(config);
  const auto& rhp = decoded["Velmora.Rhino.rhp"];
  // "plugin8" must target net7.0; the other plug-in id, "plugin9", must target net8.0.
  const std::string framework = component.id == "plugin8" ? "net7.0" : "net8.0";
  // Each lookup gives a null pointer when its level is missing or is not an object, so the test
  // below needs only one check of tfm.
  const core::Json* options = config->is_object() ? core::json_find(*config, "runtimeOptions") : nullptr;
  const core::Json* tfm = options && options->is_object() ? core::json_find(*options, "tfm") : nullptr;
  // The length is tested before the first two bytes are read. "MZ" opens a Windows executable or
  // library, so this catches a file of another kind under the plug-in's name.
  if (rhp.size() < 2 || rhp[0] != 'M' || rhp[1] != 'Z' || !tfm || !tfm->is_string() ||
      tfm->get<std::string>() != framework) {
    return core::fail(std::string("Rhino plugin binary/runtime does not match its component"));
  }
  return decoded;
}

// Reads the stored state and refuses it as a whole when any part is malformed, so callers do not
// see a half-filled State.
core::Result<State> parse_state(std::string_view text) {
  constexpr std::string_view kRecord = "State";
  auto value = core::parse_json(text);
  VELMORA_TRY(value);
  VELMORA_TRY(check_record_keys(*value, kRecord, {"schema", "current", "highest"}, {"previous"}));
  State state;
  auto schema = unsigned_field(*value, "schema", kRecord, UINT32_MAX);
  VELMORA_TRY(schema);
  state.schema = static_cast<std::uint32_t>(*schema);
  auto current = read_reference_map((*value)["current"]);
  VELMORA_TRY(current);
  state.current = std::move(*current);
  // A missing key and an explicit null both mean that there is nothing to roll back to;
  // write_state produces the null form.
  if (const auto* previous = core::json_find(*value, "previous"); previous && !previous->is_null()) {
    auto map = read_reference_map(*previous);
    VELMORA_TRY(map);
    state.previous = std::move(*map);
  }
  const auto& highest = (*value)["highest"];
  if (!highest.is_object()) return core::fail(std::string("invalid type for `highest` in State: expected a map"));
  // The keys come from the object itself, so any name is accepted here and only its revision is
  // checked.
  for (const auto& [key, _] : highest.items()) {
    auto revision = unsigned_field(highest, key, kRecord);
    VELMORA_TRY(revision);
    state.highest[key] = *revision;
  }
  // The limit of three covers current and previous, but not highest.
  if (state.schema != 1 || state.current.size() > 3 || (state.previous && state.previous->size() > 3)) {
    return core::fail(std::string("Invalid Rhino component state"));
  }
  return state;
}

// Output has the keys parse_state requires, so a valid state can be written and read back
// unchanged.
std::string write_state(const State& state) {
  core::Json highest = core::Json::object();
  for (const auto& [key, revision] : state.highest) highest[key] = revision;
  const core::Json value = {{"schema", state.schema},
                            {"current", reference_map_json(state.current)},
                            {"previous", state.previous ? reference_map_json(*state.previous) : core::Json(nullptr)},
                            {"highest", std::move(highest)}};
  return core::write_json(value);
}

// Error is present for every component, as null when there is none, so readers need not test for
// the key.
core::Json status_json(const RhinoUpdateStatus& status) {
  core::Json components = core::Json::array();
  for (const auto& entry : status.components) {
    components.push_back({{"id", entry.id},
                          {"version", entry.version},
                          {"revision", entry.revision},
                          {"error", entry.error ? core::Json(*entry.error) : core::Json(nullptr)}});
  }
  return core::Json{{"channel", status.channel}, {"components", std::move(components)}, {"canRollback", status.can_rollback}};
}

// Decides whether a change calls for the plug-in sync; "runtime" does not match.
bool is_plugin_component(std::string_view id) { return id.starts_with("plugin"); }

}  // namespace velmora::rhino
