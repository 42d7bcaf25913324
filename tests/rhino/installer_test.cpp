// Installation status and the per-user installer on the file-backed
// registry: a fake Rhino is an installation key naming a program file.
#include <gtest/gtest.h>

#include <fstream>

#include "rhino/installer.hpp"
#include "rhino/payload_folders.hpp"
#include "support/files.hpp"
#include "support/results.hpp"

namespace velmora::rhino {
namespace {

using test::error_of;
using test::ok;

Payload payload_of(std::string_view marker) {
  Payload payload;
  for (const auto name : kPayloadFileNames) {
    const std::string text = std::string(name) + std::string(marker);
    payload.push_back({std::string(name), std::vector<std::uint8_t>(text.begin(), text.end())});
  }
  return payload;
}

class InstallerTest : public ::testing::Test {
 protected:
  InstallerTest() : registry_(dir_ / "registry.json") {
    context_.detection.registry = &registry_;
    context_.detection.payload = [this](int major) -> core::Result<Payload> {
      if (payloads_.contains(major)) return payloads_.at(major);
      return core::fail(std::string("no payload in this test"));
    };
    context_.managed_folder = dir_ / "Velmora" / "RhinoPlugin";
  }

  void install_fake_rhino(int major) {
    const auto folder = dir_ / ("Rhino " + std::to_string(major)) / "System";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Rhino.exe") << "fake";
    ok(registry_.apply({{install_key("HKEY_LOCAL_MACHINE", major), "Path", folder.parent_path().string()}}));
  }

  test::TempDir dir_;
  platform::FileRegistry registry_;
  InstallerContext context_;
  std::map<int, Payload> payloads_;
};

TEST_F(InstallerTest, NothingInstalled) {
  EXPECT_TRUE(ok(read_rhino_installation(context_.detection)).empty());
  EXPECT_EQ(error_of(run_rhino_plugin_install(context_)),
            "Rhino 8 or Rhino 9 was not found. Install Rhino first, then refresh.");
  EXPECT_FALSE(std::filesystem::exists(context_.managed_folder));
  const auto synced = ok(sync_managed_rhino_plugins(context_));
  EXPECT_TRUE(synced.updated_versions.empty() && synced.skipped_disabled_versions.empty());
}

TEST_F(InstallerTest, InstallsRegistersAndReportsComplete) {
  install_fake_rhino(8);
  install_fake_rhino(9);
  payloads_[8] = payload_of("8");
  payloads_[9] = payload_of("9");
  auto detected = ok(read_rhino_installation(context_.detection));
  ASSERT_EQ(detected.size(), 2u);
  EXPECT_EQ(detected[0].exe_path, (dir_ / "Rhino 8" / "System" / "Rhino.exe").string());
  EXPECT_TRUE(any_installation_incomplete(detected, false));

  const auto result = ok(run_rhino_plugin_install(context_));
  ASSERT_EQ(result.installed.size(), 2u);
  EXPECT_FALSE(any_installation_incomplete(result.installed, true));
  const auto& nine = result.installed[1];
  EXPECT_EQ(nine.load_mode, 1u);
  EXPECT_EQ(nine.load_protection, 1u);
  EXPECT_EQ(registry_.read_text(plugin_key(9) + "\\CommandList", "Velmora"), "2;Velmora");
  EXPECT_EQ(registry_.read_number(plugin_key(9), "Type"), 16u);
  ASSERT_TRUE(nine.plugin_path);
  const std::filesystem::path rhp(*nine.plugin_path);
  EXPECT_EQ(test::read_file_text(rhp), "Velmora.Rhino.rhp9");
  EXPECT_EQ(rhp, context_.managed_folder / "9" / payload_identifier(payload_of("9")) / "Velmora.Rhino.rhp");
  // The older preference location is only touched when it already exists.
  EXPECT_FALSE(registry_.read(load_protection_key(9, "Global Settings"), "LoadProtection"));

  // A new payload: the managed installations are brought up to it, one
  // disabled by the user is only reported.
  payloads_[9] = payload_of("9b");
  payloads_[8] = payload_of("8b");
  ok(registry_.apply({{plugin_key(8), "LoadMode", std::uint32_t{0}}}));
  const auto synced = ok(sync_managed_rhino_plugins(context_));
  EXPECT_EQ(synced.updated_versions, std::vector<std::uint8_t>{9});
  EXPECT_EQ(synced.skipped_disabled_versions, std::vector<std::uint8_t>{8});
  EXPECT_EQ(registry_.read_number(plugin_key(8), "LoadMode"), 0u);  // the user's choice stays
  const auto after = ok(read_rhino_installation(context_.detection));
  EXPECT_TRUE(after[1].installed);
  EXPECT_FALSE(after[0].installed);
}

TEST_F(InstallerTest, SelfRegisteredPluginIsNeverTouched) {
  install_fake_rhino(9);
  payloads_[9] = payload_of("9");
  const auto own = dir_ / "mine" / "Velmora.Rhino.rhp";
  std::filesystem::create_directories(own.parent_path());
  std::ofstream(own) << "mine";
  ok(registry_.apply({{plugin_key(9) + "\\PlugIn", "FileName", own.string()}}));
  const auto synced = ok(sync_managed_rhino_plugins(context_));
  EXPECT_TRUE(synced.updated_versions.empty());
  EXPECT_EQ(registry_.read_text(plugin_key(9) + "\\PlugIn", "FileName"), own.string());
}

TEST_F(InstallerTest, MissingPayloadWritesNoRegistration) {
  install_fake_rhino(9);
  EXPECT_EQ(error_of(run_rhino_plugin_install(context_)), "Rhino 9 payload preparation failed: no payload in this test");
  EXPECT_FALSE(registry_.read(plugin_key(9) + "\\PlugIn", "FileName"));
}

TEST(FileRegistry, CaseInsensitiveKeysAndAllOrNothing) {
  test::TempDir dir;
  platform::FileRegistry registry(dir / "registry.json");
  ok(registry.apply({{"HKEY_CURRENT_USER\\Software\\A", "Value", std::string("x")},
                     {"HKEY_CURRENT_USER\\Software\\A", "Count", std::uint32_t{3}}}));
  EXPECT_EQ(registry.read_text("hkey_current_user\\SOFTWARE\\a", "VALUE"), "x");
  EXPECT_EQ(registry.read_number("HKEY_CURRENT_USER\\Software\\A", "Count"), 3u);
  EXPECT_FALSE(registry.read_text("HKEY_CURRENT_USER\\Software\\A", "Count"));  // a number, not text
  ok(registry.apply({{"HKEY_CURRENT_USER\\Software\\A", "Value", std::nullopt}}));
  EXPECT_FALSE(registry.read("HKEY_CURRENT_USER\\Software\\A", "Value"));

  // A damaged file is never replaced: the batch fails and the file stays.
  std::ofstream(dir / "registry.json") << "{damaged";
  EXPECT_FALSE(registry.apply({{"HKEY_CURRENT_USER\\Software\\B", "V", std::string("y")}}));
  EXPECT_EQ(test::read_file_text(dir / "registry.json"), "{damaged");
}

TEST(InstallationValues, LoadProtectionText) {
  for (const auto& [text, value] : std::vector<std::pair<std::string, std::optional<std::uint32_t>>>{
           {"1", 1u}, {" +2 ", 2u}, {"-1", std::nullopt}, {"x", std::nullopt}, {"", std::nullopt},
           {"4294967296", std::nullopt}}) {
    EXPECT_EQ(parse_u32_text(text), value) << text;
  }
}

}  // namespace
}  // namespace velmora::rhino
