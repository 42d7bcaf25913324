/*
 * Makes the embedded plug-in's text files in memory and picks the set of files that is current for
 * a Rhino major. select_rhino_plugin_payload asks the cache first, compares the version in the
 * cached dependency manifest with the one in the embedded manifest, and then takes all five files
 * from one side, so a payload does not mix two builds. The embedded manifest goes through the same
 * version reader as the cached one, which leaves kEmbeddedPluginVersion as the one place that sets
 * the embedded version. Nothing is written to disk here; the caller receives names and bytes.
 */
#include "rhino/plugin_payload.hpp"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>

#include "core/json/parse.hpp"
#include "core/xml_text.hpp"

namespace velmora::rhino {

namespace {

// The embedded files are written with "\n" and stored with CRLF line ends.
std::string crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Major 8 maps to .NET 7 and any other value to .NET 8; select_rhino_plugin_payload rejects majors
// other than 8 and 9 before it gets here. This name, framework_version and the tfm in
// embedded_runtimeconfig_json have to change together, because the manifest and the runtime
// configuration of one payload describe the same runtime.
std::string framework_name(int major) { return major == 8 ? ".NETCoreApp,Version=v7.0" : ".NETCoreApp,Version=v8.0"; }
std::string framework_version(int major) { return major == 8 ? "7.0.0" : "8.0.0"; }

// Text in an XML element or attribute: markup characters as entities and
// every non-ASCII character as a decimal character reference.
std::string xml_text(std::string_view text) { return core::escape_xml_text(text, core::XmlNonAscii::numeric_reference); }

// <name> holding one text per locale (English 1033, Chinese 2052).
std::string localized(std::string_view indent, std::string_view name, std::string_view english, std::string_view chinese) {
  // Just the two texts are escaped; the indent and the element name are inserted as they are, so
  // the name has to be valid XML already. For example 打 (U+6253) is written as the reference
  // 25171, which keeps the output ASCII whatever the locale text holds.
  const std::string i(indent);
  return i + "<" + std::string(name) + ">\n" + i + "  <locale_1033>" + xml_text(english) + "</locale_1033>\n" + i +
         "  <locale_2052>" + xml_text(chinese) + "</locale_2052>\n" + i + "</" + std::string(name) + ">\n";
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// An empty result means the file could not be opened; a file of zero bytes still gives a value, an
// empty vector. Binary mode keeps the assembly's bytes unchanged.
std::optional<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::string embedded_deps_json(int major) {
  const std::string framework = framework_name(major);
  // Gives "Velmora.Rhino/0.1.0-beta.36.17", used as a key under both targets and libraries. The
  // two keys must be identical for the manifest to be consistent, and the prefix must stay the one
  // read_payload_plugin_version looks for, or selecting a payload fails even when no cache is
  // present.
  const std::string library = "Velmora.Rhino/" + std::string(kEmbeddedPluginVersion);
  return crlf("{\n"
              "  \"runtimeTarget\": {\n"
              "    \"name\": \"" + framework + "\",\n"
              "    \"signature\": \"\"\n"
              "  },\n"
              "  \"compilationOptions\": {},\n"
              "  \"targets\": {\n"
              "    \"" + framework + "\": {\n"
              "      \"" + library + "\": {\n"
              "        \"runtime\": {\n"
              "          \"Velmora.Rhino.rhp\": {}\n"
              "        }\n"
              "      }\n"
              "    }\n"
              "  },\n"
              "  \"libraries\": {\n"
              "    \"" + library + "\": {\n"
              "      \"type\": \"project\",\n"
              "      \"serviceable\": false,\n"
              "      \"sha512\": \"\"\n"
              "    }\n"
              "  }\n"
              "}");
}

std::string embedded_runtimeconfig_json(int major) {
  // Major 8 gives net7.0 with 7.0.0, major 9 gives net8.0 with 8.0.0. Under the LatestMinor policy
  // .NET may use a later minor release of that major, but does not move to another major.
  const std::string tfm = major == 8 ? "net7.0" : "net8.0";
  const std::string version = framework_version(major);
  return crlf("{\n"
              "  \"runtimeOptions\": {\n"
              "    \"tfm\": \"" + tfm + "\",\n"
              "    \"rollForward\": \"LatestMinor\",\n"
              "    \"frameworks\": [\n"
              "      {\n"
              "        \"name\": \"Microsoft.NETCore.App\",\n"
              "        \"version\": \"" + version + "\"\n"
              "      },\n"
              "      {\n"
              "        \"name\": \"Microsoft.WindowsDesktop.App\",\n"
              "        \"version\": \"" + version + "\"\n"
              "      }\n"
              "    ],\n"
              "    \"configProperties\": {\n"
              "      \"System.Reflection.Metadata.MetadataUpdater.IsSupported\": false,\n"
              "      \"System.Runtime.Serialization.EnableUnsafeBinaryFormatterSerialization\": true\n"
              "    }\n"
              "  }\n"
              "}");
}

std::string embedded_toolbar_svg() {
  return crlf("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" viewBox=\"0 0 48 48\">\n"
              "  <rect x=\"4\" y=\"4\" width=\"40\" height=\"40\" rx=\"9\" fill=\"#1f6feb\"/>\n"
              "  <path d=\"M13 14 L24 35 L35 14\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"5\" "
              "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n"
              "</svg>\n");
}

std::string embedded_toolbar_rui() {
  // These ids tie the elements below together: the group item names the toolbar, the toolbar's
  // button names the macro, and the macro names the icon. Building both ends of a link from one
  // constant keeps them equal; a differing id would leave a reference that points at nothing.
  constexpr std::string_view kToolbarGroup = "c210d76e-e797-4875-8ec1-06bd3fa41ee8";
  constexpr std::string_view kToolbar = "3e5749cc-7f91-4ae6-aeff-a65bb876985a";
  constexpr std::string_view kButton = "2db5ac40-b13d-4242-9a74-fca51c09f95a";
  constexpr std::string_view kMacro = "3a390c11-f04e-4786-a346-b8a7132b7683";
  constexpr std::string_view kIcon = "c2841ef1-9c2f-450a-9a82-8382e2888542";
  // The SVG is escaped as a whole because it is stored as the text of the light and dark elements,
  // not as child elements of the toolbar file.
  const std::string icon = xml_text(embedded_toolbar_svg());
  std::string rui;
  rui += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  // The plug_in_guid here is a literal repeat of kPluginGuid from plugin_identity.hpp, so the two
  // have to stay equal.
  rui += "<RhinoUI major_ver=\"5\" minor_ver=\"0\" guid=\"5748a720-6b16-4e33-a65a-a0808f897d2e\" "
         "plug_in_guid=\"b55c8d32-2c2f-4da2-84ca-b7c88c1a8de5\" localize=\"False\" default_language_id=\"2052\" "
         "dpi_scale=\"100\">\n";
  rui += "  <extend_rhino_menus />\n  <menus />\n";
  rui += "  <tool_bar_groups>\n";
  rui += "    <tool_bar_group guid=\"" + std::string(kToolbarGroup) + "\" dock_bar_location=\"top\" visible=\"True\">\n";
  rui += localized("      ", "text", "Velmora", "Velmora");
  rui += "      <tool_bar_group_item>\n";
  rui += localized("        ", "text", "Velmora", "Velmora");
  rui += "        <tool_bar_id>" + std::string(kToolbar) + "</tool_bar_id>\n";
  rui += "      </tool_bar_group_item>\n";
  rui += "    </tool_bar_group>\n";
  rui += "  </tool_bar_groups>\n";
  rui += "  <tool_bars>\n";
  rui += "    <tool_bar guid=\"" + std::string(kToolbar) + "\" item_display_style=\"control_only\">\n";
  rui += localized("      ", "text", "Velmora", "Velmora");
  rui += "      <tool_bar_item guid=\"" + std::string(kButton) + "\" button_display_mode=\"control_only\">\n";
  rui += "        <left_macro_id>" + std::string(kMacro) + "</left_macro_id>\n";
  rui += "      </tool_bar_item>\n";
  rui += "    </tool_bar>\n";
  rui += "  </tool_bars>\n";
  rui += "  <macros>\n";
  rui += "    <macro_item guid=\"" + std::string(kMacro) + "\" icon_id=\"" + std::string(kIcon) + "\">\n";
  rui += localized("      ", "text", "Open Velmora", "打开Velmora");
  rui += localized("      ", "tooltip", "Open the Velmora Rhino Chat panel", "打开Velmora Rhino 聊天面板");
  rui += localized("      ", "button_text", "Velmora", "Velmora");
  // In a Rhino macro "!" cancels a command that is still running and "_" marks the command name as
  // the English one, so the button works in a localized Rhino too.
  rui += "      <script>! _Velmora</script>\n";
  rui += "    </macro_item>\n";
  rui += "  </macros>\n";
  rui += "  <bitmaps>\n";
  for (const int size : {16, 24, 32}) {
    rui += "    <bitmap item_width=\"" + std::to_string(size) + "\" item_height=\"" + std::to_string(size) + "\" />\n";
  }
  rui += "  </bitmaps>\n";
  rui += "  <icons>\n";
  rui += "    <icon guid=\"" + std::string(kIcon) + "\">\n";
  rui += "      <light>" + icon + "</light>\n";
  rui += "      <dark>" + icon + "</dark>\n";
  rui += "    </icon>\n";
  rui += "  </icons>\n";
  rui += "</RhinoUI>\n";
  return crlf(rui);
}

core::Result<context::SemVer> read_payload_plugin_version(std::string_view deps_json) {
  auto parsed = core::parse_json(deps_json);
  VELMORA_TRY(parsed);
  // json_find is called only once the root is known to be an object; a root of another type ends
  // in the same "missing" error as an absent libraries member.
  const auto* libraries = parsed->is_object() ? core::json_find(*parsed, "libraries") : nullptr;
  if (!libraries || !libraries->is_object()) return core::fail(std::string("Rhino plugin dependency metadata is missing"));
  std::vector<std::string> keys;
  for (const auto& [key, _] : libraries->items()) keys.push_back(key);
  // Sorting makes the choice independent of the order in which the JSON object yields its keys.
  // The order is by bytes, not by version: of "Velmora.Rhino/0.10.0" and "Velmora.Rhino/0.2.0" the
  // first is taken.
  std::sort(keys.begin(), keys.end());
  for (const auto& key : keys) {
    // The prefix "Velmora.Rhino/" is 14 characters long, so substr(14) leaves "0.1.0-beta.36.17"
    // of the embedded key. The first match decides: if its version does not parse, that error is
    // returned and later keys are not tried.
    if (key.starts_with("Velmora.Rhino/")) return context::SemVer::parse(std::string_view(key).substr(14));
  }
  return core::fail(std::string("Rhino plugin version is missing"));
}

core::Result<Payload> select_rhino_plugin_payload(int major, const PayloadSources& sources) {
  if (major != 8 && major != 9) return core::fail(std::string("Only Rhino 8 and Rhino 9 are supported."));
  const std::string component = "plugin" + std::to_string(major);
  // Without a cached callback the variant holds monostate, which means no component is active and
  // leads to the embedded payload without a warning.
  CachedPayload cached = sources.cached ? sources.cached(major) : CachedPayload{};
  if (const auto* loaded = std::get_if<CachedPluginComponent>(&cached); loaded && loaded->id != component) {
    // A component meant for the other major, such as "plugin9" when major is 8, is treated as an
    // unusable cache. This has to come before the check below so that it is warned about as well.
    // The assignment destroys the component that loaded points to, so loaded must not be used
    // after it.
    cached = UnusableCache{};
  }
  if (std::holds_alternative<UnusableCache>(cached)) {
    const std::string line = "[rhino-installer] Invalid cached Rhino " + std::to_string(major) +
                             " package; using the embedded package.";
    if (sources.warn) {
      sources.warn(line);
    } else {
      std::cerr << line << '\n';
    }
  }
  const std::string deps = embedded_deps_json(major);
  auto embedded_version = read_payload_plugin_version(deps);
  VELMORA_TRY(embedded_version);

  Payload payload;
  if (const auto* loaded = std::get_if<CachedPluginComponent>(&cached)) {
    const auto manifest = loaded->files.find("Velmora.Rhino.deps.json");
    if (manifest != loaded->files.end()) {
      const std::string text(manifest->second.begin(), manifest->second.end());
      // A manifest that is absent, unreadable or older than the embedded one falls through to the
      // embedded build without an error. An equal version passes because of ">=", so a cached
      // 0.1.0-beta.36.17 wins over the embedded 0.1.0-beta.36.17.
      if (auto version = read_payload_plugin_version(text); version && *version >= *embedded_version) {
        for (const auto name : kPayloadFileNames) {
          const auto file = loaded->files.find(std::string(name));
          // Once the cached version has won, a missing file is an error and not a reason to fall
          // back. The files are checked after the version, so an older component that is also
          // incomplete does no harm.
          if (file == loaded->files.end()) return core::fail("Signed Rhino payload is missing " + std::string(name));
          payload.push_back({std::string(name), file->second});
        }
        return payload;
      }
    }
  }
  // For major 8 this is rhino-plugin/8/Velmora.Rhino.rhp below the resource folder, the one
  // embedded file that is read from disk. payload is still empty here, since the cached branch
  // either returns or fails once it starts adding files.
  const auto assembly_file = sources.resource_dir / "rhino-plugin" / std::to_string(major) / kPayloadFileNames[0];
  auto assembly = read_whole_file(assembly_file);
  if (!assembly) {
    return core::fail("The Rhino " + std::to_string(major) + " plug-in assembly is not part of this build (" +
                      assembly_file.string() + "); check for Rhino updates first");
  }
  // The indices pair each name with its content by position, so reordering kPayloadFileNames
  // without changing these lines would store bytes under the wrong name.
  payload.push_back({std::string(kPayloadFileNames[0]), std::move(*assembly)});
  payload.push_back({std::string(kPayloadFileNames[1]), bytes_of(deps)});
  payload.push_back({std::string(kPayloadFileNames[2]), bytes_of(embedded_runtimeconfig_json(major))});
  payload.push_back({std::string(kPayloadFileNames[3]), bytes_of(embedded_toolbar_rui())});
  payload.push_back({std::string(kPayloadFileNames[4]), bytes_of(embedded_toolbar_svg())});
  return payload;
}

}  // namespace velmora::rhino
