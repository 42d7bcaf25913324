// Installation status and the per-user installer on the file-backed
// registry: a fake Rhino is an installation key naming a program file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "core/json/parse.hpp"
#include "core/random.hpp"

#include "rhino/installer.hpp"
#include "rhino/payload_folders.hpp"
#include "support/files.hpp"
#include "support/results.hpp"
#include "support/process_tree.hpp"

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
  InstallerTest() : registry_(dir_ / "registry.json", velmora::test::kept(), random_), context_{{}, {}, {}, random_} {
    context_.detection.registry = &registry_;
    context_.detection.kept = &velmora::test::kept();
    context_.detection.payload = [this](int major) -> core::Result<Payload> {
      if (payloads_.contains(major)) return payloads_.at(major);
      return core::fail(std::string("no payload in this test"));
    };
    context_.managed_folder = dir_ / "Velmora" / "RhinoPlugin";
    context_.detection.roaming_folder = dir_ / "Roaming";
  }

  std::filesystem::path package_folder(int major) {
    return ok(rhino_packages_directory(context_.detection.roaming_folder, major)) / "velmora-rhino";
  }

  // A version folder of the old package: its manifest and, at `assembly`
  // inside it, a program carrying the plug-in's attribute unless `marked` is false.
  std::filesystem::path plant_yak_package(int major, const std::string& version,
                                          const std::string& manifest = "name: velmora-rhino\n",
                                          const std::string& assembly = "Velmora.Rhino.rhp", bool marked = true) {
    const auto folder = package_folder(major) / version;
    test::write_file_text(folder / "manifest.yml", manifest);
    std::string program = "MZ\x90";
    if (marked) program += std::string("\x01\x00\x24", 3) + std::string(kPluginGuid) + std::string(2, '\0');
    test::write_file_text(folder / assembly, program + "tail");
    return folder;
  }

  void install_fake_rhino(int major) {
    const auto folder = dir_ / ("Rhino " + std::to_string(major)) / "System";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Rhino.exe") << "fake";
    ok(registry_.apply({{install_key("HKEY_LOCAL_MACHINE", major), "Path", folder.parent_path().string()}}));
  }

  test::TempDir dir_;
  core::SeededRandom random_{37};
  platform::FileRegistry registry_;
  InstallerContext context_;
  std::map<int, Payload> payloads_;
};

TEST(InstallVerification, TheFailureNamesEachInstallationThatDidNotReadBackComplete) {
  RhinoInstallation nine;
  nine.major = 9;
  nine.command_registered = true;
  nine.load_protection = 1;
  nine.conflicting_package_paths = {"a", "b"};
  RhinoInstallation eight;
  eight.major = 8;
  eight.installed = true;
  EXPECT_FALSE(installation_complete(nine, false));
  EXPECT_FALSE(installation_complete(eight, false));
  EXPECT_EQ(installation_verification_failure({nine, eight}),
            "Rhino registration verification failed after writing payloads. Rhino 9: files verified=false, command "
            "registered=Some(true), load mode=None, load protection=Some(1), duplicate packages=2; Rhino 8: files "
            "verified=true, command registered=None, load mode=None, load protection=None, duplicate packages=0. "
            "Existing models and conversations were not changed.");
}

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

TEST_F(InstallerTest, OldPackageVersionsCarryingThePluginAreFound) {
  install_fake_rhino(9);
  const auto first = plant_yak_package(9, "1.0.0");
  const auto second = plant_yak_package(9, "2.0.0+b_1", "name: velmora-rhino\n", "net8.0/Velmora.Rhino.rhp");
  plant_yak_package(9, "bad name");                                          // not a version folder name
  plant_yak_package(9, "3.0.0", "name: other-plugin\n");                    // another package
  plant_yak_package(9, "4.0.0", "name: velmora-rhino\n" + std::string(131'072, '#'));  // manifest too large
  plant_yak_package(9, "5.0.0", "name: velmora-rhino\n", "Velmora.Rhino.rhp", false);  // not the plug-in
  plant_yak_package(9, "6.0.0", "name: velmora-rhino\n", "net6.0/Velmora.Rhino.rhp");   // not a runtime folder looked at
  std::filesystem::create_symlink(first, package_folder(9) / "7.0.0");                 // a link is no version folder
  const auto detected = ok(read_rhino_installation(context_.detection));
  ASSERT_EQ(detected.size(), 1u);
  EXPECT_EQ(detected[0].conflicting_package_paths,
            (std::vector<std::string>{std::filesystem::canonical(first).string(), std::filesystem::canonical(second).string()}));
  EXPECT_TRUE(any_installation_incomplete(detected, false));

  // The package folder itself a link: refused, and nothing behind it changes.
  const auto elsewhere = dir_ / "elsewhere";
  std::filesystem::rename(package_folder(9), elsewhere);
  std::filesystem::create_directory_symlink(elsewhere, package_folder(9));
  EXPECT_EQ(error_of(read_rhino_installation(context_.detection)),
            "Legacy plugin package is linked; repair it manually without changing other plugins.");
  EXPECT_EQ(error_of(run_rhino_plugin_install(context_)),
            "Rhino installation detection failed: Legacy plugin package is linked; repair it manually without changing "
            "other plugins.");
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "1.0.0" / "Velmora.Rhino.rhp"));
  EXPECT_FALSE(std::filesystem::exists(context_.managed_folder));

  context_.detection.roaming_folder.reset();
  EXPECT_EQ(error_of(read_rhino_installation(context_.detection)), "APPDATA is missing");
}

TEST_F(InstallerTest, OldPackageBlocksARunningRhinoAndMovesAsideWhenClosed) {
  install_fake_rhino(8);
  install_fake_rhino(9);
  payloads_[8] = payload_of("8");
  payloads_[9] = payload_of("9");
  const auto old = std::filesystem::canonical(plant_yak_package(9, "1.0.0"));

  auto detected = ok(read_rhino_installation(context_.detection));
  ASSERT_EQ(detected.size(), 2u);
  detected[1].running = true;
  EXPECT_EQ(error_of(install_rhino_plugin_payload(context_, detected, true)),
            "检测到旧版 YAK 插件与一键安装版使用相同 ID。请先保存工程并完全退出对应 Rhino，再点击一键安装 / 更新。"
            "旧包会备份后移出扫描目录，不会删除。");
  EXPECT_FALSE(std::filesystem::exists(context_.managed_folder));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Velmora" / "RhinoPluginBackups"));
  EXPECT_FALSE(registry_.read(plugin_key(8) + "\\PlugIn", "FileName"));
  EXPECT_TRUE(std::filesystem::exists(old / "manifest.yml"));

  // Rhino closed: the version folder moves into a migration folder of major 9.
  const auto result = ok(run_rhino_plugin_install(context_));
  ASSERT_EQ(result.conflict_backups.size(), 1u);
  EXPECT_EQ(result.repaired_conflicts, 1u);
  const std::filesystem::path backup(result.conflict_backups[0]);
  EXPECT_EQ(backup.filename(), "1.0.0");
  EXPECT_EQ(backup.parent_path().parent_path(), std::filesystem::canonical(dir_ / "Velmora" / "RhinoPluginBackups" / "9"));
  EXPECT_TRUE(backup.parent_path().filename().string().starts_with("migration-" + std::to_string(::getpid()) + "-"));
  EXPECT_TRUE(std::filesystem::exists(backup / "Velmora.Rhino.rhp"));
  EXPECT_FALSE(std::filesystem::exists(old));
  const auto journal = ok(core::parse_json(test::read_file_text(backup.parent_path() / "RESTORE.json")));
  EXPECT_EQ(journal, core::Json::array({{{"originalPath", old.string()}, {"backupPath", backup.string()}}}));
  ASSERT_EQ(result.installed.size(), 2u);
  EXPECT_TRUE(result.installed[1].conflicting_package_paths.empty());
  EXPECT_TRUE(result.installed[1].installed);
}

TEST_F(InstallerTest, FailedMoveMovesEarlierFoldersBack) {
  for (const bool old_place_taken : {false, true}) {
    SCOPED_TRACE(old_place_taken);
    install_fake_rhino(9);
    payloads_[9] = payload_of("9");
    const auto first = std::filesystem::canonical(plant_yak_package(9, "1.0.0"));
    plant_yak_package(9, "2.0.0");
    std::filesystem::path first_backup;
    // Just before the second move, something takes its destination (and,
    // in the second case, the first folder's old place).
    context_.before_package_move = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
      if (from.filename() == "1.0.0") first_backup = to;
      if (from.filename() != "2.0.0") return;
      std::filesystem::create_directories(to / "taken");
      if (old_place_taken) std::filesystem::create_directories(first / "new");
    };
    const auto error = error_of(run_rhino_plugin_install(context_));
    EXPECT_TRUE(error.starts_with("Rhino 9 legacy package migration failed at " + package_folder(9).parent_path().string() +
                                  ": Could not move duplicate plugin to backup: "))
        << error;
    EXPECT_TRUE(error.ends_with(old_place_taken ? "Restore incomplete: true" : "Restore incomplete: false")) << error;
    EXPECT_EQ(std::filesystem::exists(first / "manifest.yml"), !old_place_taken);
    EXPECT_EQ(std::filesystem::exists(first_backup / "manifest.yml"), old_place_taken);
    EXPECT_TRUE(std::filesystem::exists(package_folder(9) / "2.0.0" / "manifest.yml"));
    std::filesystem::remove_all(package_folder(9));
  }
}

TEST(YakManifest, NameLine) {
  for (const auto& [text, named] : std::vector<std::pair<std::string, bool>>{
           {"name: velmora-rhino", true},
           {"version: 1.0\r\n\xEF\xBB\xBF  name:  'velmora-rhino'  \r\nauthors: []", true},
           {"name: \"\"velmora-rhino\"'", true},
           {"\tname:velmora-rhino\t", true},
           {"name: velmora-rhino-extra", false},
           {"# name: velmora-rhino", false},
           {"Name: velmora-rhino", false},
           {"package:\n  id: velmora-rhino", false},
           {"", false}}) {
    EXPECT_EQ(is_plugin_package_manifest(text), named) << text;
  }
}

TEST(FileRegistry, CaseInsensitiveKeysAndAllOrNothing) {
  test::TempDir dir;
  core::SeededRandom random(37);
  platform::FileRegistry registry(dir / "registry.json", velmora::test::kept(), random);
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
