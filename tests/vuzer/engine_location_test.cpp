/*
 * Tests how the Vuzer CLI and a node program are found: by an override variable, by npm prefixes
 * and PATH, and by a download from a registry. The first fixture replaces the environment with a
 * map and pins the digests of a test package, so each search depends on what the test put there.
 * The second adds a packed archive and a loopback registry. A test changes env_, pins_ or the
 * server's answer first and then calls locate_vuzer_cli with a fresh lookup().
 */
#include <gtest/gtest.h>

#include "support_net/loopback_http_server.hpp"
#include "vuzer/engine_location.hpp"
#include "vuzer/vuzer_fixture.hpp"

namespace velmora::vuzer {
namespace {

namespace fs = std::filesystem;

class EngineLocationTest : public ::testing::Test {
 protected:
  EngineLookup lookup() {
    return EngineLookup{dir_ / "local", dir_ / "roaming",
                        [this](std::string_view name) -> std::optional<std::string> {
                          // A name absent from the map reads as unset, so variables of the machine
                          // running the tests cannot leak in. The lambda captures this and looks
                          // into env_ when called, so the fixture must outlive the lookup.
                          const auto found = env_.find(std::string(name));
                          return found == env_.end() ? std::nullopt : std::optional(found->second);
                        },
                        pins_};
  }
  fs::path entry_of(const fs::path& package) { return package / "bin" / "vuzer.mjs"; }

  test::TempDir dir_;
  core::SeededRandom random_{7};
  std::map<std::string, std::string> env_;
  // Optional so that a test can drop the pins or replace just the archive part.
  std::optional<EnginePins> pins_ = test::pins_of(test::kStandinPackage);
};

TEST_F(EngineLocationTest, OnlyACopyWithEveryPinnedDigestIsAccepted) {
  const fs::path copy = dir_ / "copy";
  test::copy_standin(copy);
  EXPECT_TRUE(verify_vuzer_cli(entry_of(copy), *pins_));
  // A relative path is refused outright, and so is a script with another name inside a good
  // package.
  EXPECT_FALSE(verify_vuzer_cli("bin/vuzer.mjs", *pins_));
  EXPECT_FALSE(verify_vuzer_cli(copy / "bin" / "other.mjs", *pins_));
  test::write_text(copy / "lib" / "edge.mjs", "// one changed file\n");
  EXPECT_FALSE(verify_vuzer_cli(entry_of(copy), *pins_));
  // Copying again restores the file changed above. Otherwise the next check would fail for the old
  // reason and prove nothing about the missing wasm file.
  test::copy_standin(copy);
  fs::remove(copy / "wasm" / "vuzer.wasm");
  EXPECT_FALSE(verify_vuzer_cli(entry_of(copy), *pins_));
  test::copy_standin(copy);
  test::write_text(copy / "wasm" / "vuzer.wasm", std::string(kMaxPackageFileBytes + 1, 'w'));
  // The pins are taken from the oversized copy itself, so its digests agree and the size limit is
  // what must refuse it.
  auto big_pins = test::pins_of(copy);
  EXPECT_FALSE(verify_vuzer_cli(entry_of(copy), big_pins));
}

TEST_F(EngineLocationTest, TheOverrideAloneDecides) {
  const fs::path prefix = dir_ / "prefix";
  test::copy_standin(prefix / "lib" / "node_modules" / "vuzer-3d");
  // A valid package waits under this prefix throughout. The two refusals below show that a bad
  // override is reported and not skipped in favour of that package.
  env_["NPM_CONFIG_PREFIX"] = prefix.string();
  const std::string refused = "指定的 Vuzer CLI 未通过 0.4.5 校验。" + std::string(kInstallHint);
  env_["VELMORA_VUZER_CLI"] = "relative/bin/vuzer.mjs";
  EXPECT_EQ(locate_vuzer_cli(lookup(), random_).error(), refused);
  env_["VELMORA_VUZER_CLI"] = (dir_ / "missing" / "bin" / "vuzer.mjs").string();
  EXPECT_EQ(locate_vuzer_cli(lookup(), random_).error(), refused);
  env_["VELMORA_VUZER_CLI"] = entry_of(test::kStandinPackage).string();
  EXPECT_EQ(*locate_vuzer_cli(lookup(), random_), entry_of(test::kStandinPackage));
  // An override of blanks counts as unset, so the search goes on to the npm prefix.
  env_["VELMORA_VUZER_CLI"] = "   ";
  EXPECT_EQ(*locate_vuzer_cli(lookup(), random_), entry_of(prefix / "lib" / "node_modules" / "vuzer-3d"));
}

TEST_F(EngineLocationTest, PrefixesComeFromTheEnvironmentAndPath) {
  const fs::path work = dir_ / "work";
  test::copy_standin(work / "node_modules" / "vuzer-3d");
  // A relative HOME and the relative first entry of PATH must both be ignored. The remaining
  // entry, work/node_modules/.bin, leads to the package beside it, work/node_modules/vuzer-3d.
  env_["HOME"] = "relative-home";
  env_["PATH"] = "relative:" + (work / "node_modules" / ".bin").string();
  EXPECT_EQ(*locate_vuzer_cli(lookup(), random_), entry_of(work / "node_modules" / "vuzer-3d"));
  const auto entries = absolute_path_entries(lookup().env);
  EXPECT_EQ(entries, std::vector<fs::path>{work / "node_modules" / ".bin"});
}

TEST_F(EngineLocationTest, NoPinsNoEngine) {
  // Without pins there is nothing to compare with, so even an override naming the intact package
  // is refused.
  pins_.reset();
  env_["VELMORA_VUZER_CLI"] = entry_of(test::kStandinPackage).string();
  EXPECT_FALSE(locate_vuzer_cli(lookup(), random_));
  env_.erase("VELMORA_VUZER_CLI");
  EXPECT_EQ(locate_vuzer_cli(lookup(), random_).error(), "Vuzer 运行文件未通过 0.4.5 校验。" + std::string(kInstallHint));
}

class EngineInstallTest : public EngineLocationTest {
 protected:
  EngineInstallTest() {
    archive_ = test::pack_tgz(dir_ / "pack");
    // Pins both the unpacked files and the archive, since the download is checked before it is
    // unpacked and the files afterwards.
    pins_ = test::pins_of(test::kStandinPackage, archive_);
    env_["VELMORA_NPM_REGISTRY"] = server_.origin();
  }
  void serve(std::string body, int status = 200) {
    // The handler owns its copy of the body and returns another for each request, so the route can
    // answer repeatedly.
    server_.route("GET", std::string(kArchivePath), [body = std::move(body), status](const test::RecordedRequest&) {
      return test::ScriptedResponse{status, {}, body};
    });
  }
  // Adds its own full stop and the install hint. An inner message that already ends in a full stop
  // therefore shows two in a row, and the comparisons are exact.
  std::string wrapped(std::string_view message) {
    return "准备 Vuzer 引擎失败：" + std::string(message) + "。" + std::string(kInstallHint);
  }
  fs::path installed() { return dir_ / "local" / "tools" / "vuzer-3d" / "0.4.5"; }

  test::LoopbackHttpServer server_;
  std::string archive_;
};

TEST_F(EngineInstallTest, DownloadsVerifiesAndInstallsOnce) {
  serve(archive_);
  const auto entry = locate_vuzer_cli(lookup(), random_);
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(*entry, installed() / "bin" / "vuzer.mjs");
  // The second search finds the installed copy, which the unchanged request count confirms.
  EXPECT_EQ(*locate_vuzer_cli(lookup(), random_), *entry);
  EXPECT_EQ(server_.requests().size(), 1u);
  // Only the package is left: the work folder is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(installed().parent_path()), fs::directory_iterator()), 1);
  // A damaged installed copy is reported on every search, never fetched again.
  test::write_text(installed() / "lib" / "index.mjs", "// damaged\n");
  EXPECT_EQ(locate_vuzer_cli(lookup(), random_).error(), "Vuzer 运行文件未通过 0.4.5 校验。" + std::string(kInstallHint));
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(EngineInstallTest, RefusesWhatTheRegistryGetsWrong) {
  serve("", 404);
  EXPECT_EQ(locate_vuzer_cli(lookup(), random_).error(), wrapped("首次建模需要联网下载 Vuzer 引擎：HTTP status 404 Not Found"));
  // One byte above 4,194,304 is rejected for its size. The next body has exactly 4,194,304 bytes,
  // passes that check and fails on the digest instead.
  serve(std::string(4'194'305, 'x'));
  EXPECT_EQ(locate_vuzer_cli(lookup(), random_).error(), wrapped("Vuzer 引擎下载大小异常。"));
  serve(std::string(4'194'304, 'x'));
  EXPECT_EQ(locate_vuzer_cli(lookup(), random_).error(), wrapped("Vuzer 引擎下载不完整或版本校验未通过，请重试。"));
  // One extra byte after an otherwise correct archive must also fail, so the digest has to cover
  // the whole body.
  serve(archive_ + "x");
  EXPECT_EQ(locate_vuzer_cli(lookup(), random_).error(), wrapped("Vuzer 引擎下载不完整或版本校验未通过，请重试。"));
  EXPECT_FALSE(fs::exists(installed()));
  env_.erase("VELMORA_NPM_REGISTRY");
  EXPECT_TRUE(locate_vuzer_cli(lookup(), random_).error().starts_with("准备 Vuzer 引擎失败：首次建模需要联网下载 Vuzer 引擎："));
}

TEST_F(EngineInstallTest, AnArchiveWithoutTheRuntimeFilesIsNotInstalled) {
  const std::string without = test::pack_tgz(dir_ / "pack2", {"wasm/vuzer.wasm"});
  // The archive pin is replaced to match the reduced archive. With the old pin the digest check
  // would stop the install before the missing wasm file was noticed.
  pins_->archive = test::pins_of(test::kStandinPackage, without).archive;
  serve(without);
  EXPECT_EQ(locate_vuzer_cli(lookup(), random_).error(), wrapped("Vuzer 压缩包缺少运行文件。"));
  EXPECT_FALSE(fs::exists(installed()));
}

TEST(NodeLookup, TheHarnessNodeFirstThenPath) {
  test::TempDir dir;
  // Empty files are accepted, so the lookup goes by path and not by what the file holds.
  test::write_text(dir / "h" / "node", "");
  test::write_text(dir / "bin" / "node", "");
  const auto env = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "PATH") return (dir / "bin").string();
    return std::nullopt;
  };
  // Both candidates exist here, so this shows the order: the harness folder wins over PATH. With
  // no harness path the same environment yields the PATH entry.
  EXPECT_EQ(*locate_node_exe(resolve_node_exe_path(dir / "h"), env), dir / "h" / "node");
  EXPECT_EQ(*locate_node_exe(resolve_node_exe_path(std::nullopt), env), dir / "bin" / "node");
  EXPECT_EQ(locate_node_exe(std::nullopt, [](std::string_view) { return std::optional<std::string>(); }).error(),
            kNoNodeText);
}

}  // namespace
}  // namespace velmora::vuzer
