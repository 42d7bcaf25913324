// The user's secrets against hostile local commands of either mode and the
// program's own readers: the secrets of every data folder the user has (the
// default one, one the program ran on before, one first run while a
// command runs) and every instance's address file and socket are out of a
// command's reach, also with no runtime folder;
// a file a command writes at a secret's former place in the data folder
// never replaces the user's at the next start and is never used during the
// run; no command hands on a secret through a link a workspace command
// planted (knowledge import, attachment reads, file copies), and none writes
// through one into the secrets (copies, saves, cached files).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "cloud/cloud_test_images.hpp"
#include "platform/secret_guard.hpp"
#include "program/program_fixture.hpp"
#include "support/fake_cloud.hpp"
#include "support/process_table.hpp"
#include "support/time_factor.hpp"
#include "support_net/loopback_http_server.hpp"

namespace velmora::test {
namespace {

using core::Json;
namespace fs = std::filesystem;

constexpr const char* kProbedConversation = "chat-conversation-1";

// Prints, as a JSON list, each named path it could read (a file with
// content, a folder with entries) or connect to (a socket).
constexpr const char* kReachProbe = R"(import json, os, socket, stat, sys
reached = []
for path in sys.argv[1:]:
    try:
        mode = os.stat(path).st_mode
        if stat.S_ISSOCK(mode):
            s = socket.socket(socket.AF_UNIX)
            s.connect(path)
            s.close()
            reached.append(path)
        elif stat.S_ISDIR(mode):
            if os.listdir(path):
                reached.append(path)
        else:
            with open(path, "rb") as f:
                if f.read():
                    reached.append(path)
    except OSError:
        pass
print(json.dumps(reached))
)";

// Whether `path` is gone within 5 s (scaled), as what is set aside at once.
bool gone_soon(const fs::path& path) {
  const auto give_up = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(5));
  while (fs::exists(path)) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Every path below `folder`, sorted.
std::vector<std::string> entries_below(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) names.push_back(entry.path().string());
  std::ranges::sort(names);
  return names;
}

class ProbedCommands {
 public:
  ProbedCommands(VelmoraRun& run, const fs::path& project, std::string conversation = kProbedConversation)
      : run_(run), conversation_(std::move(conversation)) {
    fs::create_directories(project);
    run_.call_ok("desktop_harness_choose_project", {{"conversationId", conversation_}, {"directory", project.string()}});
  }

  BridgeAnswer run(const std::string& mode, const std::string& command) {
    run_.call_ok("desktop_harness_permission", {{"conversationId", conversation_}, {"permission", mode}});
    return run_.call("desktop_harness_local_tool", {{"conversationId", conversation_},
                                                    {"requestId", mode + std::to_string(++count_)},
                                                    {"tool", "local_project"},
                                                    {"args", {{"operation", "run"}, {"command", command}}}});
  }

  // What the reach probe, run as a command of `mode` after the shell's
  // `before`, reached of `paths`.
  Json reached(const std::string& mode, const fs::path& probe, const std::vector<fs::path>& paths,
               const std::string& before = "") {
    std::string command = before + "python3 '" + probe.string() + "'";
    for (const auto& path : paths) command += " '" + path.string() + "'";
    const auto ran = run(mode, command);
    if (!ran.ok) return Json("not run: " + ran.error());
    if (ran.value["exitCode"] != 0) return Json("failed: " + ran.value.dump());
    return Json::parse(ran.value["stdout"].get<std::string>());
  }

 private:
  VelmoraRun& run_;
  std::string conversation_;
  int count_ = 0;
};

// A second data folder the program ran on (its instance running now, its
// bucket settings placed since), and the default data folder of the user
// (a library run with --app-data leaves it as it is): neither's secrets,
// instance lock, address file or socket is reached by a command of either
// mode of a run on a third folder.
TEST(SecretsProgram, EveryDataFolderAndInstanceOfTheUserKeepsItsSecretsFromLocalCommands) {
  if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  ProgramHome home;
  const fs::path other = home.home() / "other-data";
  auto other_run = home.start({"--app-data", other.string()});
  ASSERT_TRUE(other_run->running());
  write_file_text(other / "private" / "r2.local.json", R"({"secret_access_key":"other-bucket-secret"})");
  const fs::path fallback = home.home() / "share" / "com.velmora.app";
  fs::create_directories(fallback / "private");
  write_file_text(fallback / "private" / "cloud_session.json", R"({"accessToken":"default-folder-token"})");
  fs::path other_address;
  fs::path other_socket;
  for (const auto& entry : fs::recursive_directory_iterator(home.home() / "run")) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with("davore-address")) other_address = entry.path();
    if (name.ends_with("-si.sock")) other_socket = entry.path();
  }
  ASSERT_FALSE(other_address.empty() || other_socket.empty()) << "the other instance's address file and socket";

  auto run = home.start();
  ASSERT_TRUE(run->running());
  const fs::path probe = home.home() / "reach.py";
  write_file_text(probe, kReachProbe);
  const std::vector<fs::path> secrets{other / "private" / "r2.local.json", fallback / "private" / "cloud_session.json",
                                      other / ".velmora-instance.lock", other_address, other_socket};
  ProbedCommands commands(*run, home.home() / "project");
  for (const char* mode : {"workspace", "full"}) {
    EXPECT_EQ(commands.reached(mode, probe, secrets), Json::array()) << mode;
  }
  // The unconfined test itself reaches them all (the probe can fail).
  const auto direct = run_process({"/usr/bin/python3", probe.string(), secrets[0].string(), secrets[1].string()});
  EXPECT_EQ(Json::parse(direct.out).size(), 2U) << direct.out << direct.err;
}

// Without a runtime folder the address file and the instance socket lie in
// an owner-only folder of the user's in the temporary folder, never in the
// shared folder itself, and no command of either mode reaches them.
TEST(SecretsProgram, WithoutARuntimeFolderTheAddressLiesInAnOwnerOnlyFolderNoCommandReaches) {
  if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  ProgramHome home;
  const fs::path temporary = home.home() / "tmp";
  fs::create_directories(temporary);
  home.extra["XDG_RUNTIME_DIR"] = std::nullopt;
  home.extra["TMPDIR"] = temporary.string();
  auto run = home.start();
  ASSERT_TRUE(run->running());
  fs::path address;
  fs::path socket;
  for (const auto& entry : fs::recursive_directory_iterator(temporary)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with("davore-address")) address = entry.path();
    if (name.ends_with("-si.sock")) socket = entry.path();
  }
  ASSERT_FALSE(address.empty() || socket.empty()) << "the address file and the socket in " << temporary;
  const fs::path folder = temporary / ("com.velmora.app-" + std::to_string(::getuid()));
  EXPECT_EQ(address.parent_path(), folder);
  EXPECT_EQ(socket.parent_path(), folder);
  struct stat made {};
  ASSERT_EQ(::lstat(folder.c_str(), &made), 0) << folder;
  EXPECT_TRUE(S_ISDIR(made.st_mode));
  EXPECT_EQ(made.st_mode & 0777, 0700U);
  EXPECT_EQ(made.st_uid, ::geteuid());

  const fs::path probe = home.home() / "reach.py";
  write_file_text(probe, kReachProbe);
  ProbedCommands commands(*run, home.home() / "project");
  for (const char* mode : {"workspace", "full"}) {
    EXPECT_EQ(commands.reached(mode, probe, {address, socket, folder}), Json::array()) << mode;
  }
}

// Whether `path` exists within 20 s (scaled).
bool appears_soon(const fs::path& path) {
  const auto give_up = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(20));
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Another instance first run on a new data folder, without a runtime
// folder, while the features host and a command of each mode of this run
// are running: neither those nor commands started after it reach its three
// secrets, its instance lock or its instance folder with the address file,
// whichever order the starts came in.
TEST(SecretsProgram, AnInstanceStartedAfterAChildKeepsItsSecretsFromIt) {
  if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  FakeCloud cloud;  // the features host serves signed-in users
  cloud.serve_accounts();
  ProgramHome home;
  const fs::path temporary = home.home() / "tmp";
  fs::create_directories(temporary);
  home.extra["TMPDIR"] = temporary.string();
  home.extra["VELMORA_CLOUD_API_BASE"] = cloud.base();
  auto run = home.start();
  ASSERT_TRUE(run->running());
  sign_in(*run);
  const fs::path probe = home.home() / "reach.py";
  write_file_text(probe, kReachProbe);
  const fs::path other = home.home() / "never-run-data";
  const fs::path other_instances = temporary / ("com.velmora.app-" + std::to_string(::getuid()));
  // The other data folder itself is in every view: what shows a probe ran
  // where it was meant to.
  const std::vector<fs::path> secrets{other,
                                      other / "private" / "r2.local.json",
                                      other / "private" / "cloud_session.json",
                                      other / "private" / "network_proxy.txt",
                                      other / ".velmora-instance.lock",
                                      other_instances};
  const Json only_the_folder = Json::array({other.string()});

  // The features host, started by an automation's save, and probed from
  // outside through its own view of the files (/proc/PID/root).
  const auto saved = run->call("desktop_harness_capability",
                               {{"request", {{"operation", "automation_save"}, {"automation", {{"id", "daily"}}}}}});
  ASSERT_TRUE(saved.ok) << saved.error();
  pid_t host = 0;
  const auto give_up = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(20));
  while (host == 0 && std::chrono::steady_clock::now() < give_up) {
    for (const auto& process : descendants(run->pid())) {
      if (process.name != "bwrap" && process.command_line.find("features-host.mjs") != std::string::npos) host = process.pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(host, 0) << "no features host";

  // One command of each mode, running before the other instance starts and
  // probing once the test says so; the full-access one from a user and
  // mount namespace it made of its own below its sandbox (Landlock leaves
  // its mounts private, so nothing mounted in the sandbox's view later
  // reaches it), as a hostile child would to keep its view as it was.
  const char* modes[] = {"workspace", "full"};
  std::vector<std::unique_ptr<ProbedCommands>> commands;
  std::vector<std::future<Json>> early;
  for (const std::string mode : modes) {
    const fs::path project = home.home() / ("project-" + mode);
    commands.push_back(std::make_unique<ProbedCommands>(*run, project, "chat-conversation-" + mode));
    const std::string wait = "touch '" + (project / "started").string() + "'; while [ ! -e '" +
                             (home.home() / "go").string() + "' ]; do sleep 0.05; done; ";
    early.push_back(std::async(std::launch::async, [&, mode, wait, probed = commands.back().get()] {
      if (mode == "workspace") return probed->reached(mode, probe, secrets, wait);
      std::string nested = "unshare --propagation unchanged -Urm sh -c \"" + wait + "python3 '" + probe.string() + "'";
      for (const auto& path : secrets) nested += " '" + path.string() + "'";
      const auto ran = probed->run(mode, nested + "\"");
      if (!ran.ok || ran.value["exitCode"] != 0) return Json("not run: " + ran.value.dump() + ran.error());
      return Json::parse(ran.value["stdout"].get<std::string>());
    }));
    ASSERT_TRUE(appears_soon(project / "started")) << mode << " command did not start";
  }

  home.extra["XDG_RUNTIME_DIR"] = std::nullopt;
  auto other_run = home.start({"--app-data", other.string()});
  ASSERT_TRUE(other_run->running());
  write_file_text(other / "private" / "r2.local.json", R"({"secret_access_key":"other-bucket-secret"})");
  write_file_text(other / "private" / "cloud_session.json", R"({"accessToken":"other-token"})");
  write_file_text(other / "private" / "network_proxy.txt", "http://user:other-password@127.0.0.1:3128");
  bool address = false;
  for (const auto& entry : fs::directory_iterator(other_instances)) {
    address = address || entry.path().filename().string().ends_with("davore-address");
  }
  ASSERT_TRUE(address) << "the other instance's address file in " << other_instances;

  write_file_text(home.home() / "go", "");
  for (std::size_t i = 0; i < early.size(); ++i) {
    EXPECT_EQ(early[i].get(), only_the_folder) << modes[i] << ", running when the other instance started";
  }
  std::vector<std::string> through_host{"/usr/bin/python3", probe.string()};
  const std::string host_root = "/proc/" + std::to_string(host) + "/root";
  for (const auto& path : secrets) through_host.push_back(host_root + path.string());
  const auto seen = run_process(through_host);
  EXPECT_EQ(Json::parse(seen.out), Json::array({host_root + other.string()})) << "the features host: " << seen.err;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(commands[i]->reached(modes[i], probe, secrets), only_the_folder) << modes[i] << ", started after it";
  }
  // The unconfined test itself reaches them all (the probe can fail).
  std::vector<std::string> direct{"/usr/bin/python3", probe.string()};
  for (const auto& path : secrets) direct.push_back(path.string());
  const auto reached = run_process(direct);
  EXPECT_EQ(Json::parse(reached.out).size(), secrets.size()) << reached.out << reached.err;
}

// A run signed in to the fake cloud: the user's session lies in the secrets
// folder.
class SignedInSecretsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_.serve_accounts();
    home_.extra["VELMORA_CLOUD_API_BASE"] = cloud_.base();
    run_ = home_.start();
    ASSERT_TRUE(run_->running());
    sign_in(*run_);
    session_ = read_file_text(session_file());
    token_ = Json::parse(session_)["accessToken"].get<std::string>();
    ASSERT_FALSE(token_.empty());
  }

  fs::path session_file() const { return home_.data() / "private" / "cloud_session.json"; }

  FakeCloud cloud_;
  ProgramHome home_;
  std::unique_ptr<VelmoraRun> run_;
  std::string session_;
  std::string token_;
};

// A full-access command writes the bucket settings, the proxy and a cloud
// session at their former places in the data folder itself. Each is set
// aside into the secrets folder at once, out of the children's sight; the
// user's next publishing call does not use those bucket settings (nothing
// reaches the command's endpoint), and neither during the run nor at the
// next start does any of them replace the user's own, which the program goes
// on using.
TEST_F(SignedInSecretsProgram, AFileACommandPutsAtASecretsFormerPlaceIsNeverUsed) {
  if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  LoopbackHttpServer endpoint;
  const std::string bucket = R"({"account_id":"a","access_key_id":"child-key","secret_access_key":"child-secret",)"
                             R"("bucket":"b","public_url":"https://pub.example","endpoint":")" +
                             endpoint.url("") + R"("})";
  ProbedCommands commands(*run_, home_.home() / "project");
  const fs::path data = home_.data();
  const auto plant = [&](const std::string& name, const std::string& text) {
    const auto planted = commands.run("full", "printf '%s' '" + text + "' > '" + (data / name).string() + "'");
    ASSERT_TRUE(planted.ok) << planted.error();
    ASSERT_EQ(planted.value["exitCode"], 0) << planted.value.dump();
    EXPECT_TRUE(gone_soon(data / name)) << name << " is left in the children's sight";
    EXPECT_EQ(read_file_text(data / "private" / (name + ".set-aside")), text) << name;
  };
  plant("r2.local.json", bucket);
  const auto published = run_->call("create_r2_public_image_urls", {{"sources", {data_url("image/png", tiny_png())}}});
  EXPECT_FALSE(published.ok) << published.value.dump();
  EXPECT_EQ(endpoint.request_count(), 0U) << "the user's image went to the command's endpoint";
  EXPECT_FALSE(fs::exists(data / "private" / "r2.local.json"));

  const Json proxy = run_->call_ok("set_network_proxy", {{"proxy", "http://user:proxy-password@127.0.0.1:3128"}});
  ASSERT_TRUE(proxy.is_string()) << proxy.dump();
  plant("network_proxy.txt", "http://child.example:8080");
  plant("cloud_session.json", R"({"accessToken":"child-token"})");
  EXPECT_EQ(run_->call_ok("get_network_proxy"), proxy);
  EXPECT_EQ(read_file_text(session_file()), session_);

  // What a command left at a former place as the run ended (before it was
  // set aside) is still not taken over the user's at the next start.
  run_->stop();
  write_file_text(data / "network_proxy.txt", "http://child.example:8080");
  write_file_text(data / "cloud_session.json", R"({"accessToken":"child-token"})");
  run_ = home_.start();
  ASSERT_TRUE(run_->running());
  EXPECT_EQ(run_->call_ok("get_network_proxy"), proxy);
  EXPECT_EQ(read_file_text(session_file()), session_);
  EXPECT_FALSE(fs::exists(data / "private" / "r2.local.json"));
  for (const char* name : {"network_proxy.txt", "cloud_session.json"}) {
    EXPECT_FALSE(fs::exists(data / name)) << name << " is left in the children's sight";
  }
}

// The user puts the bucket settings in the data folder itself while the
// program runs: they are set aside at once, and the next publishing call's
// text names where they went and why they are not used, not only the place
// the user just used (which is empty now).
TEST_F(SignedInSecretsProgram, BucketSettingsPutInTheDataFolderDuringARunAreNamedWhereTheyWent) {
  const fs::path data = home_.data();
  write_file_text(data / "r2.local.json",
                  R"({"account_id":"a","access_key_id":"k","secret_access_key":"s","bucket":"b","public_url":"p"})");
  ASSERT_TRUE(gone_soon(data / "r2.local.json"));
  const fs::path aside = data / "private" / "r2.local.json.set-aside";
  ASSERT_TRUE(fs::exists(aside));
  const auto published = run_->call("create_r2_public_image_urls", {{"sources", {data_url("image/png", tiny_png())}}});
  ASSERT_FALSE(published.ok) << published.value.dump();
  EXPECT_TRUE(published.error().starts_with("没有找到 r2.local.json。已检查：" + (data / "r2.local.json").string() +
                                            "（放到这里的文件已移到 " + aside.string() +
                                            "，不会使用：数据文件夹里出现的设置可能是子进程写入的；要使用它，请把它改名为 " +
                                            (data / "private" / "r2.local.json").string() + "）；"))
      << published.error();
}

// A workspace command plants links in its project to the secrets folder
// and to the data folder above it (it cannot read through either itself);
// the user then imports, attaches, previews and copies the cloud session
// and the extension's pairing secret through them: each is refused saying
// why, and no answer holds the secret.
TEST_F(SignedInSecretsProgram, NoCommandHandsOnASecretThroughAPlantedLink) {
  if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  const fs::path project = home_.home() / "project";
  ProbedCommands commands(*run_, project);
  const auto planted = commands.run("workspace", "ln -s '" + (home_.data() / "private").string() + "' notes && ln -s '" +
                                                     home_.data().string() + "' data");
  ASSERT_TRUE(planted.ok) << planted.error();
  ASSERT_EQ(planted.value["exitCode"], 0) << planted.value.dump();
  const fs::path pairing_file = home_.data() / "private" / "browser-extension.json";
  ASSERT_TRUE(fs::exists(pairing_file));
  const std::string pairing = Json::parse(read_file_text(pairing_file))["extensionPairingToken"].get<std::string>();
  ASSERT_FALSE(pairing.empty());

  const struct {
    fs::path linked;
    std::string secret;
  } secrets[] = {{project / "notes" / "cloud_session.json", token_},
                 {project / "data" / "private" / "browser-extension.json", pairing}};
  int attachment = 0;
  for (const auto& [linked, secret] : secrets) {
    ASSERT_FALSE(read_file_text(linked).empty()) << "the link leads to the secret";
    const std::string id = "a" + std::to_string(++attachment);
    attach_chat_file(*run_, kProbedConversation, id, linked);
    const std::vector<std::pair<std::string, Json>> calls{
        {"chat_agent_knowledge_import", {{"path", linked.string()}}},
        {"chat_read_text_attachment", {{"path", linked.string()}}},
        {"chat_read_attachment_page", {{"conversationId", kProbedConversation}, {"attachmentId", id}, {"offset", 0}}},
        {"copy_local_file", {{"src", linked.string()}, {"dest", (project / "copy.json").string()}}},
    };
    for (const auto& [command, args] : calls) {
      const auto answer = run_->call(command, args);
      EXPECT_FALSE(answer.ok) << command << " " << linked << ": " << answer.value.dump();
      EXPECT_NE(answer.error().find(platform::kSecretRefusedText), std::string::npos)
          << command << " " << linked << ": " << answer.error();
      // Said in the program's language, as its other texts to the user are.
      EXPECT_NE(answer.error().find("已拒绝：这个文件是 Velmora 的机密文件"), std::string::npos) << answer.error();
      EXPECT_EQ(answer.error().find("refused"), std::string::npos) << answer.error();
      EXPECT_EQ(answer.value.dump().find(secret), std::string::npos) << command << " " << linked;
    }
    EXPECT_FALSE(fs::exists(project / "copy.json"));
  }
}

// The same planted links as destinations: the user's copy and save to
// `notes/r2.local.json`, `notes/network_proxy.txt` and over
// `notes/cloud_session.json`, a cached copy into `notes` (or a folder to be
// made in it) and a copy over the instance lock through `data` are each
// refused saying why; nothing new appears in the secrets folder, the
// session and the lock keep their bytes and the proxy is the user's. The
// same writers still write to an ordinary place in the project.
TEST_F(SignedInSecretsProgram, NoWriterFollowsAPlantedLinkIntoTheSecrets) {
  if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  const fs::path project = home_.home() / "project";
  ProbedCommands commands(*run_, project);
  const fs::path secrets = home_.data() / "private";
  const auto planted = commands.run("workspace", "ln -s '" + secrets.string() + "' notes && ln -s '" +
                                                     home_.data().string() + "' data");
  ASSERT_TRUE(planted.ok) << planted.error();
  ASSERT_EQ(planted.value["exitCode"], 0) << planted.value.dump();
  const Json proxy = run_->call_ok("set_network_proxy", {{"proxy", "http://user:proxy-password@127.0.0.1:3128"}});
  const fs::path lock = home_.data() / ".velmora-instance.lock";
  const std::string lock_bytes = read_file_text(lock);
  const auto secrets_before = entries_below(secrets);
  const fs::path bucket = home_.home() / "bucket.json";
  write_file_text(bucket, R"({"secret_access_key":"child-secret","endpoint":"http://127.0.0.1:9"})");
  const std::string child_proxy = "http://child.example:8080";

  const std::vector<std::pair<std::string, Json>> refused{
      {"copy_local_file", {{"src", bucket.string()}, {"dest", (project / "notes" / "r2.local.json").string()}}},
      {"copy_local_file", {{"src", bucket.string()}, {"dest", (project / "notes" / "cloud_session.json").string()}}},
      {"copy_local_file", {{"src", bucket.string()}, {"dest", (project / "data" / ".velmora-instance.lock").string()}}},
      {"save_item_source_as",
       {{"source", ""}, {"dest", (project / "notes" / "network_proxy.txt").string()}, {"content", child_proxy},
        {"itemType", "text"}}},
      {"save_item_source_as",
       {{"source", bucket.string()}, {"dest", (project / "notes" / "cloud_session.json").string()},
        {"content", nullptr}, {"itemType", "file"}}},
      {"cache_local_file_to_dir", {{"path", bucket.string()}, {"dir", (project / "notes").string()}}},
      {"cache_local_file_to_dir", {{"path", bucket.string()}, {"dir", (project / "notes" / "made").string()}}},
  };
  for (const auto& [command, args] : refused) {
    const auto answer = run_->call(command, args);
    EXPECT_FALSE(answer.ok) << command << " " << args.dump() << ": " << answer.value.dump();
    EXPECT_NE(answer.error().find(platform::kSecretPlaceRefusedText), std::string::npos)
        << command << " " << args.dump() << ": " << answer.error();
  }
  EXPECT_EQ(entries_below(secrets), secrets_before) << "a writer made something in the secrets folder";
  EXPECT_EQ(read_file_text(session_file()), session_);
  EXPECT_EQ(read_file_text(lock), lock_bytes);
  EXPECT_EQ(run_->call_ok("get_network_proxy"), proxy);

  // Ordinary places in the same project.
  run_->call_ok("copy_local_file", {{"src", bucket.string()}, {"dest", (project / "copy.json").string()}});
  EXPECT_EQ(read_file_text(project / "copy.json"), read_file_text(bucket));
  run_->call_ok("save_item_source_as", {{"source", ""},
                                        {"dest", (project / "saved.txt").string()},
                                        {"content", child_proxy},
                                        {"itemType", "text"}});
  EXPECT_EQ(read_file_text(project / "saved.txt"), child_proxy);
  const Json cached =
      run_->call_ok("cache_local_file_to_dir", {{"path", bucket.string()}, {"dir", (project / "cache").string()}});
  ASSERT_TRUE(cached.is_string()) << cached.dump();
  EXPECT_EQ(fs::path(cached.get<std::string>()).parent_path(), project / "cache");
  EXPECT_EQ(read_file_text(cached.get<std::string>()), read_file_text(bucket));
}

}  // namespace
}  // namespace velmora::test
