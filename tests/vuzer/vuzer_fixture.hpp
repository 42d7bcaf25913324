#pragma once
// What the Vuzer tests share: the stand-in engine package and its pins, a
// home with Node.js on PATH, GLB and PNG bytes made to order, and an
// in-process application with the Vuzer commands.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"
#include "vuzer/engine_location.hpp"

namespace velmora::test {

inline const std::filesystem::path kStandinPackage = VELMORA_VUZER_STANDIN;
inline const std::filesystem::path kTestNode = VELMORA_TEST_NODE;

// The pins of a package folder (and of an archive's bytes, when given).
vuzer::EnginePins pins_of(const std::filesystem::path& package, std::string_view archive = {});
// Writes resources/vuzer/engine-pins.json.
void write_pins(const std::filesystem::path& resource_dir, const vuzer::EnginePins& pins);
// A copy of the stand-in package at `to`.
void copy_standin(const std::filesystem::path& to);
// A .tgz whose top folder "package" holds the stand-in package without the
// files `drop` names (made with tar in `scratch`).
std::string pack_tgz(const std::filesystem::path& scratch, const std::vector<std::string>& drop = {});

// A binary glTF of `document` and `bin` (header and both chunks padded).
std::string make_glb(const core::Json& document, std::string_view bin);
// A document of one triangle mesh node per name over a 4-vertex buffer.
core::Json tetra_document(const std::vector<std::string>& names);
std::string tetra_bin();
// A PNG of the given size (8-bit grey) and its IEND.
std::string make_png(std::uint32_t width, std::uint32_t height);

void write_text(const std::filesystem::path& path, std::string_view text);

// A home whose environment puts the stand-in engine (by VELMORA_VUZER_CLI)
// and Node.js (by PATH) in reach, and an application on it.
class VuzerApp {
 public:
  explicit VuzerApp(std::map<std::string, std::string> extra_env = {});
  TestApp& app() { return *app_; }
  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path data() const { return home_.path() / "data"; }
  std::filesystem::path chat_root() const { return data() / "generated" / "chat"; }
  std::filesystem::path resources() const { return home_.path() / "resources"; }
  std::map<std::string, std::string> env;

 private:
  TempDir home_;
  std::unique_ptr<TestApp> app_;
};

}  // namespace velmora::test
