// One main path of each subsystem, driven through the built velmora as a
// user runs it: a fresh data folder, the bridge with the printed token, the
// fake cloud reached through the documented cloud address setting.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/bytes.hpp"
#include "core/sha.hpp"
#include "harness_turns/turn_change_routes.hpp"
#include "imaging/image_codec.hpp"
#include "program/program_fixture.hpp"
#include "sqlite/connection.hpp"
#include "support/fake_cloud.hpp"
#include "support/process_table.hpp"
#include "support/standin_engines.hpp"
#include "support/subprocess.hpp"
#include "support/time_factor.hpp"
#include "support_net/loopback_http_server.hpp"
#include "support/process_tree.hpp"

namespace velmora::test {
namespace {

using core::Json;

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_.serve_accounts();
    home_.extra["VELMORA_CLOUD_API_BASE"] = cloud_.base();
    run_ = home_.start();
    ASSERT_TRUE(run_->running());
  }
  void TearDown() override {
    if (run_ && run_->running()) {
      EXPECT_EQ(run_->stop().exit_code, 0);
    }
  }

  // Stops the run and starts another on the same data folder.
  void restart() {
    const auto stopped = run_->stop();
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
    run_ = home_.start();
    ASSERT_TRUE(run_->running());
  }

  void sign_in() {
    const Json challenge = run_->call_ok("request_email_verification", {{"email", "user@example.test"}});
    const Json state = run_->call_ok("verify_email_registration", {{"email", "user@example.test"},
                                                                   {"challengeId", challenge["challengeId"]},
                                                                   {"code", "123456"}});
    EXPECT_EQ(state["email"], "user@example.test");
  }

  FakeCloud cloud_;
  ProgramHome home_;
  std::unique_ptr<VelmoraRun> run_;
};

// Dialog options of the wrong type are refused with the argument text that
// names the operation, as every command's arguments are.
TEST_F(Program, DialogOptionsOfTheWrongTypeAreRefusedByName) {
  const struct {
    const char* operation;
    Json args;
    const char* key;
  } cases[] = {
      {"plugin:dialog|open", {{"options", {{"title", 5}, {"directory", true}}}}, "options"},
      {"plugin:dialog|open", {{"options", {{"directory", "yes"}}}}, "options"},
      {"plugin:dialog|open", {{"options", {{"directory", true}, {"defaultPath", 7}}}}, "options"},
      {"plugin:dialog|save", {{"options", {{"title", 5}}}}, "options"},
      {"plugin:dialog|save", {{"options", {{"defaultPath", false}}}}, "options"},
      {"plugin:dialog|open", {{"title", 5}, {"directory", true}}, "title"},
  };
  for (const auto& c : cases) {
    const auto answer = run_->call(c.operation, c.args);
    ASSERT_FALSE(answer.ok) << c.args.dump();
    EXPECT_TRUE(answer.error().starts_with("invalid args `" + std::string(c.key) + "` for command `" + c.operation + "`: "))
        << answer.error();
    EXPECT_EQ(answer.error().find("json.exception"), std::string::npos) << answer.error();
  }
}

// A path holding U+0000 would name the text before it to the system; every
// command reading a path refuses it by name instead (a project chosen as
// "\u0000" would be the program's working folder).
TEST_F(Program, PathsHoldingANulAreRefusedByEveryCommand) {
  const std::string nul("\0", 1);
  const struct {
    const char* command;
    Json args;
    const char* key;
  } cases[] = {
      {"desktop_harness_choose_project", {{"conversationId", "c1"}, {"directory", nul}}, "directory"},
      {"get_video_thumb", {{"path", "/tmp/clip.mp4" + nul + ".png"}}, "path"},
      {"get_realesrgan_enhancement_estimate", {{"inputPath", nul}}, "inputPath"},
      {"normalize_video_cfr_if_needed", {{"inputPath", nul}}, "inputPath"},
      {"run_ffmpeg_quick_video_enhancement", {{"inputPath", nul}}, "inputPath"},
      {"chat_file_attachment_metadata", {{"path", "/etc/hostname" + nul}}, "path"},
      {"prepare_chat_vision_image", {{"source", nul}}, "source"},
      {"collect_drop_media_paths", {{"paths", Json::array({"/tmp/a.png", "/tmp/b" + nul + ".png"})}}, "paths"},
      // A source is a path or an address: "/etc/hostname" alone is refused
      // as a source, the same text cut at a NUL must not pass for it.
      {"save_item_source_as",
       {{"source", "/etc/hostname" + nul + ".png"}, {"dest", (home_.home() / "copy.png").string()}},
       "source"},
      {"create_tmpfiles_public_image_urls", {{"sources", Json::array({"/etc/hostname" + nul + ".png"})}}, "sources"},
      {"create_litterbox_public_image_urls", {{"sources", Json::array({"/tmp/a.png", "/etc/hostname" + nul})}},
       "sources"},
      {"upload_wallet_reference_images", {{"sources", Json::array({"/etc/hostname" + nul + ".png"})}}, "sources"},
      // Nested in a record, and in a list in a record.
      {"chat_upsert_attachment",
       {{"attachment",
         {{"id", "a1"}, {"messageId", "m1"}, {"type", "image"}, {"path", "/etc/hostname" + nul}, {"createdAt", 1}}}},
       "attachment"},
      {"chat_upsert_message",
       {{"message",
         {{"id", "m1"}, {"conversationId", "c1"}, {"role", "user"}, {"content", "x"}, {"status", "done"},
          {"createdAt", 1},
          {"attachments", Json::array({{{"id", "a1"}, {"messageId", "m1"}, {"type", "image"}, {"path", "/a.png"},
                                        {"thumbnailPath", "/etc/hostname" + nul}, {"createdAt", 1}}})}}}},
       "message"},
  };
  for (const auto& c : cases) {
    const auto answer = run_->call(c.command, c.args);
    ASSERT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.error(), "invalid args `" + std::string(c.key) + "` for command `" + c.command +
                                  "`: a path must not contain the character U+0000")
        << c.command;
  }
  EXPECT_EQ(run_->call_ok("desktop_harness_project", {{"conversationId", "c1"}}), Json(nullptr));
}

TEST_F(Program, LibraryImportAndListing) {
  run_->call_ok("ensure_sqlite_asset_library");  // as the page does at start
  EXPECT_EQ(run_->call_ok("upsert_assets", Json::parse(R"({"assets":[{"id":"a1","name":"Cat.PNG","type":"image",
                                                           "remarks":["#red"]}]})")),
            1);
  const Json found = run_->call_ok("list_assets", {{"options", {{"keyword", "cat"}}}});
  ASSERT_EQ(found.size(), 1u) << found.dump();
  EXPECT_EQ(found[0]["id"], "a1");
  EXPECT_EQ(run_->call_ok("list_tags")[0]["name"], "red");
}

// Another program holding the library's write lock holds no other call: a
// library write waits for the lock off the event loop and lands once it is
// let go, while inline commands, a window's among them, are answered
// meanwhile.
TEST_F(Program, ALockedLibraryHoldsNoOtherCall) {
  run_->call_ok("ensure_sqlite_asset_library");
  auto holder = sqlite::Connection::open(home_.data() / "library.db");
  ASSERT_TRUE(holder) << holder.error();
  ASSERT_TRUE(holder->execute_script("BEGIN IMMEDIATE"));
  const Json asset = {{"id", "a1"}, {"name", "Cat.png"}, {"type", "image"}};
  auto write = std::async(std::launch::async, [&] { return run_->call("upsert_assets", {{"assets", {asset}}}); });
  EXPECT_EQ(calls_answered_meanwhile(*run_,
                                     {{"path_kind", {{"path", home_.data().string()}}},
                                      {"get_davore_right_edge", Json::object()},
                                      {"path_kind", {{"path", home_.data().string()}}}},
                                     "the library's lock", std::chrono::milliseconds(100)),
            "");
  EXPECT_EQ(write.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "written through a held lock";
  ASSERT_TRUE(holder->execute_script("COMMIT"));
  const BridgeAnswer written = write.get();
  ASSERT_TRUE(written.ok) << written.error();
  EXPECT_EQ(written.value, 1);
  EXPECT_EQ(run_->call_ok("list_assets", {{"options", Json::object()}}).size(), 1u);
}

// A store's calls keep their order off the event loop when a write waits:
// a read sent while the write waits for the library's lock is answered
// after it, with what it wrote, and a call of no store is answered
// meanwhile. The write has begun once the program holds the library open:
// no other call is in flight. The library's assets and the chat (its own
// store in the same database) each.
TEST_F(Program, AStoresReadSentWhileAWriteWaitsSeesTheWrite) {
  struct Case {
    const char* store;
    std::vector<std::pair<std::string, Json>> before;
    std::string write;
    Json write_args;
    std::string read;
    Json read_args;
    std::string written;  // what the read's answer holds once it saw the write
  };
  const std::vector<Case> cases{
      {"library",
       {{"ensure_sqlite_asset_library", Json::object()}},
       "upsert_assets",
       {{"assets", {{{"id", "a1"}, {"name", "Cat.png"}, {"type", "image"}}}}},
       "get_asset_by_id",
       {{"id", "a1"}},
       "\"a1\""},
      {"chat",
       {{"chat_upsert_conversation",
         Json::parse(R"({"conversation":{"id":"c1","title":"t","model":"m","createdAt":1,"updatedAt":1,
                         "archived":false}})")}},
       "chat_upsert_message",
       Json::parse(R"({"message":{"id":"m1","conversationId":"c1","content":"hello","role":"user",
                      "status":"completed","createdAt":2}})"),
       "chat_list_messages",
       {{"options", {{"conversationId", "c1"}}}},
       "\"hello\""},
  };
  const std::filesystem::path library = home_.data() / "library.db";
  const auto library_opened = [&] { return holds_open(run_->pid(), library); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store);
    for (const auto& [command, args] : c.before) run_->call_ok(command, args);
    ASSERT_TRUE(eventually([&] { return !library_opened(); })) << "the library stays open between calls";
    auto holder = sqlite::Connection::open(library);
    ASSERT_TRUE(holder) << holder.error();
    ASSERT_TRUE(holder->execute_script("BEGIN IMMEDIATE"));
    auto write = std::async(std::launch::async, [&] { return run_->call(c.write, c.write_args); });
    ASSERT_TRUE(eventually([&] { return library_opened(); })) << run_->err();
    auto read = std::async(std::launch::async, [&] { return run_->call(c.read, c.read_args); });
    EXPECT_EQ(calls_answered_meanwhile(*run_, {{"get_shortcut", {{"name", "update_shortcut"}}}},
                                       std::string("the ") + c.store + "'s write", std::chrono::milliseconds(0)),
              "");
    EXPECT_EQ(read.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "a read overtook the write before it";
    ASSERT_TRUE(holder->execute_script("COMMIT"));
    const BridgeAnswer written = write.get();
    ASSERT_TRUE(written.ok) << written.error();
    const BridgeAnswer found = read.get();
    ASSERT_TRUE(found.ok) << found.error();
    EXPECT_NE(found.value.dump().find(c.written), std::string::npos) << found.value.dump();
  }
}

// Shortcut reads are served by whichever thread reads the call, many at
// once: with readers on four connections, a change answered, by the
// program or by hand in its file, is what every read started after it
// finds, and no read ever finds a half-made value.
TEST_F(Program, ShortcutReadsFromManyCallersSeeEachChangeOnceItIsMade) {
  const Json name = {{"name", "update_shortcut"}};
  const std::vector<std::string> values{"Alt+G", "Ctrl+K", "Ctrl+J"};
  std::atomic<std::size_t> made{0};  // values[made] is the latest change answered
  std::atomic<bool> done{false};
  std::mutex mutex;
  std::vector<std::string> wrong;
  std::vector<std::future<int>> readers;
  for (int reader = 0; reader < 4; ++reader) {
    readers.push_back(std::async(std::launch::async, [&] {
      int reads = 0;
      while (!done.load()) {
        const std::size_t before = made.load();
        const BridgeAnswer answer = run_->call("get_shortcut", name);
        const std::size_t after = made.load();
        const std::string found = answer.ok && answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
        const auto at = std::ranges::find(values, found);
        // A change made meanwhile may or may not be seen; one made before must be.
        const auto index = static_cast<std::size_t>(at - values.begin());
        if (at == values.end() || index < before || index > after + 1) {
          std::lock_guard lock(mutex);
          wrong.push_back(found + " after change " + std::to_string(before));
        }
        ++reads;
      }
      return reads;
    }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  run_->call_ok("update_shortcut", {{"name", "update_shortcut"}, {"shortcut", "Ctrl+K"}});
  made = 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::filesystem::path file = home_.data() / "shortcuts.json";
  {
    std::ofstream(file.string() + ".edit") << R"({"update_shortcut": "Ctrl+J"})";
  }
  std::filesystem::rename(file.string() + ".edit", file);
  made = 2;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  done = true;
  for (auto& reader : readers) EXPECT_GT(reader.get(), 0);
  EXPECT_EQ(wrong, std::vector<std::string>{});
  EXPECT_EQ(run_->call_ok("get_shortcut", name), "Ctrl+J");
}

TEST_F(Program, CanvasSaveAndReloadAfterARestart) {
  run_->call_ok("save_canvas_state",
                {{"state", Json::parse(R"({"activeCanvasId":"c1","items":[{"id":"a"}],"scale":1,"updatedAt":100})")}});
  restart();
  const Json loaded = run_->call_ok("load_canvas_state");
  EXPECT_EQ(loaded["activeCanvasId"], "c1");
  EXPECT_EQ(loaded["items"], Json::parse(R"([{"id":"a"}])"));
}

TEST_F(Program, ChatMessage) {
  run_->call_ok("chat_upsert_conversation",
                Json::parse(R"({"conversation":{"id":"c1","title":"t","model":"m","createdAt":1,"updatedAt":1,
                                "archived":false}})"));
  run_->call_ok("chat_upsert_message",
                Json::parse(R"({"message":{"id":"m1","conversationId":"c1","content":"hello","role":"user",
                                "status":"completed","createdAt":2}})"));
  const Json page = run_->call_ok("chat_list_messages", {{"options", {{"conversationId", "c1"}}}});
  EXPECT_NE(page.dump().find("\"hello\""), std::string::npos) << page.dump();
}

// The cloud accepted the task (202) but its answer broke off after the head:
// a failed read of the answer, not a failed submission, and never sent twice.
TEST_F(Program, AWalletTaskAnswerCutShortAfterItsHeadIsAFailedRead) {
  sign_in();
  cloud_.reply("POST", "/v1/ai/tasks",
               ScriptedResponse{.status = 202,
                                .headers = {{"Content-Type", "application/json"}},
                                .body = R"({"taskId":"t1","status":"queued"})",
                                .delay = {},
                                .fault = Fault::truncated_body});
  const auto answer = run_->call(
      "agent_openai_chat",
      {{"request", {{"requestId", "canvas_text_agent_1"}, {"messages", Json::array({{{"role", "user"}, {"content", "hi"}}})}}}});
  ASSERT_FALSE(answer.ok);
  EXPECT_TRUE(answer.error().starts_with("读取后台任务提交响应失败：传输响应体错误")) << answer.error();
  std::size_t posts = 0;
  for (const auto& request : cloud_.requests()) posts += request.method == "POST" && request.path == "/v1/ai/tasks";
  EXPECT_EQ(posts, 1u);
}

// The sign-in is read back by the next run, whose first cloud call renews it
// (or, from a service without renewal, takes up the stored token for the rest
// of its lifetime); the stored secret is the owner's alone and appears in no
// output.
TEST_F(Program, CloudSignInSurvivesARestart) {
  for (const auto renewal : {FakeCloud::AccountRenewal::offered, FakeCloud::AccountRenewal::none}) {
    const bool renewable = renewal == FakeCloud::AccountRenewal::offered;
    SCOPED_TRACE(renewable ? "renewal offered" : "no renewal");
    cloud_.serve_accounts(FakeCloud::default_account(), renewal);
    sign_in();
    restart();
    const Json account = run_->call_ok("get_cloud_account");
    EXPECT_EQ(account["email"], "user@example.test");
    EXPECT_EQ(account["wallet"]["availableCredits"], "100");
    EXPECT_EQ(cloud_.renewals(), renewable ? 1u : 0u);
  }

  struct stat info {};
  ASSERT_EQ(::stat((home_.data() / "private" / "cloud_session.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto stopped = run_->stop();
  EXPECT_EQ(stopped.err.find("refresh-1"), std::string::npos) << stopped.err;
}

// Stored numbers read back as the very doubles that were saved, also after
// a second save of what came back.
TEST_F(Program, StoredNumbersReadBackExactly) {
  const Json items = Json::array({6.658670651977589e+133, 0.1, 1e-301, 3.0e-22, 5e-324, -2.2250738585072011e-308,
                                  1.7976931348623157e308, 123456.78901234567});
  Json saved = items;
  for (int cycle = 0; cycle < 2; ++cycle) {
    run_->call_ok("save_items", {{"items", saved}});
    saved = run_->call_ok("load_items");
    ASSERT_EQ(saved.size(), items.size()) << saved.dump();
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(saved[i].get<double>()), std::bit_cast<std::uint64_t>(items[i].get<double>()))
          << "cycle " << cycle << ": " << saved[i].dump() << " for " << items[i].dump();
    }
  }
}

// A settings file that repeats a key, or nests too deep, anywhere, is damaged:
// the defaults are loaded. What a skipped value holds (a lone surrogate, a
// number past a double's range) is not judged.
TEST_F(Program, AgentSettingsWithARepeatedKeyGiveTheDefaults) {
  const std::string defaults = run_->call_ok("agent_load_settings")["systemPrompt"];
  ASSERT_NE(defaults, "MARK");
  const std::pair<std::string, std::string> cases[] = {
      {R"({"systemPrompt":"MARK","x":1})", "MARK"},
      {R"({"systemPrompt":"MARK","x":"\ud800","y":[1e999]})", "MARK"},
      {R"({"systemPrompt":"MARK","x":1,"x":2})", defaults},
      {R"({"systemPrompt":"MARK","x":{"k":1,"k":2}})", defaults},
      {R"({"systemPrompt":"MARK","x":)" + std::string(127, '[') + std::string(127, ']') + "}", defaults},
  };
  for (const auto& [file, prompt] : cases) {
    std::ofstream(home_.data() / "agent_config.json", std::ios::trunc) << file;
    EXPECT_EQ(run_->call_ok("agent_load_settings")["systemPrompt"], prompt) << file;
  }
}

// The shipped stand-in worker on the bundled Node.js, its model call through
// the agent runtime to the cloud.
TEST_F(Program, HarnessChatWithTheStandInWorker) {
  sign_in();
  cloud_.serve_model_answer("Hello");
  const Json answer = run_->call_ok(
      "desktop_harness_chat",
      {{"conversationId", "chat-conversation-1"},
       {"request", {{"requestId", "r1"}, {"messages", Json::array()}, {"tools", Json::array()}, {"usageContext", "chat"}}}});
  EXPECT_EQ(answer["content"], "Hello");
  EXPECT_EQ(answer["finishReason"], "stop");
}

// A harness turn: its rounds stream on a channel the page opened on its events
// socket, and its answer comes from the model through the agent runtime.
TEST_F(Program, HarnessTurnStreamsItsRoundOnThePagesChannel) {
  sign_in();
  cloud_.serve_model_answer("Hello");
  const auto page = run_->open_events();
  const Json opened = open_page_channel(*page, 7);
  ASSERT_EQ(opened.value("type", ""), "channel_opened") << opened;
  const auto channel = opened["id"].get<std::uint64_t>();
  const Json answer = run_->call_ok(
      "desktop_zandel_turn",
      {{"conversationId", "conv-1"},
       {"request",
        {{"requestId", "turn-0001"},
         {"messages", Json::array({{{"role", "user"}, {"content", "hi"}}})},
         {"tools", Json::array()},
         {"stream", false},
         {"usageContext", "chat"}}},
       {"events", "__CHANNEL__:" + std::to_string(channel)}});
  EXPECT_EQ(answer["content"], "Hello");
  EXPECT_EQ(answer["finishReason"], "stop");
  // Events of the window (the model task's progress) share the socket.
  Json frame = page->read_json();
  while (!frame.contains("channel")) frame = page->read_json();
  EXPECT_EQ(frame["channel"], channel) << frame;
  EXPECT_EQ(frame["message"]["type"], "round") << frame;
  for (const char* field : {"requestId", "content", "finishReason"}) {
    EXPECT_EQ(frame["message"]["result"][field], answer[field]) << frame;
  }
  // A request id is used once, also by the program as a user runs it.
  EXPECT_FALSE(run_->call("desktop_zandel_turn",
                          {{"conversationId", "conv-1"},
                           {"request", {{"requestId", "turn-0001"}, {"messages", Json::array()}, {"tools", Json::array()},
                                        {"stream", false}, {"usageContext", "chat"}}},
                           {"events", "__CHANNEL__:" + std::to_string(channel)}})
                   .ok);
}

// A model reply of tool calls (id, name, arguments), as a wallet task's result.
struct ModelToolCall {
  std::string id;
  std::string name;
  Json arguments;
};
Json tool_calls_result(const std::vector<ModelToolCall>& calls) {
  Json listed = Json::array();
  for (const auto& call : calls) {
    listed.push_back({{"id", call.id}, {"type", "function"},
                      {"function", {{"name", call.name}, {"arguments", call.arguments.dump()}}}});
  }
  return {{"choices", Json::array({{{"message", {{"content", ""}, {"tool_calls", listed}}},
                                    {"finish_reason", "tool_calls"}}})}};
}

// A chat turn whose model replies are `results`, one wallet task each in
// order, with `tools` declared; the page grants every relayed call, as its
// delegation settings do, and the turn ends with the reply `last`. The
// turn's answer, the "local_tool" events by call id and the model requests.
struct GrantedTurn {
  BridgeAnswer answer;
  std::map<std::string, Json> local;
  std::vector<Json> model_requests;
};
GrantedTurn run_granted_turn(VelmoraRun& run, FakeCloud& cloud, const std::string& request_id,
                             const std::vector<const char*>& tools, const std::vector<Json>& results,
                             const std::string& last) {
  GrantedTurn turn;
  std::mutex requests;
  std::atomic<int> tasks = 0;
  cloud.reply("POST", "/v1/ai/tasks", [&](const RecordedRequest& request) {
    {
      std::lock_guard lock(requests);
      turn.model_requests.push_back(Json::parse(request.body));
    }
    const std::string id = "t" + std::to_string(++tasks);
    return ScriptedResponse{202, {{"Content-Type", "application/json"}}, Json({{"taskId", id}, {"status", "queued"}}).dump()};
  });
  for (std::size_t i = 0; i < results.size(); ++i) {
    const std::string id = "t" + std::to_string(i + 1);
    cloud.reply_json("GET", "/v1/ai/tasks/" + id, 200,
                     {{"taskId", id}, {"status", "succeeded"}, {"stage", "model"}, {"progress", 100}, {"result", results[i]}});
  }
  const auto page = run.open_events();
  const Json opened = open_page_channel(*page, 7);
  EXPECT_EQ(opened.value("type", ""), "channel_opened") << opened;
  const auto channel = opened.value("id", std::uint64_t{0});
  std::vector<Json> declared;
  for (const char* name : tools) {
    declared.push_back({{"type", "function"}, {"function", {{"name", name}, {"parameters", {{"type", "object"}}}}}});
  }
  auto answer = std::async(std::launch::async, [&] {
    return run.call("desktop_zandel_turn",
                    {{"conversationId", "conv-1"},
                     {"request", {{"requestId", request_id},
                                  {"messages", Json::array({{{"role", "user"}, {"content", "plan"}}})},
                                  {"tools", declared},
                                  {"stream", false},
                                  {"usageContext", "chat"}}},
                     {"events", "__CHANNEL__:" + std::to_string(channel)}});
  });
  const auto read_page = [&] {
    try {
      for (;;) {
        const Json frame = page->read_json();
        if (!frame.contains("channel")) continue;
        const Json& message = frame["message"];
        if (message["type"] == "tool") {
          EXPECT_TRUE(run.call("desktop_zandel_tool_result",
                               {{"conversationId", "conv-1"}, {"requestId", request_id}, {"round", message["round"]},
                                {"callId", message["callId"]}, {"output", {{"zandelLocalGrant", true}}},
                                {"isError", false}})
                          .ok);
        } else if (message["type"] == "local_tool") {
          turn.local[message["callId"].get<std::string>()] = message;
        } else if (message["type"] == "round" && message["result"]["content"] == last) {
          return;
        }
      }
    } catch (const std::exception&) {
      // The run ended under the reader (a failed turn stops it below).
    }
  };
  std::thread reader(read_page);
  turn.answer = answer.get();
  if (!turn.answer.ok) (void)run.stop();
  reader.join();
  // The script's state ends here; a later model call is refused.
  cloud.reply("POST", "/v1/ai/tasks", ScriptedResponse{500, {}, "no scripted turn"});
  return turn;
}

// The stand-in worker runs the delegation and team tools the page grants it:
// the agent list names the sub-agent it started, and the team board keeps
// the task it was given.
TEST_F(Program, GrantedDelegationAndTeamToolsAreRunByTheWorker) {
  sign_in();
  // The turn's model calls, in order: round 1, the sub-agent, round 2, round 3.
  const std::vector<Json> results = {
      tool_calls_result({{"c1", "subagent", {{"name", "scout"}, {"prompt", "look"}}}}),
      {{"choices", Json::array({{{"message", {{"content", "saw a door"}}}, {"finish_reason", "stop"}}})}},
      tool_calls_result({{"c2", "list_agents", Json::object()},
                         {"c3", "team_task_create", {{"subject", "paint the door"}}},
                         {"c4", "team_task_list", Json::object()}}),
      {{"choices", Json::array({{{"message", {{"content", "Planned"}}}, {"finish_reason", "stop"}}})}},
  };
  auto turn = run_granted_turn(*run_, cloud_, "turn-team-1",
                               {"subagent", "list_agents", "team_task_create", "team_task_list"}, results, "Planned");
  ASSERT_TRUE(turn.answer.ok) << turn.answer.error();
  EXPECT_EQ(turn.answer.value["content"], "Planned");

  auto& local = turn.local;
  ASSERT_EQ(local.size(), 4u);
  for (const auto& [call, message] : local) EXPECT_EQ(message["isError"], false) << call << ": " << message;
  EXPECT_EQ(local["c1"]["output"], "saw a door");
  EXPECT_EQ(Json::parse(local["c2"]["output"].get<std::string>()),
            Json::parse(R"({"agents":[{"name":"scout","id":"agent-scout","status":"idle","tasks":1}]})"));
  const Json task = Json::parse(R"({"subject":"paint the door","id":"task-1","status":"pending"})");
  EXPECT_EQ(Json::parse(local["c3"]["output"].get<std::string>()), Json({{"task", task}}));
  EXPECT_EQ(Json::parse(local["c4"]["output"].get<std::string>()), Json({{"tasks", Json::array({task})}}));
}

// Calls the worker cannot carry out give the model an error it can read:
// team tools declared without any delegation tool (the page grants them
// all the same; the grant is no result), and interrupt_agent or
// send_message without the sub-agent's name.
TEST_F(Program, UngrantableAndIncompleteDelegationCallsAnswerTheModelWithTheReason) {
  sign_in();
  const struct {
    std::vector<const char*> tools;
    ModelToolCall call;
    std::string output;
  } cases[] = {
      {{"team_task_create", "team_task_list"},
       {"c1", "team_task_create", {{"subject", "paint the door"}}},
       "团队任务工具 team_task_create 只在本轮同时提供了委派工具（subagent 等）时才能执行；本次调用没有执行"},
      {{"subagent", "interrupt_agent"}, {"c1", "interrupt_agent", Json::object()},
       "interrupt_agent 缺少参数 agent（子智能体的名称）"},
      // An empty or blank name is no name given, not a sub-agent's name.
      {{"subagent", "interrupt_agent"}, {"c1", "interrupt_agent", {{"agent", ""}}},
       "interrupt_agent 缺少参数 agent（子智能体的名称）"},
      {{"subagent", "send_message"}, {"c1", "send_message", {{"agent", "  "}, {"message", "go"}}},
       "send_message 缺少参数 agent（子智能体的名称）"},
  };
  int turns = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call.name);
    const std::vector<Json> results = {
        tool_calls_result({c.call}),
        {{"choices", Json::array({{{"message", {{"content", "Understood"}}}, {"finish_reason", "stop"}}})}},
    };
    auto turn = run_granted_turn(*run_, cloud_, "turn-reason-" + std::to_string(++turns), c.tools, results, "Understood");
    ASSERT_TRUE(turn.answer.ok) << turn.answer.error();
    EXPECT_EQ(turn.local.size(), 1u);
    EXPECT_EQ(turn.local["c1"]["isError"], true) << turn.local["c1"];
    EXPECT_EQ(turn.local["c1"]["output"], c.output);
    // The next round's request carries the reason as the call's result.
    EXPECT_EQ(turn.model_requests.size(), 2u);
    const std::string second = turn.model_requests.back().dump();
    EXPECT_NE(second.find(c.output), std::string::npos) << second;
    EXPECT_EQ(second.find("zandelLocalGrant"), std::string::npos) << second;
  }
}

TEST_F(Program, AttachmentUploadAndRead) {
  const std::string text = "# Notes\nfacade study";
  const std::string id = run_->call_ok("chat_attachment_upload_begin", {{"name", "notes.md"}, {"size", text.size()}});
  const auto chunk = run_->call_raw("chat_attachment_upload_chunk", text,
                                    {{"Content-Type", "application/octet-stream"}, {"x-chat-upload", id},
                                     {"x-chat-offset", "0"}});
  ASSERT_TRUE(chunk.ok) << chunk.error();
  EXPECT_EQ(chunk.value, text.size());
  const std::string path = run_->call_ok("chat_attachment_upload_finish", {{"id", id}});
  EXPECT_EQ(std::filesystem::path(path).parent_path(), home_.data() / "uploads" / id);
  const Json read = run_->call_ok("chat_read_text_attachment", {{"path", path}});
  EXPECT_EQ(read["text"], text);
  EXPECT_EQ(read["truncated"], false);
}

// Photographs thumbnailed from eight callers at once, as a library grid
// asks for them: each thumbnail has the fitted size and its photograph's
// colours on both sides, whichever way its decoder shrank it.
TEST_F(Program, ThumbnailsOfPhotographsFromEightCallersKeepTheirSizeAndColours) {
  constexpr int kPhotos = 8;
  const auto colour_of = [](int photo, int side) {
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(30 * photo), static_cast<std::uint8_t>(side ? 200 : 40),
                                       static_cast<std::uint8_t>(side ? 60 : 220)};
  };
  std::vector<std::filesystem::path> photos;
  for (int photo = 0; photo < kPhotos; ++photo) {
    // 2048x1024, left half one colour, right half another.
    imaging::Picture rgb{2048, 1024, 3, std::vector<std::uint8_t>(std::size_t{2048} * 1024 * 3)};
    for (std::size_t at = 0; at < std::size_t{2048} * 1024; ++at) {
      const auto colour = colour_of(photo, at % 2048 >= 1024);
      std::copy(colour.begin(), colour.end(), rgb.pixels.begin() + static_cast<std::ptrdiff_t>(at * 3));
    }
    const auto jpeg = imaging::encode_jpeg(rgb, 90);
    ASSERT_TRUE(jpeg) << jpeg.error();
    photos.push_back(home_.home() / ("photo-" + std::to_string(photo) + ".jpg"));
    std::ofstream(photos.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
  }
  std::vector<std::future<BridgeAnswer>> answers;
  for (const auto& photo : photos) {
    answers.push_back(std::async(std::launch::async, [&, photo] {
      return run_->call("ensure_image_thumbnail_file", {{"path", photo.string()}, {"size", 512}});
    }));
  }
  for (int photo = 0; photo < kPhotos; ++photo) {
    const BridgeAnswer answer = answers[static_cast<std::size_t>(photo)].get();
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value["width"], 512) << photo;
    EXPECT_EQ(answer.value["height"], 256) << photo;
    EXPECT_EQ(answer.value["cacheHit"], false) << photo;
    const auto thumbnail = imaging::decode_image_file(std::string(answer.value["path"]), velmora::test::kept());
    ASSERT_TRUE(thumbnail) << thumbnail.error();
    ASSERT_EQ(thumbnail->width, 512u);
    ASSERT_EQ(thumbnail->height, 256u);
    for (const auto& [x, side] : {std::pair{100u, 0}, std::pair{400u, 1}}) {
      const std::size_t at = (std::size_t{128} * 512 + x) * 4;
      const auto colour = colour_of(photo, side);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(thumbnail->pixels[at + c], colour[c], 6) << photo << " x " << x << " channel " << c;
    }
  }
}

TEST_F(Program, GeneratedFileAndItsPreview) {
  const Json created = run_->call_ok(
      "chat_create_file",
      {{"request", {{"conversationId", "conv-1"}, {"fileName", "plan"}, {"format", "md"}, {"content", "# Plan"}}}});
  const std::string path = created["files"][0]["path"];
  EXPECT_TRUE(path.starts_with((home_.data() / "generated" / "chat" / "conv-1").string())) << path;
  const Json preview =
      run_->call_ok("chat_preview_document", {{"conversationId", "conv-1"}, {"source", "generated"}, {"path", path}});
  EXPECT_EQ(preview, Json({{"kind", "markdown"}, {"content", "# Plan"}}));
}

// A generated PDF gives back its text as written: a Thai letter with its
// vowel mark and without it each read as themselves.
TEST_F(Program, GeneratedPdfReadsBackItsText) {
  const std::string content = "กั ก สวัสดีชาวโลก";
  const Json created = run_->call_ok(
      "chat_create_file",
      {{"request", {{"conversationId", "conv-1"}, {"fileName", "thai"}, {"format", "pdf"}, {"content", content}}}});
  const std::string path = created["files"][0]["path"];
  const auto text = run_process({"/usr/bin/pdftotext", "-enc", "UTF-8", path, "-"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find(content + "\n"), std::string::npos) << text.out;
}

TEST_F(Program, KnowledgeImportAndSearch) {
  const auto source = home_.home() / "notes.md";
  std::ofstream(source) << "# Library\n\nRevit families for the facade\n";
  const std::string id = run_->call_ok("chat_agent_knowledge_import", {{"path", source.string()}})["id"];
  const Json found = run_->call_ok("chat_agent_knowledge_search", {{"fileIds", {id}}, {"query", "Revit"}});
  ASSERT_EQ(found["matches"].size(), 1u) << found.dump();
  EXPECT_EQ(found["matches"][0]["fileName"], "notes.md");
}

// A page on this machine is never fetched: the guard refuses the address
// before any connection is made.
TEST_F(Program, AWebPageReadOfALoopbackAddressIsRefused) {
  LoopbackHttpServer page;
  page.route("GET", "/", ScriptedResponse{.status = 200, .headers = {{"Content-Type", "text/html"}},
                                          .body = "<html><body>local</body></html>", .delay = {}, .fault = Fault::none});
  const auto refused = run_->call("chat_read_public_page_source", {{"url", page.url("/")}});
  EXPECT_FALSE(refused.ok) << refused.value.dump();
  EXPECT_FALSE(refused.error().empty());
  EXPECT_EQ(page.request_count(), 0u);
}

// The upscaling engine installs from the mirror the setting names (our
// loopback mirror, holding the stand-in engine) and enlarges a picture.
TEST_F(Program, ImageEnhancementInstallsItsEngine) {
  LoopbackHttpServer mirror;
  mirror.route("GET", "/client-assets/realesrgan-ncnn-vulkan-20220424-ubuntu.zip",
               ScriptedResponse{.status = 200, .headers = {}, .body = engine_zip("realesrgan"), .delay = {},
                                .fault = Fault::none});
  home_.extra["VELMORA_ENGINE_MIRROR_BASE"] = mirror.origin();
  home_.extra["VELMORA_ENGINE_ARCHIVE_PINS"] = engine_pins();
  restart();
  EXPECT_EQ(run_->call_ok("get_realesrgan_engine_status")["installed"], false);
  const auto picture = home_.home() / "photo.png";
  const auto made = run_process({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=100x80", "-frames:v", "1",
                                 picture.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const Json result = run_->call_ok("run_realesrgan_image_enhancement", {{"inputPath", picture.string()}, {"scale", 2}});
  EXPECT_EQ(result["width"], 200);
  EXPECT_EQ(result["height"], 160);
  EXPECT_TRUE(std::filesystem::is_regular_file(result["outputPath"].get<std::string>()));
  EXPECT_EQ(mirror.request_count(), 1u);
  EXPECT_EQ(run_->call_ok("get_realesrgan_engine_status")["installed"], true);
}

// A clip of odd size converts to a constant rate one pixel larger per odd
// side (the H.264 encoder takes even sides only).
TEST_F(Program, AnOddSizedVideoConvertsToAConstantRate) {
  const auto clip = home_.home() / "odd.mkv";
  const auto made = run_process({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                 "testsrc=size=321x241:rate=10:duration=0.3", "-c:v", "ffv1", clip.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const Json result = run_->call_ok("normalize_video_cfr_if_needed", {{"inputPath", clip.string()}, {"mode", "24"}});
  EXPECT_EQ(result["converted"], true);
  const auto probe = run_process({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "stream=width,height", "-of", "csv=p=0", result["outputPath"].get<std::string>()});
  EXPECT_EQ(probe.out, "322,242\n");
}

// Rhino on a machine without it, and a running plug-in instance (a loopback
// stand-in that announced itself with a descriptor) reached through the relay.
TEST_F(Program, RhinoStatusAndTheRelayToAPlugInInstance) {
  EXPECT_EQ(run_->call_ok("rhino_update_status"),
            Json({{"channel", "rhino-v1"}, {"components", Json::array()}, {"canRollback", false}}));
  EXPECT_EQ(run_->call("install_rhino_plugin").error(),
            "Rhino 8 or Rhino 9 was not found. Install Rhino first, then refresh.");

  LoopbackHttpServer plugin;
  plugin.route("POST", "/mcp", ScriptedResponse{.status = 200, .headers = {}, .body = R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})",
                                                .delay = {}, .fault = Fault::none});
  const std::string id(32, 'a');
  const std::string token(64, 'b');
  const auto descriptor = home_.data() / "local" / "Velmora" / "RhinoBeta" / "connection.json";
  std::filesystem::create_directories(descriptor.parent_path());
  std::ofstream(descriptor) << Json({{"protocol", 1}, {"url", plugin.url("/")}, {"token", token}, {"instanceId", id}}).dump();

  const Json connections = run_->call_ok("rhino_beta_get_connections");
  ASSERT_EQ(connections.size(), 1u) << connections.dump();
  EXPECT_EQ(connections[0]["instanceId"], id);
  EXPECT_FALSE(connections[0].contains("token"));
  EXPECT_EQ(run_->call("rhino_beta_request", {{"instanceId", id}, {"path", "/mcp/"}, {"body", Json::object()}}).error(),
            "Rhino Beta 接口不允许");
  EXPECT_EQ(run_->call("rhino_beta_request", {{"instanceId", "x"}, {"path", "/mcp"}, {"body", Json::object()}}).error(),
            "The requested Rhino instance is no longer registered");
  const Json answer = run_->call_ok("rhino_beta_request", {{"instanceId", id}, {"path", "/mcp"}, {"body", {{"id", 1}}}});
  EXPECT_EQ(answer["result"]["ok"], true);
  ASSERT_EQ(plugin.request_count(), 1u);
  EXPECT_EQ(*plugin.requests()[0].header("Authorization"), "Bearer " + token);
}

// A name that is no command gets the same text from a page and from the
// command line.
// Without a display there is no screen: captures say so and write nothing.
TEST_F(Program, WithoutADisplayNothingIsCaptured) {
  EXPECT_EQ(run_->call("capture_screen").error(), "找不到任何可用屏幕");
  EXPECT_EQ(run_->call("capture_screen_to_file").error(), "no screen available");
  EXPECT_EQ(run_->call("capture_screen_area_absolute_to_file", {{"x", 0}, {"y", 0}, {"width", 50}, {"height", 50}})
                .error(),
            "no screen available");
}

TEST_F(Program, AnUnknownCommandIsNotFoundEverywhere) {
  const auto from_page = run_->call("no_such_command");
  EXPECT_FALSE(from_page.ok);
  EXPECT_EQ(from_page.error(), "Command no_such_command not found");
  const auto from_line = home_.invoke("no_such_command");
  EXPECT_EQ(from_line.exit_code, 1);
  EXPECT_EQ(from_line.err, from_page.error() + "\n");
}


// The page's diagnostics: a sample from the davore and a hide of its own
// window both land in the renderer diagnostics log.
TEST_F(Program, RendererDiagnosticsReachTheLog) {
  EXPECT_EQ(run_->call_ok("record_renderer_diagnostic", {{"sample", {{"event", "visibility"}, {"pageVisible", true}}}}),
            nullptr);
  const auto refused = run_->call("record_renderer_diagnostic", {{"sample", {{"event", "heartbeat"}, {"x", 1}}}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(run_->call_ok("diagnostic_hide_window"), nullptr);
  std::ifstream log(home_.data() / "local" / "logs" / "renderer-diagnostics.jsonl");
  std::vector<Json> records;
  for (std::string line; std::getline(log, line);) records.push_back(Json::parse(line));
  std::vector<std::string> events;
  for (const Json& record : records) events.push_back(record["event"].get<std::string>());
  EXPECT_NE(std::find(events.begin(), events.end(), "page_visibility"), events.end());
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back()["event"], "window_action_completed");
  EXPECT_EQ(records.back()["details"]["reason"], "frontend_hide_control");
}


// What the stand-in harness answers is what happened: each automation action
// changes the automations in the data folder's store, so another run lists
// them as they were left; an action it does not serve is refused by name.
TEST_F(Program, AutomationActionsChangeTheStoredAutomations) {
  sign_in();
  const auto capability = [this](const Json& request) {
    return run_->call("desktop_harness_capability", {{"request", request}});
  };
  const auto act = [&](const char* id, const char* action) {
    return capability({{"operation", "automation_action"}, {"automationId", id}, {"action", action}});
  };
  for (const char* id : {"daily", "weekly"}) {
    const auto saved = capability({{"operation", "automation_save"}, {"automation", {{"id", id}, {"name", id}}}});
    ASSERT_TRUE(saved.ok) << saved.error();
  }
  const auto paused = act("weekly", "pause");
  ASSERT_TRUE(paused.ok) << paused.error();
  EXPECT_EQ(paused.value["automation"]["status"], "paused");
  EXPECT_EQ(act("weekly", "run").error(), "这个自动化已暂停，请先恢复");
  const auto queued = act("daily", "run");
  ASSERT_TRUE(queued.ok) << queued.error();
  const Json run_id = queued.value["automation"]["run"]["id"];
  const auto claimed = capability({{"operation", "automation_claim"}, {"automationId", "daily"}});
  ASSERT_TRUE(claimed.ok) << claimed.error();
  EXPECT_EQ(claimed.value["run"], Json({{"id", run_id}, {"state", "running"},
                                        {"requestedAt", queued.value["automation"]["run"]["requestedAt"]},
                                        {"claimedAt", claimed.value["run"]["claimedAt"]}}));
  const auto finished = capability({{"operation", "automation_finish"}, {"automationId", "daily"}, {"runId", run_id},
                                    {"outcome", "succeeded"}, {"summary", "sent"}});
  ASSERT_TRUE(finished.ok) << finished.error();
  const auto deleted = act("weekly", "delete");
  ASSERT_TRUE(deleted.ok) << deleted.error();
  EXPECT_EQ(act("daily", "archive").error(), "不支持的自动化操作：archive");
  EXPECT_EQ(act("nightly", "run").error(), "没有找到这个自动化");

  restart();
  const auto listed = capability({{"operation", "automation_list"}});
  ASSERT_TRUE(listed.ok) << listed.error();
  ASSERT_EQ(listed.value["automations"].size(), 1u) << listed.value;
  const Json daily = listed.value["automations"][0];
  EXPECT_EQ(daily["id"], "daily");
  EXPECT_EQ(daily["status"], "active");
  EXPECT_EQ(daily["run"]["id"], run_id);
  EXPECT_EQ(daily["run"]["state"], "succeeded");
  EXPECT_EQ(daily["run"]["summary"], "sent");
  std::size_t stores = 0;
  for (const auto& file : std::filesystem::directory_iterator(home_.data() / "harness" / "automations")) {
    EXPECT_EQ(file.path().extension(), ".json") << file.path();  // no temporary file left
    ++stores;
  }
  EXPECT_EQ(stores, 1u);
}

// A chat attachment's plug-in archive is unpacked into the plug-in folder,
// which the plug-in list then shows; an archive holding a link is refused
// whole. The surface's launch address is one the host serves.
TEST_F(Program, PluginArchiveFromAChatIsInstalledAndListed) {
  const std::string conversation = "chat-conv-1";
  ASSERT_TRUE(run_->call("desktop_harness_permission", {{"conversationId", conversation}, {"permission", "full"}}).ok);
  const TempDir work;
  std::filesystem::create_directories(work / "good" / "package" / "lib");
  write_file_text(work / "good" / "package" / "package.json", R"({"name":"roof-tools","version":"1.2.0"})");
  write_file_text(work / "good" / "package" / "lib" / "index.js", "export {};\n");
  std::filesystem::create_directories(work / "linked" / "package");
  write_file_text(work / "linked" / "package" / "package.json", R"({"name":"linked"})");
  std::filesystem::create_symlink("/etc/passwd", work / "linked" / "package" / "passwd");
  // `members` as tar is given them (default: the folder's "package").
  const auto install = [&](const std::string& name, const std::string& folder, std::vector<std::string> members = {}) {
    const auto archive = work / (name + ".tgz");
    if (members.empty()) members = {"-C", (work / folder).string(), "package"};
    std::vector<std::string> tar = {"/usr/bin/tar", "czf", archive.string(), "--hard-dereference"};
    tar.insert(tar.end(), members.begin(), members.end());
    EXPECT_EQ(run_process(tar).exit_code, 0);
    attach_chat_file(*run_, conversation, name, archive);
    return run_->call("desktop_harness_capability",
                      {{"conversationId", conversation},
                       {"request", {{"operation", "plugin_install_chat_attachment"}, {"attachmentId", name}}}});
  };
  const auto plugins = [&] {
    return run_->call_ok("desktop_harness_capability", {{"request", {{"operation", "plugin_list"}}}})["plugins"];
  };

  const auto installed = install("good", "good");
  ASSERT_TRUE(installed.ok) << installed.error();
  const auto folder = home_.data() / "harness" / "plugins" / "roof-tools";
  EXPECT_EQ(installed.value["folder"], folder.string());
  EXPECT_EQ(read_file_text(folder / "lib" / "index.js"), "export {};\n");
  const auto refused = install("linked", "linked");
  EXPECT_EQ(refused.error(), "插件包只能包含普通文件和文件夹：package/passwd");
  // An entry given twice, or a file where a folder is, is said in words.
  std::filesystem::create_directories(work / "twice" / "package" / "lib");
  write_file_text(work / "twice" / "package" / "package.json", R"({"name":"roof-tools","version":"9.9.9"})");
  write_file_text(work / "twice" / "package" / "lib" / "a.txt", "a");
  std::filesystem::create_directories(work / "shadow" / "package");
  write_file_text(work / "shadow" / "package" / "lib", "a file");
  const std::string twice = (work / "twice").string();
  const struct {
    std::vector<std::string> members;
    const char* entry;
  } clashes[] = {
      {{"-C", twice, "package/package.json", "package/lib/a.txt", "package/lib/a.txt"}, "package/lib/a.txt"},
      {{"-C", twice, "package/package.json", "-C", (work / "shadow").string(), "package/lib", "-C", twice,
        "package/lib/a.txt"},
       "package/lib/a.txt"},
  };
  for (std::size_t i = 0; i < std::size(clashes); ++i) {
    const auto& clash = clashes[i];
    EXPECT_EQ(install("clash-" + std::to_string(i), "twice", clash.members).error(),
              std::string("插件包中有重复或相互冲突的条目：") + clash.entry);
  }
  const Json listed = plugins();
  ASSERT_EQ(listed.size(), 1u) << listed;
  EXPECT_EQ(listed[0]["id"], "roof-tools");
  EXPECT_EQ(listed[0]["version"], "1.2.0");  // the refused archives left it as it was

  EXPECT_EQ(run_->call_ok("desktop_harness_capability", {{"request", {{"operation", "plugin_ui_open"}}}}),
            Json({{"opened", true}}));
}

// A generated image's address is read as a browser reads it: a raw space in
// its query is no reason to leave it unresolved.
TEST_F(Program, AGeneratedImageLinkWithARawSpaceResolves) {
  for (const char* link : {"https://cdn.example.net/generated-images/abc?q=a b",
                           "https://cdn.example.net/generated-images/abc?q=a%20b"}) {
    EXPECT_EQ(run_->call_ok("resolve_ai_image_result_url", {{"url", link}}),
              cloud_.base() + "/v1/ai/image-results/abc?redirect=0")
        << link;
  }
}

// The stand-in host reads pages only under its own plug-in tool's name, the
// one the native side serves page reads for; a call of any other name is
// refused at once rather than left waiting for pages.
TEST_F(Program, APlugInCallUnderAnotherToolNameIsRefusedAtOnce) {
  const std::string conversation = "chat-conversation-1";
  ASSERT_TRUE(run_->call("desktop_harness_permission", {{"conversationId", conversation}, {"permission", "full"}}).ok);
  const auto answer = run_->call(
      "desktop_harness_capability",
      {{"conversationId", conversation},
       {"request", {{"operation", "plugin_call"}, {"name", "x__zandel_plugin__read_pages"},
                    {"arguments", {{"urls", {"https://example.com/"}}}}}}});
  EXPECT_EQ(answer.error(), "插件工具暂不可用：x__zandel_plugin__read_pages");
}

// A review turn (a local project bound, the local_project tool offered)
// leaves the change records of the files its round changed, hidden folders
// included, a binary file as a copy beside them, and reverting them puts
// the files back; the revert's answer names a folder of installed packages
// that changed inside as not put back.
TEST_F(Program, AReviewTurnRecordsItsChangeAndRevertsIt) {
  sign_in();
  const std::string conversation = "chat-conv-1";
  const TempDir project;
  write_file_text(project / "plan.md", "# Plan\n");
  write_file_text(project / "logo.bin", std::string("\x89PNG\0\1", 6));
  write_file_text(project / ".cfg" / "x.txt", "colour = red\n");
  write_file_text(project / "node_modules" / "roof" / "index.js", "export {};\n");
  const auto root = std::filesystem::canonical(project.path());
  run_->call_ok("desktop_harness_choose_project", {{"conversationId", conversation}, {"directory", root.string()}});
  ASSERT_TRUE(run_->call("desktop_harness_permission", {{"conversationId", conversation}, {"permission", "full"}}).ok);
  // The round's model call is where the turn's work happens: the file
  // changes and a new one appears while the turn runs.
  cloud_.serve_model_answer("Done");
  cloud_.reply("POST", "/v1/ai/tasks", [&](const RecordedRequest&) {
    write_file_text(root / "plan.md", "# Plan\nroof\n");
    write_file_text(root / "notes.txt", "new");
    write_file_text(root / "logo.bin", std::string("\x89PNG\0\2\3", 7));
    write_file_text(root / ".cfg" / "x.txt", "colour = blue\n");
    write_file_text(root / "node_modules" / "roof" / "tiles.js", "export {};\n");
    return ScriptedResponse{202, {{"Content-Type", "application/json"}}, R"({"taskId":"t1","status":"queued"})"};
  });
  const auto page = run_->open_events();
  const Json opened = open_page_channel(*page, 7);
  ASSERT_EQ(opened.value("type", ""), "channel_opened") << opened;
  const Json tool = {{"type", "function"},
                     {"function", {{"name", "local_project"}, {"parameters", {{"type", "object"}}}}}};
  const Json answer = run_->call_ok(
      "desktop_zandel_turn",
      {{"conversationId", conversation},
       {"request", {{"requestId", "turn-review-1"},
                    {"messages", Json::array({{{"role", "user"}, {"content", "edit"}}})},
                    {"tools", Json::array({tool})},
                    {"stream", false},
                    {"usageContext", "chat"}}},
       {"events", "__CHANNEL__:" + std::to_string(opened["id"].get<std::uint64_t>())}});
  EXPECT_EQ(answer["content"], "Done");

  const auto changes = [&](std::optional<int> index) {
    Json args = {{"conversationId", conversation}, {"requestId", "turn-review-1"}};
    if (index) args["index"] = *index;
    return run_->call_ok("desktop_turn_changes", args);
  };
  EXPECT_EQ(changes(std::nullopt), Json::parse(R"({"records":4,"skipped":["node_modules/"],"incomplete":false})"));
  EXPECT_EQ(changes(0), Json::parse(R"({"path":".cfg/x.txt","before":"colour = red\n","after":"colour = blue\n"})"));
  const auto kept = [](const std::string& bytes) {
    return Json{{"size", bytes.size()}, {"sha256", core::to_hex_lower(core::sha256(core::byte_span(bytes)))}, {"kept", true}};
  };
  EXPECT_EQ(changes(1), Json({{"path", "logo.bin"},
                              {"before", kept(std::string("\x89PNG\0\1", 6))},
                              {"after", kept(std::string("\x89PNG\0\2\3", 7))}}));
  EXPECT_EQ(changes(2), Json::parse(R"({"path":"notes.txt","before":null,"after":"new"})"));
  EXPECT_EQ(changes(3), Json::parse(R"({"path":"plan.md","before":"# Plan\n","after":"# Plan\nroof\n"})"));
  EXPECT_EQ(changes(4), Json(nullptr));

  const auto reverted = run_->call(
      "desktop_harness_capability",
      {{"conversationId", conversation},
       {"request", {{"operation", "turn_change_revert_all"}, {"requestId", "turn-review-1"}}}});
  ASSERT_TRUE(reverted.ok) << reverted.error();
  EXPECT_EQ(read_file_text(root / "plan.md"), "# Plan\n");
  EXPECT_EQ(read_file_text(root / ".cfg" / "x.txt"), "colour = red\n");
  EXPECT_FALSE(std::filesystem::exists(root / "notes.txt"));
  EXPECT_EQ(reverted.value,
            Json({{"reverted", {".cfg/x.txt", "logo.bin", "notes.txt", "plan.md"}},
                  {"notReverted", {{{"path", "node_modules/"}, {"reason", harness_turns::kNotRecordedFolderText}}}},
                  {"incomplete", false}}));
  EXPECT_EQ(read_file_text(root / "logo.bin"), std::string("\x89PNG\0\1", 6));
}

// A deck is read in either of its forms (an object, or an array in field
// order) before its slides are counted, so the array form makes a file and
// a deck the reader refuses gets the reader's text, not the slide count's.
TEST_F(Program, AGeneratedDeckIsReadInEitherFormBeforeItsSlidesAreCounted) {
  const auto create = [&](const Json& deck) {
    return run_->call("chat_create_file", {{"request", {{"conversationId", "conv-1"}, {"fileName", "deck"},
                                                        {"format", "pptx"}, {"presentation", deck}}}});
  };
  const Json slides = Json::array({{{"title", "Roof"}}, {{"title", "Facade"}}});
  for (const Json& deck : {Json{{"title", "Study"}, {"slides", slides}},
                           Json::array({"Study", nullptr, nullptr, nullptr, nullptr, slides})}) {
    const auto made = create(deck);
    ASSERT_TRUE(made.ok) << deck << ": " << made.error();
    const std::string path = made.value["files"][0]["path"];
    EXPECT_TRUE(path.ends_with(".pptx")) << path;
    EXPECT_EQ(made.value["files"][0]["slideCount"], 2) << made.value;
  }
  const std::string count_text = "PPT 需要 1～40 个页面，请减少页数或拆分文件";
  const std::pair<Json, std::string> refusals[] = {
      {Json{{"title", "Study"}, {"slides", 3}}, "invalid type: integer `3`, expected a sequence"},
      {Json{{"title", "Study"}, {"slides", Json::array({{{"title", 5}}})}}, "invalid type: integer `5`, expected a string"},
      {Json::array({"Study", nullptr, nullptr, nullptr, nullptr, 3}), "invalid type: integer `3`, expected a sequence"},
  };
  for (const auto& [deck, reader_text] : refusals) EXPECT_EQ(create(deck).error(), reader_text) << deck;
  EXPECT_EQ(create(Json{{"title", "Study"}, {"slides", Json::array()}}).error(), count_text);
}

// The bucket settings' search names every place it looked at, and why it
// passed over what lay there: a link placed in the data folder is neither
// followed nor left unnamed, and a folder of that name is no file.
TEST_F(Program, TheBucketSettingsSearchNamesEveryPlaceAndWhyItWasPassedOver) {
  const auto settings = home_.home() / "elsewhere.json";
  write_file_text(settings,
                  R"({"account_id":"a","access_key_id":"k","secret_access_key":"s","bucket":"b","public_url":"p"})");
  std::filesystem::create_symlink(settings, home_.data() / "r2.local.json");
  std::filesystem::create_directories(home_.data() / "private" / "r2.local.json");
  const auto picture = home_.home() / "roof.png";
  write_file_text(picture, std::string("\x89PNG\r\n\x1a\n", 8));
  const auto answer = run_->call("create_r2_public_image_urls", {{"sources", {picture.string()}}});
  ASSERT_FALSE(answer.ok) << answer.value;
  const std::string text = answer.error();
  EXPECT_TRUE(text.starts_with("没有找到 r2.local.json。已检查：" + (home_.data() / "r2.local.json").string() +
                               "（是链接，不会跟随链接读取）；"))
      << text;
  EXPECT_NE(text.find((home_.data() / "private" / "r2.local.json").string() + "（是文件夹，不是文件）"),
            std::string::npos)
      << text;
  EXPECT_TRUE(std::filesystem::is_symlink(home_.data() / "r2.local.json"));
}

}  // namespace
}  // namespace velmora::test
