// One application update against loopback manifests and mirrors, with a
// signing key made here and a fake installer that records how it ran.
#include "updates/update_task.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/hex.hpp"
#include "core/json/record.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "core/sha.hpp"
#include "updates/update_client.hpp"
#include "support/files.hpp"
#include "support/process_tree.hpp"
#include "support_net/loopback_http_server.hpp"
#include "update_signing.hpp"

namespace velmora::updates {
namespace {

using core::Json;
using test::LoopbackHttpServer;
using test::ScriptedResponse;

// Gives lowercase hex, the form sha256sum prints, so one helper both fills the manifest and checks
// the installer's record.
std::string sha256_hex(std::string_view bytes) {
  return core::to_hex_lower(core::sha256({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
}

// Each test gets its own folder, key, servers and environment. Manifests and packages come from
// separate servers, so a zero request count on mirror_ proves that no download was tried. A test
// sets its routes, calls run() and then reads the outcome, events_ and the files left behind.
class UpdateTaskTest : public ::testing::Test {
 protected:
  UpdateTaskTest() {
    // Laid out as in an installed tree, which is what the installer may
    // change: it notes how it ran in the tree's share folder.
    installer_ = dir_.path() / "share" / "velmora" / "updater" / "install-update";
    // Only the fake installer writes this file, so its existence tells a test whether an
    // installation was started.
    record_ = dir_.path() / "share" / "installer-record.txt";
    std::filesystem::create_directories(installer_.parent_path());
    std::filesystem::create_directories(dir_.path() / "bin");
    write_installer(0);
    env_.current_version = "10.1.8";
    env_.installer = installer_;
    // One direct route without a proxy means each source has a single way to fail, which keeps the
    // expected error texts to one reason per source.
    env_.routes = {{"直连", std::nullopt}};
    env_.no_proxy_variable = "";
    env_.local_data_dir = dir_.path() / "local";
    env_.random = &random_;
    env_.tree = &test::process_tree();
    // Events are stored as the JSON payload a listener would get. They pile up over several runs
    // in one test, so such tests look at the last event.
    env_.emit = [this](const AppUpdateProgress& p) { events_.push_back(progress_payload(p)); };
    use_endpoints({manifests_.url("/a/latest.json")});
  }

  // The script takes the package path as $1 and the version as $2, and writes four lines: version,
  // package digest, the three temporary folder variables, and a mark if that folder exists. It
  // records before exiting, so a failing exit code still leaves a record.
  void write_installer(int exit_code) {
    std::ofstream script(installer_);
    script << "#!/bin/sh\n"
           << "{ echo \"$2\"; sha256sum \"$1\" | cut -d' ' -f1; echo \"$TEMP|$TMP|$TMPDIR\"; "
           << "[ -d \"$TMPDIR\" ] && echo temp-exists; } > '" << record_.string() << "'\n"
           << "exit " << exit_code << "\n";
    // The file must be closed before it is run: the text has to be on disk, and Linux refuses to
    // execute a file that is still open for writing.
    script.close();
    ::chmod(installer_.c_str(), 0755);
  }
  // Rewrites the whole configuration with the fixture's own key, so a test can change endpoints
  // between runs and signatures still verify.
  void use_endpoints(const std::vector<std::string>& endpoints) {
    env_.config_text = Json{{"plugins", {{"updater", {{"endpoints", endpoints}, {"pubkey", key_.public_key_text()}}}}}}.dump();
  }
  // A manifest offering `package` from the given sources.
  Json offer(const std::string& version, const std::string& package, Json urls) {
    // Digest, size and signature all match `package`, and the signed comment names `version`. A
    // test that wants a refusal spoils one field afterwards.
    return Json{{"version", version},
                {"sha256", sha256_hex(package)},
                {"size", package.size()},
                {"urls", std::move(urls)},
                {"platforms", {{"linux-x86_64", {{"signature", key_.sign(package, "ED", key_.comment(version))}}}}}};
  }
  // Serving a path again has to replace its earlier answer; tests that loop over several manifests
  // on one path depend on it.
  void serve_manifest(const std::string& path, const Json& manifest) {
    manifests_.route("GET", path, ScriptedResponse{200, {{"Content-Type", "application/json"}}, manifest.dump()});
  }
  core::Result<AppUpdateOutcome> run(std::string progress_id = "run-1", UpdateTimeouts timeouts = {}) {
    return run_app_update(env_, std::move(progress_id), timeouts, log_);
  }
  // Covers every run since the test began, because events_ is not cleared between runs.
  std::vector<std::string> stages() const {
    std::vector<std::string> names;
    for (const Json& e : events_) names.push_back(e["stage"].get<std::string>());
    return names;
  }
  std::string installer_record() const { return test::read_file_text(record_); }

  // Declared first, so it is destroyed last, after the servers and everything else that uses paths
  // inside it.
  test::TempDir dir_;
  testing::TestSigningKey key_;
  LoopbackHttpServer manifests_;
  LoopbackHttpServer mirror_;
  std::filesystem::path installer_;
  std::filesystem::path record_;
  UpdateEnvironment env_;
  core::SeededRandom random_{37};
  std::vector<Json> events_;
  std::ostringstream log_;
};

TEST_F(UpdateTaskTest, AnEqualVersionIsUpToDate) {
  // The leading V is ignored, so this equals the installed 10.1.8. The manifest needs no digest or
  // sources because the run ends before they matter.
  serve_manifest("/a/latest.json", Json{{"version", "V10.1.8"}});
  // A blank progress id is replaced by "app-update", which the loop below checks on each event.
  auto outcome = run("  ");
  ASSERT_TRUE(outcome) << outcome.error();
  // The version keeps the manifest's spelling, and comparing the text also pins the order of the
  // keys.
  EXPECT_EQ(core::encode_json_text(*outcome), R"({"available":false,"version":"V10.1.8","installed":false})");
  EXPECT_EQ(stages(), (std::vector<std::string>{"checking", "manifest-request", "manifest-response",
                                                "manifest-json-ok", "version-compared", "up-to-date"}));
  for (const Json& e : events_) {
    // Every event has the same keys; a value not known yet is present as null, not left out.
    EXPECT_EQ(e.size(), 16u);
    EXPECT_EQ(e["progressId"], "app-update");
  }
  EXPECT_EQ(events_.back()["manifestEndpoint"], manifests_.url("/a/latest.json"));
  EXPECT_EQ(events_.back()["statusCode"], 200);
  EXPECT_EQ(events_.back()["available"], false);
  EXPECT_EQ(mirror_.request_count(), 0u);
}

TEST_F(UpdateTaskTest, EndpointFallbacksAndFailures) {
  // The first answers 500, the second is not JSON, the third offers 1.0,
  // the fourth 1.1 (both older): 1.1 is the answer.
  use_endpoints({manifests_.url("/500"), manifests_.url("/text"), manifests_.url("/old"), manifests_.url("/older")});
  manifests_.route("GET", "/500", ScriptedResponse{500, {}, "no"});
  // A 204 passes the status check, but its empty body does not parse, so this endpoint fails as
  // invalid JSON and not as a bad status.
  manifests_.route("GET", "/text", ScriptedResponse{204, {}, ""});
  serve_manifest("/old", Json{{"version", "1.0"}});
  serve_manifest("/older", Json{{"version", "1.1"}});
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error();
  // Neither offer is newer than 10.1.8, so the fetch goes on to the last endpoint and keeps the
  // highest version. Stopping at the first readable manifest would give 1.0.
  EXPECT_EQ(outcome->version, "1.1");
  EXPECT_EQ(events_.back()["manifestEndpoint"], manifests_.url("/older"));

  // Nothing usable: one line per endpoint under the fixed first line.
  use_endpoints({manifests_.url("/500"), manifests_.url("/text")});
  auto failed = run();
  ASSERT_FALSE(failed);
  // The JSON parser's own wording is cut out of the actual error and put back into the expected
  // one, so everything around it is pinned. The 14 is the byte length of the marker: four
  // characters of three bytes, a colon and a space. Nothing follows the last label because the
  // body was empty.
  EXPECT_EQ(failed.error(), "manifest 请求失败：所有 endpoint 均不可用或不是合法 JSON。\nmanifest 请求失败：" +
                                manifests_.url("/500") + "；HTTP 状态码: 500\nmanifest 不是合法 JSON：" +
                                manifests_.url("/text") + "；原始错误: " +
                                failed.error().substr(failed.error().find("原始错误: ") + 14,
                                                      failed.error().find("；响应开头") -
                                                          failed.error().find("原始错误: ") - 14) +
                                "；响应开头: ");

  // A version without digits ends the fetch at once.
  use_endpoints({manifests_.url("/beta"), manifests_.url("/old")});
  // Unlike a failed request, an unusable version does not move on to the next endpoint, although
  // /old would answer properly.
  serve_manifest("/beta", Json{{"version", "beta"}});
  EXPECT_EQ(run().error(), "版本号比较失败：无法从版本号 beta 提取数字段");
}

TEST_F(UpdateTaskTest, ANewerManifestWithoutDigestIsRefused) {
  Json manifest = offer("10.2.0", "pkg", Json::array({mirror_.url("/pkg")}));
  // The signature stays in place and valid, so the refusal is due to the digest alone.
  manifest.erase("sha256");
  serve_manifest("/a/latest.json", manifest);
  auto outcome = run();
  ASSERT_FALSE(outcome);
  const std::string refusal =
      "manifest 格式不符合预期：更新配置缺少 sha256，已拒绝安装。自定义多源 updater 不能用 signature 替代 sha256。";
  EXPECT_EQ(outcome.error(), refusal);
  EXPECT_EQ(stages().back(), "manifest-format-failed");
  EXPECT_EQ(events_.back()["errorMessage"], refusal);
  // The version was compared before the digest was missed, so the failure event already says that
  // an update is available.
  EXPECT_EQ(events_.back()["available"], true);
  EXPECT_EQ(mirror_.request_count(), 0u);
}

TEST_F(UpdateTaskTest, TheSecondSourceDeliversAndIsInstalled) {
  const std::string package(300'000, 'p');
  mirror_.route("GET", "/good.tar.gz", ScriptedResponse{200, {}, package});
  // Port 1 on loopback refuses connections.
  Json manifest = offer("10.2.0", package, Json::array({"http://127.0.0.1:1/gone", mirror_.url("/good.tar.gz")}));
  // The digest is given leading blanks, a blank after its tenth digit and then capital letters. It
  // must still match, because reading it removes blanks and lowers the case.
  manifest["sha256"] = "  " + core::ascii_lower(sha256_hex(package)).insert(10, " ");
  for (auto& c : manifest["sha256"].get_ref<std::string&>()) c = static_cast<char>(std::toupper(c));
  serve_manifest("/a/latest.json", manifest);
  // The pointer is kept for a comparison after the run; it also covers an unset variable, which is
  // null both times.
  const char* temp_before = std::getenv("TMPDIR");

  // These are the shortest limits the bounds allow, 1000 ms for the check and 5000 ms for the
  // download, so a hanging source cannot hold the test for long.
  auto outcome = run("run-1", bounded_timeouts(1000, 5000));
  ASSERT_TRUE(outcome) << outcome.error() << "\n" << log_.str();
  EXPECT_EQ(core::encode_json_text(*outcome), R"({"available":true,"version":"10.2.0","installed":true})");

  std::vector<std::string> seen = stages();
  // How many of these events arrive depends on how the bytes come in, so they are taken out before
  // the exact comparison.
  seen.erase(std::remove(seen.begin(), seen.end(), "downloading"), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"checking", "manifest-request", "manifest-response", "manifest-json-ok",
                                            "version-compared", "found", "source-started", "source-failed",
                                            "source-started", "download-finished", "sha256-verified",
                                            "installing"}));
  const auto downloading = std::find_if(events_.begin(), events_.end(), [](const Json& e) { return e["stage"] == "downloading"; });
  // Stops here if there is no such event, since the next lines dereference the iterator.
  ASSERT_NE(downloading, events_.end());
  EXPECT_EQ((*downloading)["updaterKind"], nullptr);
  EXPECT_EQ((*downloading)["selectedUrl"], nullptr);
  EXPECT_EQ((*downloading)["total"], package.size());
  EXPECT_EQ(events_.back()["loaded"], package.size());
  EXPECT_EQ(events_.back()["progress"], 1.0);

  // The installer got the verified bytes and its own temporary folder; ours did not change.
  std::istringstream record(installer_record());
  // Read in the order in which the script wrote its four lines.
  std::string version, digest, temps, exists;
  std::getline(record, version);
  std::getline(record, digest);
  std::getline(record, temps);
  std::getline(record, exists);
  EXPECT_EQ(version, "10.2.0");
  EXPECT_EQ(digest, sha256_hex(package));
  // The third line is TEMP|TMP|TMPDIR. The part before the first bar is taken as the folder, and
  // the whole line must then be that folder three times.
  const std::string folder = temps.substr(0, temps.find('|'));
  EXPECT_EQ(temps, folder + "|" + folder + "|" + folder);
  const std::filesystem::path cache = dir_.path() / "local" / "update-cache";
  // The installer was given a resolved path, so the expected side is resolved too; otherwise a
  // symbolic link above the temporary folder would make equal places differ.
  EXPECT_EQ(std::filesystem::path(folder).parent_path(), std::filesystem::canonical(cache / "pending"));
  EXPECT_EQ(exists, "temp-exists");
  EXPECT_EQ(std::getenv("TMPDIR"), temp_before);

  // The cache keeps the verified package and the folder for a later clean-up,
  // with nothing left active.
  const Json state = Json::parse(test::read_file_text(cache / "state.json"));
  EXPECT_EQ(state["active_package"], nullptr);
  EXPECT_EQ(state["active_installer_dir"], nullptr);
  EXPECT_EQ(state["installer_temp_environment"], nullptr);
  EXPECT_EQ(state["last_installed_version"], "10.2.0");
  // One entry only, and joined to the cache folder it must lead to the package with its bytes
  // unchanged.
  ASSERT_EQ(state["pending_cleanup"].size(), 1u);
  EXPECT_EQ(test::read_file_text(cache / state["pending_cleanup"][0].get<std::string>()), package);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(UpdateTaskTest, EverySourceFailingNamesEachOne) {
  const std::string package = "the package";
  mirror_.route("GET", "/missing", ScriptedResponse{404, {}, "nope"});
  mirror_.route("GET", "/short", ScriptedResponse{200, {}, "the pack"});
  mirror_.route("GET", "/forged", ScriptedResponse{200, {}, "the packagE"});
  // This source serves the genuine bytes, so its signature holds and only the digest comparison
  // can reject it.
  mirror_.route("GET", "/tampered", ScriptedResponse{200, {}, "the package"});
  Json manifest = offer("10.2.0", package,
                        Json::array({mirror_.url("/missing"), mirror_.url("/short"), mirror_.url("/tampered")}));
  // Replaced after offer() has signed the package, so signature and size still fit while the
  // digest does not.
  manifest["sha256"] = sha256_hex("something else");
  serve_manifest("/a/latest.json", manifest);
  auto outcome = run();
  ASSERT_FALSE(outcome);
  const std::string first_line = "所有更新源均下载失败，已取消安装。\n";
  ASSERT_TRUE(outcome.error().starts_with(first_line)) << outcome.error();
  std::vector<std::string> lines;
  // After the fixed first line there is one line per source, in the order offered.
  std::istringstream rest(outcome.error().substr(first_line.size()));
  for (std::string line; std::getline(rest, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << outcome.error();
  // The label appears twice because the sentence begins with the same word that a loopback address
  // gets as its general label.
  EXPECT_TRUE(lines[0].starts_with("- 更新源 更新源 失败: 下载更新源 更新源 失败（直连）: Download request failed with status: 404 Not Found")) << lines[0];
  // A short package fails its signature first; a package of the right
  // length and signature but another digest fails the digest.
  EXPECT_NE(lines[1].find("signature verification failed"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "- 更新源 更新源 SHA256 校验失败，期望 " + sha256_hex("something else") + "，实际 " +
                          sha256_hex(package));
  const auto seen = stages();
  // A digest mismatch counts as a failed source like the two download failures, so the run goes
  // through all three.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "source-failed"), 3);
  EXPECT_FALSE(std::filesystem::exists(record_));
}

// The signature's trusted comment names the version it was made for: a
// validly signed package offered under another version is never installed.
TEST_F(UpdateTaskTest, ThePackageMustBeSignedForTheOfferedVersion) {
  const std::string old_package = "the package of 10.1.0";
  mirror_.route("GET", "/old.tar.gz", ScriptedResponse{200, {}, old_package});
  // The cases are another version, no version field, two version fields, which count as none, and
  // a leading v. The signed version must equal the offered text exactly: v10.2.0 is refused for
  // 10.2.0, although version comparison ignores the v.
  const struct {
    std::string manifest_version;
    std::string trusted_comment;
    std::string reason;
  } cases[] = {
      {"99.0.0", testing::TestSigningKey::comment("10.1.0"),
       "the package is signed for version 10.1.0, not for the offered version 99.0.0"},
      {"10.2.0", "timestamp:1\tfile:velmora.tar.gz", "the package's signature names no version"},
      {"10.2.0", "version:10.2.0\tversion:10.1.0", "the package's signature names no version"},
      {"10.2.0", testing::TestSigningKey::comment("v10.2.0"),
       "the package is signed for version v10.2.0, not for the offered version 10.2.0"},
  };
  for (const auto& c : cases) {
    Json manifest = offer(c.manifest_version, old_package, Json::array({mirror_.url("/old.tar.gz")}));
    // The same bytes are signed again by the same key with the case's comment, so the
    // cryptographic check passes and only the comment can cause the refusal.
    manifest["platforms"]["linux-x86_64"]["signature"] = key_.sign(old_package, "ED", c.trusted_comment);
    serve_manifest("/a/latest.json", manifest);
    auto outcome = run();
    ASSERT_FALSE(outcome) << c.trusted_comment;
    // The refusal is reported as a failed download on the direct route, so it comes before the
    // digest check and before the installer.
    EXPECT_EQ(outcome.error(), "所有更新源均下载失败，已取消安装。\n- 更新源 更新源 失败: 下载更新源 更新源 失败（直连）: " +
                                   c.reason);
    // Means something only while no earlier run has installed, which is why the accepted offer
    // comes after the loop.
    EXPECT_FALSE(std::filesystem::exists(record_));
  }
  // Signed for the offered version: installed.
  serve_manifest("/a/latest.json", offer("99.0.0", old_package, Json::array({mirror_.url("/old.tar.gz")})));
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(std::filesystem::exists(record_));
}

TEST(UpdateSignedVersion, TheTrustedCommentsVersionMustBeNewerThanTheInstalledOne) {
  // A manifest must offer a newer version before any download, so this is
  // the updater component's own check, on a handle as a check makes it.
  testing::TestSigningKey key;
  auto public_key = parse_minisign_public_key(key.public_key_text());
  ASSERT_TRUE(public_key) << public_key.error();
  LoopbackHttpServer mirror;
  const std::string package = "package";
  mirror.route("GET", "/p", ScriptedResponse{200, {}, package});
  UpdateHandle handle;
  // The offered and the signed version are both 10.1.8, so the check against the offer passes and
  // only the comparison with the installed version is left to refuse.
  handle.version = "10.1.8";
  handle.installed_version = "10.1.8";
  handle.download_url = mirror.url("/p");
  handle.signature = key.sign(package, "ED", testing::TestSigningKey::comment("10.1.8"));
  handle.timeout = std::chrono::seconds(10);
  // The callbacks do nothing, as only the result matters here.
  auto downloaded = download_update(handle, *public_key, [](std::uint64_t, std::optional<std::uint64_t>) {}, [] {});
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error().reason,
            "the package is signed for version 10.1.8, which is not newer than the installed version 10.1.8");
  // With 10.1.7 installed, the same package and signature are newer, so the same handle now
  // succeeds.
  handle.installed_version = "10.1.7";
  EXPECT_TRUE(download_update(handle, *public_key, [](std::uint64_t, std::optional<std::uint64_t>) {}, [] {}));
}

TEST_F(UpdateTaskTest, AFailedInstallationEndsTheRun) {
  write_installer(3);
  const std::string package = "pkg";
  mirror_.route("GET", "/p", ScriptedResponse{200, {}, package});
  // The second source has no route. If a failed installation moved on to it, the error would be
  // the list of failed sources and not the installer's exit code.
  serve_manifest("/a/latest.json", offer("10.2.0", package, Json::array({mirror_.url("/p"), mirror_.url("/p2")})));
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "安装更新失败: 安装程序退出码 3");
  EXPECT_EQ(stages().back(), "install-failed");
  // The event carries the bare reason, while the outcome's error puts a prefix before it.
  EXPECT_EQ(events_.back()["errorMessage"], "安装程序退出码 3");
  // Nothing stays active, and the clean-up removed the installer folder.
  const std::filesystem::path cache = dir_.path() / "local" / "update-cache";
  const Json state = Json::parse(test::read_file_text(cache / "state.json"));
  EXPECT_EQ(state["active_package"], nullptr);
  EXPECT_EQ(state["active_installer_dir"], nullptr);
  // After a success the installer's folder stays for a later clean-up; after a failure it is gone
  // when the run returns.
  EXPECT_TRUE(std::filesystem::is_empty(cache / "pending"));
}

// The file VELMORA_UPDATER_CONFIG names gives endpoints only: the key stays
// the build's, an installer it names is not read, the rest of the
// configuration stays as it is.
TEST(UpdaterSettings, OnlyTheEndpointsComeFromTheVariablesFile) {
  const std::string embedded =
      Json{{"version", "10.1.8"},
           {"plugins", {{"updater", {{"pubkey", "BUILD-KEY"}, {"endpoints", {"https://a.test/latest.json"}}}}}}}
          .dump();
  // The file holds "endpoints" at its top level, and they replace the list nested under
  // plugins.updater in the build's configuration.
  const Json file{{"pubkey", "OTHER-KEY"}, {"installer", "/tmp/evil"}, {"endpoints", {"http://127.0.0.1:9/l.json"}}};
  const Json taken = Json::parse(updater_config_text(embedded, file.dump()));
  EXPECT_EQ(taken, (Json{{"version", "10.1.8"},
                         {"plugins",
                          {{"updater", {{"pubkey", "BUILD-KEY"}, {"endpoints", {"http://127.0.0.1:9/l.json"}}}}}}}));
  // No file at all leaves the build's endpoints in place.
  EXPECT_EQ(Json::parse(updater_config_text(embedded, std::nullopt)), Json::parse(embedded));
  // An unreadable file leaves no endpoint.
  EXPECT_EQ(Json::parse(updater_config_text(embedded, ""))["plugins"]["updater"]["endpoints"], Json::array());
  // The path is built from the executable's folder, here /opt/none/bin, with
  // resources/updater/install-update added.
  EXPECT_EQ(bundled_update_installer("/opt/none/bin/velmora"), "/opt/none/bin/resources/updater/install-update");
}

TEST(UpdateTaskRules, TimeoutsRoutesAndLocalManifest) {
  // Values are pulled into a range and not refused. The check runs from 1000 to 120000 ms, so 0
  // becomes 1000 and 5000000 becomes 120000. A download without a value gets 120000 ms, and 1 is
  // raised to 5000.
  EXPECT_EQ(bounded_timeouts(0, std::nullopt).check, std::chrono::milliseconds(1000));
  EXPECT_EQ(bounded_timeouts(5'000'000, std::nullopt).check, std::chrono::milliseconds(120'000));
  EXPECT_EQ(bounded_timeouts(std::nullopt, std::nullopt).download, std::chrono::milliseconds(120'000));
  EXPECT_EQ(bounded_timeouts(std::nullopt, 1).download, std::chrono::milliseconds(5'000));

  // Writes each route as label=proxy, with "-" for a direct one, so that order and content are
  // compared together.
  const auto labels = [](const std::vector<UpdateRoute>& routes) {
    std::vector<std::string> out;
    for (const auto& r : routes) out.push_back(r.label + "=" + r.proxy.value_or("-"));
    return out;
  };
  // The proxy from the settings goes first, the system's next and the direct route last, as the
  // fallback.
  EXPECT_EQ(labels(update_request_routes(net::EffectiveProxy{"http://m:1", net::ProxySource::setting}, "http://s:2")),
            (std::vector<std::string>{"应用手动代理=http://m:1", "Windows 系统代理=http://s:2", "直连=-"}));
  // When both proxies are the same address it is tried once, under the label of the first.
  EXPECT_EQ(labels(update_request_routes(net::EffectiveProxy{"http://m:1", net::ProxySource::setting}, "http://m:1")),
            (std::vector<std::string>{"应用手动代理=http://m:1", "直连=-"}));
  // A proxy from the environment leaves the system proxy out, even though the two addresses
  // differ.
  EXPECT_EQ(labels(update_request_routes(net::EffectiveProxy{"http://e:3", net::ProxySource::environment}, "http://s:2")),
            (std::vector<std::string>{"环境变量代理=http://e:3", "直连=-"}));

  // The address is added at the top level and to each platform that is an object; the number under
  // "odd" stays as it is.
  const Json local = local_manifest(
      Json{{"version", "2"}, {"platforms", {{"windows-x86_64", {{"signature", "s"}}}, {"odd", 3}}}}, "https://m/x");
  EXPECT_EQ(local, (Json{{"version", "2"},
                         {"platforms", {{"windows-x86_64", {{"signature", "s"}, {"url", "https://m/x"}}}, {"odd", 3}}},
                         {"url", "https://m/x"}}));
  // A manifest that is not an object has no place for an address and comes back unchanged.
  EXPECT_EQ(local_manifest(Json::array({1}), "u"), Json::array({1}));
}

}  // namespace
}  // namespace velmora::updates
