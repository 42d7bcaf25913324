// The local vision model against a fake Ollama server on loopback and a fake
// installer on a temporary search path.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/local_vision_model.hpp"
#include "agent_cloud_fixture.hpp"
#include "shell/app_data_dir.hpp"
#include "support/files.hpp"
#include "support_net/loopback_http_server.hpp"

namespace velmora::agent {
namespace {

using core::Json;

test::ScriptedResponse json_answer(int status, std::string body) {
  return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body), .delay = {}, .fault = {}};
}

class LocalVisionModel : public testing::AgentCloudTest {
 protected:
  // Runs before SetUp, which hands environment_ to the app, so the port and the search path must
  // be set here. PATH names just the temporary folder where write_installer puts its script.
  LocalVisionModel() {
    environment_["VELMORA_OLLAMA_PORT"] = std::to_string(ollama_.port());
    environment_["PATH"] = bin_.path().string();
  }

  void write_installer(const std::string& script) {
    const auto path = bin_.path() / "velmora-ollama-installer";
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is made executable. A later call replaces the earlier script.
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

  // Returns a copy taken under the fixture's lock, which the collecting handler also holds while
  // it appends.
  std::vector<Json> progress() {
    std::lock_guard lock(mutex_);
    return progress_;
  }

  void SetUp() override {
    // The base makes app_, so it has to run before the subscription below.
    testing::AgentCloudTest::SetUp();
    progress_subscription_ = app_->app().events().subscribe_all([this](const shell::EmittedEvent& event) {
      if (event.event != kLocalVisionProgressEvent) return;
      std::lock_guard lock(mutex_);
      progress_.push_back(event.payload);
    });
  }

  test::LoopbackHttpServer ollama_;
  velmora::test::TempDir bin_;
  std::vector<Json> progress_;
  // Declared after progress_, so it is destroyed first, while the vector its handler writes to
  // still exists.
  shell::Subscription progress_subscription_;
};

TEST_F(LocalVisionModel, StatusComparesNormalisedNames) {
  // The asked name is trimmed, compared without regard to case, and matches the ":latest" entry
  // although it has no tag. The entry without a name is passed over.
  ollama_.route("GET", "/api/tags", json_answer(200, R"({"models":[{"name":"qwen2.5vl:latest"},{"size":1}]})"));
  EXPECT_EQ(app_->call_ok("get_local_vision_model_status", {{"model", " Qwen2.5VL "}}),
            Json({{"ready", true}, {"model", "Qwen2.5VL"}, {"progress", 100.0}}));
  // Without an argument the model is qwen2.5vl:3b; its tag differs from the listed ":latest", so
  // it is not ready.
  EXPECT_EQ(app_->call_ok("get_local_vision_model_status"),
            Json({{"ready", false}, {"model", "qwen2.5vl:3b"}, {"progress", 0.0}}));
  ollama_.route("GET", "/api/tags", json_answer(503, "busy"));
  EXPECT_EQ(app_->call_error("get_local_vision_model_status"), "读取 Ollama 模型列表失败 HTTP 503 Service Unavailable：busy");
  ollama_.route("GET", "/api/tags", json_answer(200, R"({"items":[]})"));
  EXPECT_EQ(app_->call_error("get_local_vision_model_status"), R"(Ollama 模型列表格式异常：{"items":[]})");
  ollama_.stop();
  // Only the start is compared, since the reason after it comes from the failed connection.
  EXPECT_TRUE(app_->call_error("get_local_vision_model_status").starts_with(std::string(kOllamaServiceHint) + " 原因："));
}

TEST_F(LocalVisionModel, PullStreamsProgressUntilTheModelIsListed) {
  // Set by the pull handler, so the list is empty when the command first checks and holds the
  // model when it checks again after the download.
  std::atomic<bool> pulled = false;
  ollama_.route("GET", "/api/tags", [&](const test::RecordedRequest&) {
    return json_answer(200, pulled ? R"({"models":[{"name":"qwen2.5vl:3b"}]})" : R"({"models":[]})");
  });
  ollama_.route("POST", "/api/pull", [&](const test::RecordedRequest&) {
    pulled = true;
    return json_answer(200, "{\"status\":\"pulling manifest\"}\n\n{\"completed\":50,\"total\":200}\n"
                            "{\"completed\":10,\"total\":200}\n{\"completed\":200,\"total\":200}\n{\"status\":\"success\"}");
  });
  EXPECT_EQ(app_->call_ok("ensure_ollama_vision_model"), Json({{"ready", true}, {"model", "qwen2.5vl:3b"}}));
  std::vector<std::pair<std::string, double>> stages;
  for (const Json& event : progress()) stages.emplace_back(event["stage"], event["progress"].get<double>());
  // The first two stages come before any line of the answer, and the blank line adds none. Then 50
  // of 200 gives 25; 10 of 200 would be 5, but progress does not go back and stays at 25; 200 of
  // 200 is held at 99 until the success line gives 100. "ready" follows once the model is listed.
  const std::vector<std::pair<std::string, double>> expected{
      {"checking", 3}, {"downloading", 3}, {"downloading", 3.4}, {"downloading", 25},
      {"downloading", 25}, {"downloading", 99}, {"downloading", 100}, {"ready", 100}};
  // Stops the test on a different count, so the loop below cannot index past the end of stages.
  ASSERT_EQ(stages.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(stages[i].first, expected[i].first) << i;
    EXPECT_NEAR(stages[i].second, expected[i].second, 1e-9) << i;
  }
  EXPECT_EQ(progress().at(3)["total"], 200);
  // The manifest line carries no total of its own, and its event reports 100.
  EXPECT_EQ(progress().at(2)["total"], 100);
  for (const auto& request : ollama_.requests()) {
    if (request.method == "POST") {
      EXPECT_EQ(request.body, R"({"name":"qwen2.5vl:3b","stream":true})");
    }
  }
}

TEST_F(LocalVisionModel, PullErrorsEndTheDownload) {
  // The list stays empty for the whole test, so each call goes on to the pull, and the last case
  // fails even though its download reports success.
  ollama_.route("GET", "/api/tags", json_answer(200, R"({"models":[]})"));
  const struct {
    int status;
    const char* body;
    const char* text;
  } cases[] = {
      {200, "{\"completed\":1,\"total\":2}\n{\"error\":\"boom\"}\n", "本地大模型下载失败：boom"},
      {200, "not json\n", "解析本地大模型下载进度失败："},
      {500, "broken", "本地大模型下载失败 HTTP 500 Internal Server Error：broken"},
      {200, "{\"status\":\"success\"}\n", "Ollama 下载结束，但没有在模型列表中找到 qwen2.5vl:3b"},
  };
  for (const auto& c : cases) {
    // Routing the same path again replaces the answer of the case before.
    ollama_.route("POST", "/api/pull", json_answer(c.status, c.body));
    EXPECT_TRUE(app_->call_error("ensure_ollama_vision_model").starts_with(c.text)) << c.body;
  }
}

TEST_F(LocalVisionModel, InstallReportsARunningServiceOrTheInstallersFailure) {
  ollama_.route("GET", "/api/tags", json_answer(200, R"({"models":[]})"));
  // A service that answers is enough: no installer script exists yet, and none is needed.
  EXPECT_EQ(app_->call_ok("install_ollama_silent"), Json({{"installed", true}, {"alreadyRunning", true}}));

  ollama_.stop();
  // This script fails without writing anything, so the general advice is given; the next one
  // writes to its error output, and that text takes the advice's place.
  write_installer("exit 3");
  EXPECT_EQ(app_->call_error("install_ollama_silent"), "winget 静默安装 Ollama 失败，请打开下载页手动安装。");
  write_installer("echo 'no network' >&2; exit 1");
  EXPECT_EQ(app_->call_error("install_ollama_silent"), "winget 静默安装 Ollama 失败：no network");
  // With no program of that name on the search path, the start itself fails, which is a different
  // error from an installer that ran and failed.
  std::filesystem::remove(bin_.path() / "velmora-ollama-installer");
  EXPECT_TRUE(app_->call_error("install_ollama_silent").starts_with("无法启动 winget 静默安装 Ollama："));
}

// The installer succeeds but starts nothing, and the server is stopped, so the command keeps
// pausing until it gives up. The pauses move the manual clock, so the wait costs no real time;
// their sum must reach the full service wait.
TEST_F(LocalVisionModel, InstalledServiceThatNeverAnswersTimesOutOnTheClock) {
  ollama_.stop();
  write_installer("exit 0");
  const std::string error = app_->call_error("install_ollama_silent");
  EXPECT_TRUE(error.starts_with("Ollama 已安装，但服务暂未启动：" + std::string(kOllamaServiceHint))) << error;
  std::chrono::milliseconds waited{0};
  for (auto pause : pauses()) waited += pause;
  EXPECT_GE(waited, kOllamaServiceWait);
}

// The installer installs into the folder it is named (the only one of the
// user's it may change, with a temporary folder of its own, gone
// afterwards), and the server it put there is the one started: its stand-in
// notes how it was started and whether the installer could write its
// temporary folder.
TEST_F(LocalVisionModel, TheServerInstalledIntoItsFolderIsStartedFromThere) {
  const auto started = bin_.path() / "started";
  std::atomic<bool> serving = false;
  ollama_.route("GET", "/api/tags", [&](const test::RecordedRequest&) {
    // Stays true once the marker file has been seen; until then the list answers 503, so the
    // service does not count as running.
    serving = serving || std::filesystem::exists(started);
    return serving ? json_answer(200, R"({"models":[]})") : json_answer(503, "not yet");
  });
  write_installer("echo package > \"$TMPDIR/ollama.tgz\" && temporary=written\n"
                  "mkdir -p \"$VELMORA_OLLAMA_INSTALL_DIR/bin\"\n"
                  "printf '#!/bin/sh\\necho \"%s $*\" > \"%s\"\\n' \"$temporary\" '" + started.string() +
                  "' > \"$VELMORA_OLLAMA_INSTALL_DIR/bin/ollama\"\n"
                  "chmod 700 \"$VELMORA_OLLAMA_INSTALL_DIR/bin/ollama\"");
  // The server is started in the background: each pause gives it a moment.
  on_pause_ = [&] {
    // The manual clock does not wait for a real process, so each pause polls for the marker for up
    // to 500 times 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && !std::filesystem::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  EXPECT_EQ(app_->call_ok("install_ollama_silent"), Json({{"installed", true}, {"alreadyRunning", false}}));
  // "written" shows that the installer could use its temporary folder, and "serve" is the argument
  // the server was started with.
  EXPECT_EQ(velmora::test::read_file_text(started), "written serve\n");
  const auto local = shell::local_data_folder(app_->handle());
  ASSERT_TRUE(local) << local.error();
  EXPECT_TRUE(std::filesystem::is_regular_file(*local / "ollama" / "bin" / "ollama"));
  EXPECT_FALSE(std::filesystem::exists(*local / "ollama-install-temp"));
}

}  // namespace
}  // namespace velmora::agent
