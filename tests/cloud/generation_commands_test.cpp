// The generation commands against the fake cloud: what is checked before
// anything is sent, what goes out, and what the front end gets back.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <map>

#include "cloud/generation_commands.hpp"
#include "cloud/lookups.hpp"
#include "cloud/session_store.hpp"
#include "cloud/web_search_request.hpp"
#include "core/clock.hpp"
#include "cloud_test_images.hpp"
#include "cloud/request.hpp"
#include "core/json/parse.hpp"
#include "support/fake_cloud.hpp"
#include "support/files.hpp"

namespace velmora::cloud {
namespace {

using core::Json;

// Each test gets a fresh fake cloud and an app that has the generation commands bound and is
// already signed in. Tests of the signed-out case therefore have to remove the stored session and
// make a second app.
class GenerationCommands : public ::testing::Test {
 protected:
  GenerationCommands() : app_(cloud_.make_app(test::registry_of({&bind_cloud_generation_commands}))) {
    cloud_.sign_in(app_->handle());
  }

  // The one request the fake received; fails the test otherwise.
  test::RecordedRequest only_request() const {
    // EXPECT_EQ records a failure but lets the test run on, so the return below hands out an empty
    // request rather than calling front() on an empty vector.
    const auto requests = cloud_.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? test::RecordedRequest{} : requests.front();
  }

  // The log holds one JSON document per line, in the order the commands finished, so tests can
  // compare records by index. Without lines the result is an empty vector.
  std::vector<Json> timing_records() const {
    std::vector<Json> records;
    std::istringstream lines(test::read_file_text(cloud_.app_data_dir() / "logs" / "canvas-image-timing.log"));
    for (std::string line; std::getline(lines, line);) records.push_back(Json::parse(line));
    return records;
  }

  // Must stay above app_: members are initialised in declaration order and app_ is made by this
  // object. Destruction runs the other way, so the fake outlives the app that talks to it.
  test::FakeCloud cloud_;
  std::unique_ptr<test::TestApp> app_;
};

// Builds a request that passes every check, so that a test names just the fields it wants
// different. The spaces around the default id are deliberate: they show that the id is checked
// without them but sent with them.
Json image_request(Json changes = Json::object()) {
  Json request = {{"clientRequestId", " req-0001 "}, {"model", "m"}, {"prompt", "a cat"}, {"inputImages", Json::array()},
                  {"aspectRatio", "1:1"}, {"outputFormat", "png"}, {"count", 1}};
  // Replaces whole top-level fields and adds new ones. A null in the changes is stored as null
  // rather than removing the field, which is how a test sends "quality": null.
  request.update(changes);
  return {{"request", request}};
}

// Credits are text, as the commands require, and maskApplied is absent. Tests with a mask rely on
// that absence to get a refusal.
const Json kImageAnswer = {{"images", {"https://cdn/x.png"}}, {"provider", "p"}, {"model", "m"}, {"chargedCredits", "3"}};

// Each row spoils the otherwise valid request and expects the exact refusal. Two rows show the
// order of the checks: "no/such.png" as mask without a base image reports the missing base, and
// the same path with a base image reports the unreadable file. The id " 1234567 " has nine
// characters but seven once trimmed, one too few.
TEST_F(GenerationCommands, ImageChecksRefuseBeforeAnythingIsSent) {
  const std::string mask = test::data_url("image/png", test::tiny_png());
  const struct {
    Json changes;
    std::string error;
  } cases[] = {
      {{{"count", 5}}, "invalid_request: 生图数量或参考图数量无效"},
      {{{"count", 0}}, "invalid_request: 生图数量或参考图数量无效"},
      {{{"inputImages", Json(std::vector<std::string>(33, "https://h/x.png"))}},
       "invalid_request: 生图数量或参考图数量无效"},
      {{{"clientRequestId", " 1234567 "}}, "invalid_request: 生图请求 ID 无效"},
      {{{"model", "  "}}, "invalid_request: 生图模型为空"},
      {{{"model", std::string(201, 'm')}}, "invalid_request: 生图模型名称过长"},
      {{{"prompt", " \t "}}, "invalid_request: 生图提示词为空"},
      {{{"prompt", std::string(50001, 'p')}}, "invalid_request: 生图提示词过长（UTF-8 50001 / 50000 字节）"},
      {{{"maskImage", "no/such.png"}}, "invalid_request: Mask 编辑必须同时提供基础图片"},
      {{{"inputImages", {"https://h/x.png"}}, {"maskImage", "no/such.png"}},
       "invalid_request: reference image 1 is not a readable local image, HTTP URL, or data URL"},
      // A PNG mask whose Base64 lost its last character is the mask's fault.
      {{{"inputImages", {"https://h/x.png"}}, {"maskImage", " " + mask.substr(0, mask.size() - 1)}},
       "invalid_request: Mask PNG Base64 无效"},
      {{{"inputImages", {"https://h/x.png"}}, {"maskImage", test::data_url("image/png", test::tiny_jpeg())}},
       "invalid_request: Mask PNG 图片损坏"},
  };
  // The cases run against one app, and no reply is scripted, because none of these calls should
  // get as far as the network.
  for (const auto& [changes, error] : cases) EXPECT_EQ(app_->call_error("generate_cloud_images", image_request(changes)), error);
  // A count of 300 fails while the arguments are being decoded, so it gets "invalid args". The
  // counts 0 and 5 decode well and are refused by the command's own range check with its own text.
  EXPECT_TRUE(app_->call("generate_cloud_images", image_request({{"count", 300}})).error().starts_with("invalid args"));
  // The fixture's sign-in is not counted as a request either, so zero holds for the whole test.
  EXPECT_EQ(cloud_.request_count(), 0u);
  EXPECT_TRUE(timing_records().empty()) << "a refused request writes no timing record";
}

// An empty text and a null are treated differently: negativePrompt "" goes out as an empty string,
// while quality null is left out of the body.
TEST_F(GenerationCommands, ImageGenerationSendsTheBodyAndRecordsItsTiming) {
  cloud_.reply_json("POST", "/v1/ai/images/generations", 200, kImageAnswer);
  const Json answer = app_->call_ok("generate_cloud_images", image_request({{"negativePrompt", ""}, {"quality", nullptr}}));
  // Comparing the dump pins the order of the fields as well as their values. maskApplied appears
  // as null although the service did not send it, so the front end finds the field in either case.
  EXPECT_EQ(answer.dump(), R"({"images":["https://cdn/x.png"],"provider":"p","model":"m","chargedCredits":"3","maskApplied":null})");
  // The id goes out with its surrounding spaces; trimming serves the length check and does not
  // change what is sent.
  EXPECT_EQ(only_request().body,
            R"({"aspectRatio":"1:1","clientRequestId":" req-0001 ","count":1,"inputImages":[],"model":"m",)"
            R"("negativePrompt":"","outputFormat":"png","prompt":"a cat"})");
  const auto records = timing_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["label"], "cloudImageCommand");
  EXPECT_EQ(records[0]["value"]["clientRequestId"], " req-0001 ");
  EXPECT_EQ(records[0]["value"]["succeeded"], true);
  // The duration depends on the run, so the test checks its type and not its value.
  EXPECT_TRUE(records[0]["value"]["totalMs"].is_number_integer());
  EXPECT_TRUE(records[0]["at"].get<std::string>().ends_with("+00:00"));
}

// A 200 answer is not enough when a mask was sent. If the service does not confirm the mask, the
// picture may be an ordinary generation that ignored it, so the command refuses the result instead
// of passing it on.
TEST_F(GenerationCommands, AnUnconfirmedMaskIsRefusedAndTheFailureIsTimed) {
  cloud_.reply_json("POST", "/v1/ai/images/generations", 200, kImageAnswer);
  const std::string mask = test::data_url("image/png", test::tiny_png());
  EXPECT_EQ(app_->call_error("generate_cloud_images",
                             image_request({{"inputImages", {"https://h/base.png"}}, {"maskImage", mask}})),
            "mask_unsupported: 云端服务未确认 Mask 已应用；该结果已拒绝，未按普通生图回退");
  // The mask must really have gone out, or the refusal above would prove nothing about the answer.
  // The data URL is sent unchanged.
  EXPECT_NE(only_request().body.find(R"("maskImage":")" + mask + "\""), std::string::npos);
  // The same answer with the confirmation added, so maskApplied is the one difference between the
  // refused and the accepted call.
  Json confirmed = kImageAnswer;
  confirmed["maskApplied"] = true;
  // A new reply for the same method and path takes the place of the earlier one for the calls that
  // follow.
  cloud_.reply_json("POST", "/v1/ai/images/generations", 200, confirmed);
  EXPECT_EQ(app_->call_ok("generate_cloud_images",
                          image_request({{"inputImages", {"https://h/base.png"}}, {"maskImage", mask}}))["maskApplied"],
            true);
  // The refused result is timed too, because its request had been sent. That differs from the
  // checks made before sending, which leave no record.
  const auto records = timing_records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["value"]["succeeded"], false);
  EXPECT_EQ(records[1]["value"]["succeeded"], true);
}

// Credit amounts travel as strings in both directions. A bare 3 in an answer makes the whole
// answer invalid, even if everything else is well formed, and a bare 5 as expectedCredits is
// refused while the arguments are decoded.
TEST_F(GenerationCommands, CreditAmountsAsNumbersAreInvalidAnswers) {
  Json numeric = kImageAnswer;
  numeric["chargedCredits"] = 3;
  cloud_.reply_json("POST", "/v1/ai/images/generations", 200, numeric);
  EXPECT_EQ(app_->call_error("generate_cloud_images", image_request()), "cloud_invalid_response: 额度服务器返回格式无效");
  cloud_.reply_json("POST", "/v1/ai/videos", 200,
                    {{"results", Json::array()}, {"provider", "p"}, {"model", "m"}, {"chargedCredits", 3}});
  EXPECT_EQ(app_->call_error("generate_cloud_videos",
                             {{"request", {{"clientRequestId", "vid-0001"}, {"model", "m"}, {"prompt", "p"},
                                           {"inputImages", Json::array()}, {"count", 1}}}}),
            "cloud_invalid_response: 额度服务器返回格式无效");
  EXPECT_TRUE(app_->call("submit_cloud_canvas_layer",
                         {{"request", {{"clientRequestId", "c"}, {"operation", "o"}, {"image", "i"}, {"prompt", "p"},
                                       {"expectedCredits", 5}}}})
                  .error()
                  .starts_with("invalid args"));
  // The image and the video request make two; the canvas layer was refused before sending.
  EXPECT_EQ(cloud_.request_count(), 2u);
}

// A server that closes a kept-alive connection after reading the request
// that came on it: the transport must not send a submission again on its
// own (a second paid generation); each id reaches the service once.
TEST(SubmissionsOnAClosedKeptAliveConnection, ReachTheServiceOnce) {
  // Keep-alive has to be on, or no second request could arrive on a connection already used and
  // the test would pass without trying anything.
  test::FakeCloud cloud(test::HttpServerOptions{.tls = false, .keep_alive = true});
  auto app = cloud.make_app(test::registry_of({&bind_cloud_generation_commands}));
  cloud.sign_in(app->handle());
  // Wraps a fixed JSON answer in the handler that drops reused connections. The answer is captured
  // by value, because the handler runs long after this lambda has returned.
  const auto answering = [](Json answer) {
    return test::dropped_on_reused_connection([answer](const test::RecordedRequest&) {
      return test::ScriptedResponse{.status = 200, .headers = {{"Content-Type", "application/json"}},
                                    .body = answer.dump(), .delay = {}, .fault = {}};
    });
  };
  cloud.reply("POST", "/v1/ai/images/generations", answering(kImageAnswer));
  cloud.reply("POST", "/v1/ai/music/generations", answering({{"status", "queued"}}));
  cloud.reply("POST", "/v1/ai/videos",
              answering({{"results", Json::array()}, {"provider", "p"}, {"model", "m"}, {"chargedCredits", "9"}}));
  // The request is a function of the id because the commands take different fields; the loop below
  // needs to vary nothing but the id.
  const struct {
    std::string_view command;
    std::function<Json(std::string)> request;
  } cases[] = {
      {"generate_cloud_images", [](std::string id) { return image_request({{"clientRequestId", id}}); }},
      {"generate_cloud_music",
       [](std::string id) { return Json{{"request", {{"clientRequestId", id}, {"model", "m"}, {"prompt", "p"}}}}; }},
      {"generate_cloud_videos",
       [](std::string id) {
         return Json{{"request", {{"clientRequestId", id}, {"model", "m"}, {"prompt", "p"},
                                  {"inputImages", Json::array()}, {"count", 1}}}};
       }},
  };
  for (const auto& c : cases) {
    // The first opens a connection that stays alive; the second comes on it.
    for (const std::string id : {"first-0001", "second-0002"}) {
      // Both calls have to succeed, so a dropped submission reported as an error fails here, while
      // one sent twice shows up in the counts below. Putting the command name into the id keeps
      // the ids of the three commands apart.
      app->call_ok(std::string(c.command), c.request(std::string(c.command) + "-" + id));
    }
  }
  std::map<std::string, int> posts;
  for (const auto& request : cloud.requests()) ++posts[Json::parse(request.body).at("clientRequestId").get<std::string>()];
  // Three commands with two ids each give six. The loop after this sees the ids that arrived and
  // nothing else, so this line is what catches a missing one.
  EXPECT_EQ(posts.size(), 6u);
  for (const auto& [id, count] : posts) EXPECT_EQ(count, 1) << id;
}

// The results are handed on as they are, whatever their shape: here an object and the number 7.
// The rest of the answer is read field by field, which is why a requestId the service left out
// comes back as null.
TEST_F(GenerationCommands, VideoChecksComeBeforeTheSessionAndTheAnswerPassesThrough) {
  const Json video = {{"clientRequestId", "vid-0001"}, {"model", "m"}, {"prompt", "p"}, {"inputImages", Json::array()},
                      {"inputVideos", Json::array()}, {"aspectRatio", ""}, {"duration", 5}, {"count", 2}};
  cloud_.reply_json("POST", "/v1/ai/videos", 200,
                    {{"results", {{{"any", "shape"}}, 7}}, {"provider", "p"}, {"model", "m"}, {"chargedCredits", "9"}});
  EXPECT_EQ(app_->call_ok("generate_cloud_videos", {{"request", video}}).dump(),
            R"({"results":[{"any":"shape"},7],"provider":"p","model":"m","chargedCredits":"9","requestId":null})");
  // The empty inputVideos list is left out while the empty inputImages list is sent, and the empty
  // aspectRatio stays. The duration is a floating-point number, so 5 goes out as 5.0.
  EXPECT_EQ(only_request().body,
            R"({"aspectRatio":"","clientRequestId":"vid-0001","count":2,"duration":5.0,"inputImages":[],"model":"m","prompt":"p"})");

  // A run with nobody signed in (a stored sign-in would serve a new run too).
  std::filesystem::remove(storage::secret_file_path(cloud_.app_data_dir(), storage::SecretFile::cloud_session));
  auto signed_out = cloud_.make_app(test::registry_of({&bind_cloud_generation_commands}));
  Json too_many = video;
  too_many["count"] = 17;
  // Nobody is signed in, yet the error is about the count of 17, which proves that the checks run
  // first. The same request with its valid count of 2 then gets as far as the session and asks for
  // a login.
  EXPECT_EQ(signed_out->call_error("generate_cloud_videos", {{"request", too_many}}),
            "invalid_request: 视频数量或参考素材数量无效");
  EXPECT_EQ(signed_out->call_error("generate_cloud_videos", {{"request", video}}), kLoginRequiredText);
  EXPECT_EQ(cloud_.request_count(), 1u);
}

// An id becomes a single path segment: it is trimmed, and its colon turns into %3A.
TEST_F(GenerationCommands, LookupsPutTheIdIntoThePathAsOneSegment) {
  cloud_.reply_json("GET", "/v1/ai/images/generations/by-request/abc%3A1234", 200, {{"status", "done"}});
  const Json lookup = app_->call_ok("get_cloud_image_generation_by_request", {{"clientRequestId", " abc:1234 "}});
  EXPECT_EQ(lookup["status"], "done");
  // The answer had a status and no images; the look-up fills in an empty list, so the front end
  // can iterate without a test for null.
  EXPECT_EQ(lookup["images"], Json::array());
  const auto request = only_request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/v1/ai/images/generations/by-request/abc%3A1234");
  // The bearer token comes from the session and the client version from the app's package, so
  // these headers hold for a look-up without the command passing them.
  EXPECT_EQ(*request.header("authorization"), "Bearer " + std::string(test::kFakeCloudToken));
  EXPECT_EQ(*request.header("x-wallet-protocol"), "1");
  EXPECT_EQ(*request.header("x-client-version"), app_->handle().context().package.version.to_string());

  // Eight dots are long enough for the image rule, so length alone would let them through. The key
  // is listed with each command because the canvas layer calls its id requestId; under a wrong key
  // the error would be about the arguments instead.
  for (const auto& [command, key] : {std::pair{"get_cloud_video_by_request", "clientRequestId"},
                                     std::pair{"get_cloud_music_generation_by_request", "clientRequestId"},
                                     std::pair{"get_cloud_canvas_layer", "requestId"},
                                     std::pair{"get_cloud_image_generation_by_request", "clientRequestId"},
                                     std::pair{"recover_cloud_image_generation", "clientRequestId"}}) {
    EXPECT_TRUE(app_->call_error(command, {{key, "........"}}).starts_with("invalid_request: ")) << command;
  }
  EXPECT_TRUE(app_->call_error("get_cloud_video_status", {{"taskId", ".."}}).starts_with("invalid_request: "));
  EXPECT_EQ(cloud_.request_count(), 1u) << "ids of dots never reach a path";
}

// Recovery answers are checked like look-ups: an empty object is refused despite its status 200,
// whereas {"status":"done"} was enough for the look-up above.
TEST_F(GenerationCommands, RecoveryPostsAnEmptyObjectAndReadsTheLookup) {
  cloud_.reply_json("POST", "/v1/ai/images/generations/by-request/req%3A0001/recover", 200, Json::object());
  EXPECT_EQ(app_->call_error("recover_cloud_image_generation", {{"clientRequestId", "req:0001"}}),
            "cloud_invalid_response: 额度服务器返回格式无效");
  // The POST carries an empty JSON object, not an empty body.
  EXPECT_EQ(only_request().body, "{}");
}

// The status query has error texts of its own and does not summarise unreadable bodies. A body of
// "oops" with status 500 gives a fixed text without the word or the HTTP number.
TEST_F(GenerationCommands, VideoStatusReadsItsOwnAnswer) {
  cloud_.reply_json("GET", "/v1/ai/videos/task-1", 429, {{"error", "rate_limit_exceeded"}, {"message", "slow"}},
                    {{"Retry-After", "30"}});
  // The wait is appended to the error text in milliseconds, so a Retry-After of 30 becomes
  // retry_after_ms=30000.
  EXPECT_EQ(app_->call_error("get_cloud_video_status", {{"taskId", " task-1 "}, {"clientRequestId", "a b"}}),
            "rate_limit_exceeded: 请求过于频繁，请稍后再试 retry_after_ms=30000");
  // The optional id goes into the query, where a space is written as "+"; in a path segment it
  // would be %20. The task id is trimmed first.
  EXPECT_EQ(only_request().target, "/v1/ai/videos/task-1?clientRequestId=a+b");
  cloud_.reply("GET", "/v1/ai/videos/task-1", test::ScriptedResponse{.status = 200, .headers = {}, .body = "ok"});
  // A null clientRequestId is accepted like a missing one. The answer "ok" is not JSON, so it is
  // refused in spite of its status 200.
  EXPECT_EQ(app_->call_error("get_cloud_video_status", {{"taskId", "task-1"}, {"clientRequestId", nullptr}}),
            "cloud_invalid_response: 视频状态格式无效");
  cloud_.reply("GET", "/v1/ai/videos/task-1", test::ScriptedResponse{.status = 500, .headers = {}, .body = "oops"});
  EXPECT_EQ(app_->call_error("get_cloud_video_status", {{"taskId", "task-1"}}), "cloud_request_failed: 视频状态查询失败");
  cloud_.reply_json("GET", "/v1/ai/videos/task-1", 200, Json::array());
  // The shape of a successful status is left to the caller: an array passes as readily as an
  // object would.
  EXPECT_EQ(app_->call_ok("get_cloud_video_status", {{"taskId", "task-1"}}), Json::array());
}

TEST_F(GenerationCommands, MusicSendsItsThreeTextsAndReportsAnUnsentSubmission) {
  cloud_.reply_json("POST", "/v1/ai/music/generations", 200, Json(42));
  // The request may also come as an array, read by position as id, model and prompt. Empty model
  // and prompt texts are not refused; they go out as empty strings.
  EXPECT_EQ(app_->call_ok("generate_cloud_music",
                          {{"request", Json::array({"music-1", "", ""})}}),
            Json(42));
  EXPECT_EQ(only_request().body, R"({"clientRequestId":"music-1","model":"","prompt":""})");
  // A run with nobody signed in (a stored sign-in would serve a new run too).
  std::filesystem::remove(storage::secret_file_path(cloud_.app_data_dir(), storage::SecretFile::cloud_session));
  auto signed_out = cloud_.make_app(test::registry_of({&bind_cloud_generation_commands}));
  // Having no session is reported as a submission that was not sent, with the session's code in
  // brackets. The front end can therefore offer a retry without risking a second paid generation.
  EXPECT_EQ(signed_out->call_error("generate_cloud_music",
                                   {{"request", {{"clientRequestId", "m"}, {"model", "x"}, {"prompt", "y"}}}}),
            "music_not_submitted: 音乐请求尚未发送（cloud_account_required），请检查网络或账号状态后重试");
}

// A null from the service, even with spaces around it, is a valid answer and reaches the front end
// as null rather than as an error.
TEST_F(GenerationCommands, CanvasLayersPassTheServiceAnswerThrough) {
  cloud_.reply("POST", "/v1/ai/canvas-layers", test::ScriptedResponse{.status = 200, .headers = {}, .body = " null "});
  EXPECT_EQ(app_->call_ok("submit_cloud_canvas_layer",
                          {{"request", {{"clientRequestId", "c-1"}, {"operation", "o"}, {"image", "i"}, {"prompt", ""},
                                        {"expectedCredits", "5"}, {"selection", {{"kind", "point"}, {"x", 1}, {"y", 2}}}}}}),
            Json());
  // The selection is rebuilt from typed fields, which is why the whole numbers 1 and 2 go out as
  // 1.0 and 2.0, while the credits keep their text form.
  EXPECT_EQ(only_request().body,
            R"({"clientRequestId":"c-1","expectedCredits":"5","image":"i","operation":"o","prompt":"",)"
            R"("selection":{"kind":"point","x":1.0,"y":2.0}})");
  cloud_.reply_json("GET", "/v1/ai/catalog", 200, {{"canvasLayers", {{{"id", "cutout"}}}}});
  // Just the canvasLayers part of the catalog is returned. A catalog that is no object, as in the
  // next reply, gives null instead of an error.
  EXPECT_EQ(app_->call_ok("cloud_canvas_layer_catalog"), Json::parse(R"([{"id":"cutout"}])"));
  cloud_.reply_json("GET", "/v1/ai/catalog", 200, Json::array());
  EXPECT_EQ(app_->call_ok("cloud_canvas_layer_catalog"), Json());
}

// Names are trimmed, blanks and duplicates dropped and the rest sorted: " b ", "a", "", "b", "  "
// becomes "a", "b". The duplicate shows up only after trimming, so trimming has to come first.
TEST_F(GenerationCommands, ModelCatalogIsTidiedAndErrorsUseItsOwnMessage) {
  cloud_.reply_json("GET", "/v1/ai/images/models", 200, {{"provider", "p"}, {"models", {" b ", "a", "", "b", "  "}}});
  EXPECT_EQ(app_->call_ok("get_cloud_image_models", {{"provider", nullptr}})["models"], Json({"a", "b"}));
  EXPECT_TRUE(app_->call("get_cloud_image_models", {{"provider", 3}}).error().starts_with("invalid args"));
  // The body is valid JSON but names no error and no message, so the command falls back on its own
  // text.
  cloud_.reply("GET", "/v1/ai/images/models", test::ScriptedResponse{.status = 500, .headers = {}, .body = "{}"});
  EXPECT_EQ(app_->call_error("get_cloud_image_models"), "cloud_request_failed: 读取生图模型失败");
  cloud_.reply_json("GET", "/v1/ai/images/models", 403, {{"error", "forbidden"}, {"message", ""}});
  // An empty message from the service counts as given and is kept; the command's own text does not
  // replace it.
  EXPECT_EQ(app_->call_error("get_cloud_image_models"), "forbidden: ");
  cloud_.reply_json("GET", "/v1/ai/images/models", 200, {{"models", Json::array()}});
  EXPECT_EQ(app_->call_error("get_cloud_image_models"), "cloud_invalid_response: 生图模型列表格式无效");
}

TEST_F(GenerationCommands, ResultLinksPointAtTheConfiguredBase) {
  // The link is built from the last part of the path, abc.png, on the configured base. The
  // original host and query are dropped, and the surrounding spaces with them.
  EXPECT_EQ(app_->call_ok("resolve_ai_image_result_url", {{"url", " https://cdn.example/generated-images/abc.png?x=1 "}}),
            cloud_.base() + "/v1/ai/image-results/abc.png?redirect=0");
  EXPECT_EQ(cloud_.request_count(), 0u);
}

// The second of two look-ups made together cannot start before the app's
// clock has moved the spacing on: the clock moves only while it waits.
TEST(ImageLookupPacing, LookupsStartTheSpacingApartOnTheAppClock) {
  test::FakeCloud cloud;
  auto clock = std::make_shared<core::ManualClock>(1'000'000);
  auto app = cloud.make_app(test::registry_of({&bind_cloud_generation_commands}),
                            {.environment = {}, .stored_proxy = "", .clock = clock, .ca_file = {}});
  cloud.sign_in(app->handle());
  cloud.reply_json("GET", "/v1/ai/images/generations/by-request/req-0001", 200, {{"status", "done"}});
  const Json id = {{"clientRequestId", "req-0001"}};
  app->call_ok("get_cloud_image_generation_by_request", id);
  // Nothing advances the manual clock until the loop below, so this is also the time at which the
  // first look-up started.
  const auto first_done = clock->now_monotonic();
  // The second look-up waits on the clock, so it needs a thread of its own; called here directly,
  // it would block the thread that has to move the clock.
  auto second = std::async(std::launch::async, [&] { return app->call("get_cloud_image_generation_by_request", id); });
  // Every round waits up to one real millisecond and moves the app's clock by five, so the spacing
  // passes without the test sleeping through it. The clock may overshoot, hence the comparison
  // with at least the spacing below.
  while (second.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    clock->advance(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(second.get().ok);
  EXPECT_GE(clock->now_monotonic() - first_done, kImageLookupSpacing);
  EXPECT_EQ(cloud.request_count(), 2u);
}

// These functions are called directly rather than as commands, and the token is an argument, so no
// sign-in is needed.
TEST(WalletWebSearch, SendsAFreshIdAndReadsTheHits) {
  test::FakeCloud cloud;
  auto app = cloud.make_app(test::registry_of({&bind_cloud_generation_commands}));
  cloud.reply_json("POST", "/v1/web/search", 200,
                   Json::parse(R"({"rankedByModel":true,"results":[{"url":"u","title":"t","snippet":"s"}]})"));
  const Json body = wallet_search_body(app->handle(), "query", std::nullopt);
  const auto hits = post_wallet_web_search(app->handle(), kWebSearchPath, "tok", body, kWebSearchLimit);
  // Stops here on an error and prints its text; the lines below dereference the result.
  ASSERT_TRUE(hits) << hits.error();
  EXPECT_TRUE(hits->ranked_by_model);
  ASSERT_EQ(hits->results.size(), 1u);
  const Json sent = Json::parse(cloud.requests().at(0).body);
  EXPECT_EQ(sent["limit"], 16);
  // Without a domain the key is left out altogether rather than sent as null.
  EXPECT_FALSE(sent.contains("sourceDomain"));
  const std::string id = sent["clientRequestId"].get<std::string>();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The id is made anew for each body, so sending the same body again keeps its id, while building
  // a new one gives a separate request.
  EXPECT_NE(wallet_search_body(app->handle(), "query", "example.com")["clientRequestId"], id);
  EXPECT_EQ(wallet_search_body(app->handle(), "query", "example.com")["sourceDomain"], "example.com");

  // This answer has a results list but no rankedByModel. It is reported as invalid and not as a
  // search without hits.
  cloud.reply_json("POST", "/v1/web/search", 200, Json::parse(R"({"results":[]})"));
  EXPECT_EQ(post_wallet_web_search(app->handle(), kWebSearchPath, "tok", body, kWebSearchLimit).error(),
            invalid_cloud_answer_text());
}

}  // namespace
}  // namespace velmora::cloud
