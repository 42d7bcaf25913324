// The application updater through the built velmora: manifest endpoints
// from VELMORA_UPDATER_CONFIG pointed at a loopback server. The program
// is the release form: its public key and installer are its own, so a
// package signed with a key made here is never installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/hex.hpp"
#include "core/sha.hpp"
#include "program/program_fixture.hpp"
#include "support_net/loopback_http_server.hpp"
#include "updates/update_signing.hpp"

namespace velmora::test {
namespace {

using core::Json;

class ProgramUpdate : public ::testing::Test {
 protected:
  ProgramUpdate() {
    {
      std::ofstream script(installer_);
      script << "#!/bin/sh\ncp \"$1\" '" << record_.string() << "'\n";
    }
    ::chmod(installer_.c_str(), 0755);
  }

  // Starts velmora with an updater file naming the loopback endpoint and,
  // as a hostile environment would, a key and an installer of its own.
  void start() {
    const std::filesystem::path config = dir_.path() / "updater.json";
    std::ofstream(config) << Json{{"endpoints", {server_.url("/latest.json")}},
                                  {"pubkey", key_.public_key_text()},
                                  {"installer", installer_.string()}}
                                 .dump();
    home_.extra["VELMORA_UPDATER_CONFIG"] = config.string();
    run_ = home_.start();
    ASSERT_TRUE(run_->running());
  }
  void TearDown() override {
    if (run_ && run_->running()) {
      EXPECT_EQ(run_->stop().exit_code, 0);
    }
  }

  // A manifest offering `package` (signed with the key made here) from /pkg.
  Json offer(const std::string& package, std::uint64_t size) {
    const std::string digest =
        core::to_hex_lower(core::sha256({reinterpret_cast<const std::uint8_t*>(package.data()), package.size()}));
    return Json{{"version", "10.2.0"},
                {"sha256", digest},
                {"size", size},
                {"url", server_.url("/pkg")},
                {"platforms", {{"linux-x86_64", {{"signature", key_.sign(package, "ED", key_.comment("10.2.0"))}}}}}};
  }
  BridgeAnswer update() {
    return run_->call("check_and_install_app_update_mirrors", {{"progressId", "p"}, {"checkTimeoutMs", 5000}});
  }

  TempDir dir_;
  updates::testing::TestSigningKey key_;
  LoopbackHttpServer server_;
  std::filesystem::path installer_ = dir_.path() / "install.sh";
  std::filesystem::path record_ = dir_.path() / "installed.txt";
  ProgramHome home_;
  std::unique_ptr<VelmoraRun> run_;
};

// Up to date first; then a newer package signed with another key than the
// build's, offered together with that key and an installer through the
// variable: refused, and nothing runs.
TEST_F(ProgramUpdate, TheReleaseFormKeepsItsOwnKeyAndInstaller) {
  start();
  server_.route("GET", "/latest.json", ScriptedResponse{200, {}, Json{{"version", "10.1.8"}}.dump()});
  EXPECT_EQ(run_->call_ok("check_and_install_app_update_mirrors", {{"progressId", "  "}}),
            (Json{{"available", false}, {"version", "10.1.8"}, {"installed", false}}));

  const std::string package = "velmora update package";
  server_.route("GET", "/pkg", ScriptedResponse{200, {}, package});
  server_.route("GET", "/latest.json", ScriptedResponse{200, {}, offer(package, package.size()).dump()});
  const BridgeAnswer answer = update();
  ASSERT_FALSE(answer.ok) << answer.value.dump();
  EXPECT_TRUE(answer.error().starts_with("所有更新源均下载失败，已取消安装。\n")) << answer.error();
  EXPECT_NE(answer.error().find("the signature was made with another key"), std::string::npos) << answer.error();
  EXPECT_FALSE(std::filesystem::exists(record_));
}

// A download longer than the manifest's size is refused at its announced
// length before any byte is read, and without one once the size is passed.
TEST_F(ProgramUpdate, ADownloadLongerThanTheManifestsSizeIsRefused) {
  start();
  server_.route("GET", "/latest.json", ScriptedResponse{200, {}, offer(std::string(130, 'p'), 130).dump()});
  server_.route("GET", "/pkg", ScriptedResponse{200, {{"Content-Length", "3000000000"}}, std::string(200, 'x')});
  const BridgeAnswer announced = update();
  ASSERT_FALSE(announced.ok);
  EXPECT_NE(announced.error().find("the download announces 3000000000 bytes, more than the manifest's size of 130 bytes"),
            std::string::npos)
      << announced.error();

  // A chunked answer of 4 MiB, which announces no length.
  std::string chunked;
  const std::string piece(64 * 1024, 'x');
  for (int i = 0; i < 64; ++i) chunked += "10000\r\n" + piece + "\r\n";
  chunked += "0\r\n\r\n";
  server_.route("GET", "/pkg", ScriptedResponse{200, {{"Transfer-Encoding", "chunked"}}, chunked});
  const BridgeAnswer streamed = update();
  ASSERT_FALSE(streamed.ok);
  EXPECT_NE(streamed.error().find("the download sent more than the manifest's size of 130 bytes"), std::string::npos)
      << streamed.error();
  EXPECT_FALSE(std::filesystem::exists(record_));
}

}  // namespace
}  // namespace velmora::test
