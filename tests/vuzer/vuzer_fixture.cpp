#include "vuzer/vuzer_fixture.hpp"

#include <fstream>

#include "agent/agent_runtime_state.hpp"
#include "core/bytes.hpp"
#include "core/sha.hpp"
#include "harness_turns/turn_registry.hpp"
#include "platform/system_services.hpp"
#include "shell/file_scope.hpp"
#include "support/subprocess.hpp"
#include "support/zip_fixture.hpp"
#include "vuzer/commands.hpp"
#include "support/process_tree.hpp"

namespace velmora::test {

namespace fs = std::filesystem;

// Hashes go into pins.files in the order of kPackageFiles, and write_pins relies on that same
// order to pair names with hashes. Without an archive argument the archive pin is the SHA-512 of
// no bytes, not a blank field.
vuzer::EnginePins pins_of(const fs::path& package, std::string_view archive) {
  vuzer::EnginePins pins;
  for (std::size_t i = 0; i < vuzer::kPackageFiles.size(); ++i) {
    std::ifstream file(package / vuzer::kPackageFiles[i], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    pins.files[i] = core::to_hex_lower(core::sha256(core::byte_span(bytes)));
  }
  pins.archive = core::to_hex_lower(core::sha512(core::byte_span(archive)));
  return pins;
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  // Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
  // statement, so the file is complete on return. Existing content is replaced.
  std::ofstream(path, std::ios::binary) << text;
}

void write_pins(const fs::path& resource_dir, const vuzer::EnginePins& pins) {
  core::Json files = core::Json::object();
  for (std::size_t i = 0; i < vuzer::kPackageFiles.size(); ++i) files[std::string(vuzer::kPackageFiles[i])] = pins.files[i];
  write_text(resource_dir / vuzer::kPinsFile, core::Json{{"files", files}, {"archive", pins.archive}}.dump());
}

void copy_standin(const fs::path& to) {
  fs::create_directories(to);
  // Files already at the target are overwritten, but extra files there stay.
  fs::copy(kStandinPackage, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

std::string pack_tgz(const fs::path& scratch, const std::vector<std::string>& drop) {
  copy_standin(scratch / "package");
  // Dropping comes after copying, because the copy would bring the files back. Names are relative
  // to the package folder, and one that does not exist is ignored.
  for (const std::string& file : drop) fs::remove(scratch / "package" / file);
  const fs::path archive = scratch / "package.tgz";
  // Changing into scratch first makes the entries start with "package/" instead of the full path.
  const auto packed = run_process({"/usr/bin/tar", "-czf", archive.string(), "-C", scratch.string(), "package"});
  if (packed.exit_code != 0) throw std::runtime_error("tar failed: " + packed.err);
  std::ifstream file(archive, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

namespace {

// Lowest byte first, as GLB stores its numbers: 72 becomes 48 00 00 00 in hex.
void put32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Highest byte first, as PNG stores its numbers: 512 becomes 00 00 02 00 in hex.
void put32be(std::string& out, std::uint32_t value) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

// Chunks are padded to multiples of 4 before any length is written, JSON with spaces and binary
// with zeros, so the stored lengths include the padding. With 100 bytes of JSON and 72 of binary
// the total is 12 + 8 + 100 + 8 + 72 = 200. Empty binary data leaves out the whole second chunk.
std::string make_glb(const core::Json& document, std::string_view bin) {
  std::string json = document.dump();
  while (json.size() % 4 != 0) json.push_back(' ');
  std::string binary(bin);
  while (binary.size() % 4 != 0) binary.push_back('\0');
  std::string out = "glTF";
  put32(out, 2);
  put32(out, static_cast<std::uint32_t>(12 + 8 + json.size() + (binary.empty() ? 0 : 8 + binary.size())));
  put32(out, static_cast<std::uint32_t>(json.size()));
  put32(out, 0x4E4F534A);
  out += json;
  if (!binary.empty()) {
    put32(out, static_cast<std::uint32_t>(binary.size()));
    put32(out, 0x004E4942);
    out += binary;
  }
  return out;
}

// Four corners of three floats take 48 bytes and four triangles of 16-bit indices take 24, 72 in
// all. tetra_document repeats these sizes, so the two must change together. The numbers are copied
// as they lie in memory, which matches glTF only on a little-endian machine.
std::string tetra_bin() {
  const float positions[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  const std::uint16_t indices[12] = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
  std::string bin(reinterpret_cast<const char*>(positions), sizeof positions);
  bin.append(reinterpret_cast<const char*>(indices), sizeof indices);
  return bin;
}

core::Json tetra_document(const std::vector<std::string>& names) {
  core::Json nodes = core::Json::array();
  core::Json roots = core::Json::array();
  for (std::size_t i = 0; i < names.size(); ++i) {
    // All nodes share mesh 0 and each is a root of the scene, so names can be added without
    // touching the buffer.
    nodes.push_back({{"name", names[i]}, {"mesh", 0}});
    roots.push_back(i);
  }
  return core::Json{
      {"asset", {{"version", "2.0"}}},
      {"buffers", core::Json::array({{{"byteLength", 72}}})},
      {"bufferViews", core::Json::array({{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 48}},
                                         {{"buffer", 0}, {"byteOffset", 48}, {"byteLength", 24}}})},
      {"accessors", core::Json::array({{{"bufferView", 0}, {"componentType", 5126}, {"count", 4}, {"type", "VEC3"}},
                                       {{"bufferView", 1}, {"componentType", 5123}, {"count", 12}, {"type", "SCALAR"}}})},
      {"meshes", core::Json::array({{{"primitives", core::Json::array({{{"attributes", {{"POSITION", 0}}}, {"indices", 1}}})}}})},
      {"nodes", nodes},
      {"scenes", core::Json::array({{{"nodes", roots}}})},
      {"scene", 0}};
}

// A chunk's CRC covers its type and data but not its length, which is why the header is assembled
// in a string of its own. Its length of 13 is 4 for the width, 4 for the height and 5 for the
// remaining settings.
std::string make_png(std::uint32_t width, std::uint32_t height) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr = "IHDR";
  put32be(ihdr, width);
  put32be(ihdr, height);
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);
  put32be(out, 13);
  out += ihdr;
  put32be(out, crc32_of(ihdr));
  // The image data is not examined by the check: an empty IDAT stands in.
  put32be(out, 0);
  out += "IDAT";
  put32be(out, crc32_of("IDAT"));
  // The explicit count of 12 is needed because the text starts with NUL bytes, which would
  // otherwise end it at once.
  out += std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  return out;
}

// Order matters here: the folders, pins and environment are in place before the application is
// created. app_ is declared after home_ and env, so it is destroyed before them, and its lookup
// never outlives the map it reads.
VuzerApp::VuzerApp(std::map<std::string, std::string> extra_env) {
  const fs::path bin = home() / "bin";
  fs::create_directories(bin);
  fs::create_symlink(kTestNode, bin / "node");
  write_pins(resources(), pins_of(kStandinPackage));
  // PATH holds only the home's bin folder, so a search along it finds the linked Node.js and no
  // other installed programs.
  env = {{"HOME", home().string()},
         {"PATH", bin.string()},
         {"VELMORA_VUZER_CLI", (kStandinPackage / "bin" / "vuzer.mjs").string()}};
  // Applied last, so a test's values replace the defaults of the same name.
  for (auto& [name, value] : extra_env) env[name] = value;
  auto options = small_options();
  options.app_data_dir = data();
  options.local_data_dir = home() / "local";
  options.resource_dir = resources();
  // The lookup reads env at each call, so a change to the map shows up in later lookups. A name
  // that is not in the map counts as unset, whatever the real process environment holds.
  options.services = std::make_shared<platform::SystemServices>(::velmora::test::process_tree(), [this](std::string_view name) -> std::optional<std::string> {
    const auto found = env.find(std::string(name));
    if (found == env.end()) return std::nullopt;
    return found->second;
  });
  app_ = std::make_unique<TestApp>(registry_of({&vuzer::bind_vuzer_commands}), options, [](shell::AppBuilder& builder) {
    builder.manage(std::make_unique<agent::AgentRuntimeState>());
    builder.manage(std::make_unique<harness_turns::TurnsState>());
    builder.manage(std::make_unique<shell::FileSystemScope>());
  });
}

}  // namespace velmora::test
