#pragma once
// The plug-in payload of a Rhino major: five files in a fixed order. The
// application carries its own build (the embedded payload: the assembly
// from the resources, the other four files made here), and the component
// updater may deliver a newer signed build ("plugin8" / "plugin9"); the
// newer of the two, the signed one on a tie, is the current payload.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "context/semver.hpp"
#include "core/result.hpp"

namespace velmora::rhino {

struct PayloadFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
  bool operator==(const PayloadFile&) const = default;
};
using Payload = std::vector<PayloadFile>;

inline constexpr std::array<std::string_view, 5> kPayloadFileNames = {
    "Velmora.Rhino.rhp", "Velmora.Rhino.deps.json", "Velmora.Rhino.runtimeconfig.json", "Velmora.Rhino.rui",
    "Velmora.Rhino.svg"};
inline constexpr std::string_view kEmbeddedPluginVersion = "0.1.0-beta.36.17";

// The embedded build's texts for a major (8 or 9): dependency manifest and
// runtime configuration (two-space indentation, CRLF), toolbar, icon.
std::string embedded_deps_json(int major);
std::string embedded_runtimeconfig_json(int major);
std::string embedded_toolbar_rui();
std::string embedded_toolbar_svg();

// The plug-in version named by a dependency manifest (first "Velmora.Rhino/"
// key of `libraries` in byte order).
core::Result<context::SemVer> read_payload_plugin_version(std::string_view deps_json);

// What the updater holds for "plugin<major>": nothing active, an unusable
// cache (any failure to read or verify it), or the verified files.
struct CachedPluginComponent {
  std::string id;
  std::map<std::string, std::vector<std::uint8_t>> files;
};
struct UnusableCache {};
using CachedPayload = std::variant<std::monostate, UnusableCache, CachedPluginComponent>;

struct PayloadSources {
  // The embedded assemblies: <resources>/rhino-plugin/<major>/Velmora.Rhino.rhp.
  std::filesystem::path resource_dir;
  std::function<CachedPayload(int major)> cached;
  // The warning line of an unusable cache (standard error by default).
  std::function<void(std::string_view)> warn;
};

core::Result<Payload> select_rhino_plugin_payload(int major, const PayloadSources& sources);

}  // namespace velmora::rhino
