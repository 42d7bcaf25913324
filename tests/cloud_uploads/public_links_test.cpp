// Public links on the temporary hosts and through the cloud's own shares.
#include <gtest/gtest.h>

#include <map>

#include "cloud/cloud_test_images.hpp"
#include "cloud/session_store.hpp"
#include "cloud_uploads/cloud_shares.hpp"
#include "cloud_uploads/reference_media.hpp"
#include "cloud_uploads/temporary_hosts.hpp"
#include "cloud_uploads/upload_settings.hpp"
#include "core/base64.hpp"
#include "support/files.hpp"
#include "upload_test_app.hpp"
#include "upload_test_files.hpp"

namespace velmora::cloud_uploads {
namespace {

using core::Json;

// The file name of the multipart part named `part` in a recorded form body.
std::string part_file_name(const std::string& body, std::string_view part) {
  // The marker ends just after the opening quote of the file name, so the name runs from there to
  // the next quote. A part without a file name directly after its name does not match and yields
  // an empty string.
  const std::string marker = "name=\"" + std::string(part) + "\"; filename=\"";
  const auto at = body.find(marker);
  if (at == std::string::npos) return {};
  const auto start = at + marker.size();
  return body.substr(start, body.find('"', start) - start);
}

// Matches a part whose name is followed at once by the blank line, meaning one with no file name
// and no further headers. The value is read up to the next line break, so it suits single-line
// fields; a missing part yields an empty string.
std::string text_part(const std::string& body, std::string_view part) {
  const std::string marker = "name=\"" + std::string(part) + "\"\r\n\r\n";
  const auto at = body.find(marker);
  if (at == std::string::npos) return {};
  const auto start = at + marker.size();
  return body.substr(start, body.find("\r\n", start) - start);
}

// On the named host the link is raised to https and gets one "/dl/" prefix: a doubled slash is
// folded, an existing "/dl/" is not repeated, and surrounding blanks and quotes are removed.
// Another host or a scheme other than http and https leaves the link unchanged.
TEST(TmpfilesLink, PageLinksBecomeDownloadLinks) {
  const struct {
    std::string_view value;
    std::string_view link;
  } cases[] = {
      {"https://tmp.example/123/a.png", "https://tmp.example/dl/123/a.png"},
      {"http://tmp.example//123/a.png", "https://tmp.example/dl/123/a.png"},
      {" \"https://tmp.example/dl/123/a.png\" ", "https://tmp.example/dl/123/a.png"},
      {"https://other.example/123/a.png", "https://other.example/123/a.png"},
      {"ftp://tmp.example/1", "ftp://tmp.example/1"},
  };
  for (const auto& c : cases) EXPECT_EQ(tmpfiles_download_link(c.value, "tmp.example"), c.link) << c.value;
}

// The value is trimmed and then matched exactly, including case: " 24h\t" passes as "24h", while
// "1H", "48h", an empty string and no value at all fall back to "1h".
TEST(LitterboxTime, OnlyTheLongerPeriodsPassAsTheyAre) {
  const struct {
    std::optional<std::string> time;
    std::string_view sent;
  } cases[] = {{std::nullopt, "1h"}, {" 24h\t", "24h"}, {"12h", "12h"}, {"72h", "72h"},
               {"48h", "1h"},        {"1H", "1h"},      {"", "1h"}};
  for (const auto& c : cases) EXPECT_EQ(litterbox_time_value(c.time), c.sent);
}

// Both services are pointed at the same loopback server through their environment variables, so
// the tests tell them apart by the path they route.
class TemporaryHosts : public ::testing::Test {
 protected:
  TemporaryHosts()
      : env_(test::FakeCloudAppOptions{
            .environment = {{std::string(kTmpfilesOriginVariable), host_.origin()},
                            {std::string(kLitterboxOriginVariable), host_.origin()}},
            .stored_proxy = "", .clock = nullptr, .ca_file = std::nullopt}) {}

  // Can be called again within a test to replace the answer for the next upload.
  void answer_tmpfiles(test::ScriptedResponse response) { host_.route("POST", "/api/v1/upload", response); }

  // Must stay declared before env_: members are built in declaration order, and the constructor
  // reads host_.origin() while it builds env_.
  test::LoopbackHttpServer host_;
  test::UploadTestApp env_;
  const std::string png_ = test::data_url("image/png", test::tiny_png());
};

TEST_F(TemporaryHosts, TmpfilesTakesTheFirstThirteenUnderOneTag) {
  answer_tmpfiles({200, {}, R"({"status":"success","data":{"url":"http://127.0.0.1/77/x.png"}})", {}, {}});
  // Fourteen sources go in, one more than a call takes; the extra one is dropped without an error.
  const auto answer = env_.call("create_tmpfiles_public_image_urls", {{"sources", std::vector<std::string>(14, png_)}});
  ASSERT_TRUE(answer.ok) << answer.error();
  const std::string share_id = answer.value.at("shareId").get<std::string>();
  ASSERT_TRUE(share_id.starts_with("tmpfiles_"));
  // The nine characters of "tmpfiles_" are skipped, leaving the tag that also starts each uploaded
  // file name.
  const std::string tag = share_id.substr(9);
  EXPECT_EQ(tag.size(), 5u);
  // The host answers with a plain http page link that lacks its port, and the caller still gets
  // the https download form.
  EXPECT_EQ(answer.value.at("urls"), Json(std::vector<std::string>(13, "https://127.0.0.1/dl/77/x.png")));
  const auto requests = host_.requests();
  ASSERT_EQ(requests.size(), 13u);
  // The letter after the tag follows the position of the source: index 0 gives "a" and index 12
  // gives "m", which keeps the names within one share distinct.
  EXPECT_EQ(part_file_name(requests[0].body, "file"), tag + "a.png");
  EXPECT_EQ(part_file_name(requests[12].body, "file"), tag + "m.png");
  EXPECT_NE(requests[0].body.find("Content-Type: image/png\r\n"), std::string::npos);
  EXPECT_TRUE(requests[0].header("content-type")->starts_with("multipart/form-data; boundary="));
}

// The link may stand at the top level or under "data", and has to be an http or https string. An
// answer that parses but holds no such string is quoted whole in the error, while a link with
// another scheme is quoted alone. An empty expected error stands for a call that succeeds.
TEST_F(TemporaryHosts, TmpfilesAnswersWithoutAUsableLinkFail) {
  const struct {
    test::ScriptedResponse response;
    std::string error;
  } cases[] = {
      {{200, {}, R"({"url":"https://127.0.0.1/5/y.png"})", {}, {}}, ""},
      {{200, {}, R"({"data":{"url":5}})", {}, {}}, R"(Tmpfiles 没有返回公网 URL：{"data":{"url":5}})"},
      {{200, {}, R"(["x"])", {}, {}}, R"(Tmpfiles 没有返回公网 URL：["x"])"},
      {{200, {}, R"({"url":"ftp://127.0.0.1/1"})", {}, {}}, "Tmpfiles 返回的 URL 无效：ftp://127.0.0.1/1"},
      {{500, {}, "oops", {}, {}}, "Tmpfiles 上传失败，HTTP 500 Internal Server Error：oops"},
      {{599, {}, "odd", {}, {}}, "Tmpfiles 上传失败，HTTP 599 <unknown status code>：odd"},
  };
  for (const auto& c : cases) {
    answer_tmpfiles(c.response);
    const auto answer = env_.call("create_tmpfiles_public_image_urls", {{"sources", {png_}}});
    EXPECT_EQ(answer.error(), c.error) << c.response.body;
  }
  answer_tmpfiles({200, {}, "not json", {}, {}});
  const std::string error = env_.call("create_tmpfiles_public_image_urls", {{"sources", {png_}}}).error();
  // The parser's own message sits between the prefix and the quoted body, so just the two ends are
  // compared.
  EXPECT_TRUE(error.starts_with("解析 Tmpfiles 响应失败：")) << error;
  EXPECT_TRUE(error.ends_with("：not json")) << error;
}

TEST_F(TemporaryHosts, TheFirstFailingSourceEndsTheCallAndAnEmptyListSendsNothing) {
  answer_tmpfiles({200, {}, R"({"data":{"url":"https://127.0.0.1/1/a.png"}})", {}, {}});
  EXPECT_EQ(env_.call("create_tmpfiles_public_image_urls", {{"sources", Json::array()}}).error(),
            "没有需要上传到 Tmpfiles 的本地参考图");
  EXPECT_EQ(env_.call("create_litterbox_public_image_urls", {{"sources", Json::array()}}).error(),
            "没有需要上传到 Litterbox 的本地参考图");
  // Both commands turn down an empty list before they contact the host.
  EXPECT_EQ(host_.request_count(), 0u);
  test::TempDir dir;
  const std::string missing = (dir / "missing.png").string();
  // The unreadable file is third. The two images ahead of it have already been uploaded when it is
  // reached, and the two behind it are never sent, hence the count of 2 below.
  EXPECT_EQ(env_.call("create_tmpfiles_public_image_urls", {{"sources", {png_, png_, missing, png_, png_}}}).error(),
            kNotLocalReferenceText);
  EXPECT_EQ(host_.request_count(), 2u);
}

TEST_F(TemporaryHosts, LitterboxSendsItsFormAndTakesTheBodyAsTheLink) {
  // The link comes back as plain text; the blanks, quotes and newline around it have to be
  // stripped before it is returned.
  host_.route("POST", "/resources/internals/api.php", {200, {}, " \"https://files.example/abc.png\"\n", {}, {}});
  const auto answer =
      env_.call("create_litterbox_public_image_urls", {{"sources", {png_, png_}}, {"time", " 24h "}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_TRUE(answer.value.at("shareId").get<std::string>().starts_with("litterbox_"));
  EXPECT_EQ(answer.value.at("urls").size(), 2u);
  EXPECT_EQ(answer.value.at("urls").at(0), "https://files.example/abc.png");
  const auto request = host_.requests().at(0);
  EXPECT_EQ(text_part(request.body, "reqtype"), "fileupload");
  EXPECT_EQ(text_part(request.body, "time"), "24h");
  // Checks the order of the form as well: the time field has to precede the file part.
  EXPECT_LT(request.body.find("name=\"time\""), request.body.find("name=\"fileToUpload\""));

  // An explicit null counts as no value, so the shortest period is sent.
  env_.call("create_litterbox_public_image_urls", {{"sources", {png_}}, {"time", nullptr}});
  EXPECT_EQ(text_part(host_.requests().back().body, "time"), "1h");
  // A 200 status does not make the upload a success: a body that is not a link is reported as an
  // error with its text.
  host_.route("POST", "/resources/internals/api.php", {200, {}, "Error: file too big", {}, {}});
  EXPECT_EQ(env_.call("create_litterbox_public_image_urls", {{"sources", {png_}}}).error(),
            "Litterbox 没有返回公网 URL：Error: file too big");
}

class CloudShares : public ::testing::Test {
 protected:
  test::UploadTestApp env_;
  const std::string png_ = test::data_url("image/png", test::tiny_png());
};

// In contrast to the temporary hosts, which get one request per image, the images go as one JSON
// list, again cut from fourteen to thirteen.
TEST_F(CloudShares, ThirteenImagesTravelInOneBodyAndTheAnswerPassesThrough) {
  env_.cloud.sign_in(env_.app->handle());
  env_.cloud.reply_json("POST", "/v1/ai/reference-images", 200,
                        {{"urls", {"https://o/1"}}, {"shareId", "share-1"}, {"more", true}});
  const auto answer = env_.call("create_oss_public_image_urls", {{"sources", std::vector<std::string>(14, png_)}});
  ASSERT_TRUE(answer.ok) << answer.error();
  // Exact equality shows that fields the command does not know, here "more", are left out of its
  // answer.
  EXPECT_EQ(answer.value, Json({{"shareId", "share-1"}, {"urls", {"https://o/1"}}}));
  const Json body = Json::parse(env_.cloud.requests().at(0).body);
  ASSERT_EQ(body["images"].size(), 13u);
  // These names count from zero, so the thirteenth image is "reference-12.png".
  EXPECT_EQ(body["images"][12]["filename"], "reference-12.png");
  EXPECT_EQ(body["images"][0]["mime"], "image/png");
  // The data is bare base64 of the image bytes, without the data URL prefix the source had; the
  // type travels in "mime".
  EXPECT_EQ(body["images"][0]["data"], core::base64_encode(test::tiny_png()));
  EXPECT_EQ(env_.cloud.diagnostics().empty(), false);
}

TEST_F(CloudShares, FailuresNameTheirPhase) {
  test::TempDir dir;
  test::write_text(dir / "notes.txt", "text");
  const std::string missing = (dir / "missing.png").string();
  // Signed out: the preparation still comes first.
  EXPECT_EQ(env_.call("create_oss_public_image_urls", {{"sources", {missing}}}).error(),
            "准备参考图失败：无法读取或处理本地图片");
  // With a readable image the preparation passes, so the missing login is the next thing to fail.
  EXPECT_EQ(env_.call("create_oss_public_image_urls", {{"sources", {png_}}}).error(),
            "参考图兼容上传失败：登录凭证不可用，请重新登录");
  // Still signed out here, so the empty list is reported ahead of the missing login.
  EXPECT_EQ(env_.call("create_oss_public_image_urls", {{"sources", Json::array()}}).error(),
            "没有需要上传到 OSS 的本地参考图");
  env_.cloud.sign_in(env_.app->handle());
  // One unusable source fails the whole call, even though the image before it is fine. The text
  // file exists and can be read, so it is refused for its content type and not for being missing.
  EXPECT_EQ(env_.call("create_oss_public_image_urls", {{"sources", {png_, (dir / "notes.txt").string()}}}).error(),
            "准备参考图失败：仅支持可读取的图片文件");

  // The 200 answers are read strictly: a missing shareId, text after the closing brace and a
  // repeated shareId key each make the response invalid, though a lenient parser could still find
  // usable values in the last two.
  const struct {
    test::ScriptedResponse response;
    std::string_view error;
  } cases[] = {
      {{413, {}, "", {}, {}}, "参考图兼容上传失败：服务器返回 HTTP 413"},
      {{200, {}, R"({"urls":["a"]})", {}, {}}, "参考图兼容上传失败：服务器响应无效"},
      {{200, {}, R"({"urls":["a"],"shareId":"s"} x)", {}, {}}, "参考图兼容上传失败：服务器响应无效"},
      {{200, {}, R"({"urls":["a"],"shareId":"s","shareId":"t"})", {}, {}}, "参考图兼容上传失败：服务器响应无效"},
  };
  for (const auto& c : cases) {
    env_.cloud.reply("POST", "/v1/ai/reference-images", c.response);
    EXPECT_EQ(env_.call("create_oss_public_image_urls", {{"sources", {png_}}}).error(), c.error) << c.response.body;
  }
  env_.cloud.reply_fault("POST", "/v1/ai/reference-images", test::Fault::reset);
  // The text after the prefix comes from the transport, so it is not compared.
  EXPECT_TRUE(env_.call("create_oss_public_image_urls", {{"sources", {png_}}}).error().starts_with("参考图兼容上传失败："));
}

// The service closes a kept-alive connection after reading the delete that
// came on it: the transport does not send the delete again on its own.
TEST(CloudShareDeletes, OnAClosedKeptAliveConnectionAreSentOnce) {
  // Keep-alive has to be on, otherwise no second request could arrive on a used connection and the
  // drop would never be triggered.
  test::FakeCloud cloud(test::HttpServerOptions{.tls = false, .keep_alive = true});
  cloud.reply("DELETE", "*", test::dropped_on_reused_connection([](const test::RecordedRequest&) {
                return test::ScriptedResponse{204, {}, "", {}, {}};
              }));
  auto app = cloud.make_app(test::registry_of({&bind_cloud_upload_commands}));
  cloud.sign_in(app->handle());
  // Two deletes are needed: the first leaves a connection that the second could pick up. Both
  // calls must succeed.
  for (const std::string id : {"share-1", "share-2"}) {
    EXPECT_TRUE(app->call_ok("delete_oss_public_image_urls", {{"shareId", id}}).is_null());
  }
  // Counted by method and path, so a repeated delete would show as 2 and a request to some other
  // path as an extra entry.
  std::map<std::string, int> deletes;
  for (const auto& request : cloud.requests()) ++deletes[request.method + " " + request.path];
  EXPECT_EQ(deletes, (std::map<std::string, int>{{"DELETE /v1/ai/reference-images/share-1", 1},
                                                  {"DELETE /v1/ai/reference-images/share-2", 1}}));
  // A delete carries no body, so no Content-Type.
  EXPECT_EQ(cloud.requests().at(0).header("content-type"), nullptr);
}

TEST_F(CloudShares, DeleteChecksTheIdBeforeSending) {
  env_.cloud.sign_in(env_.app->handle());
  // Underscore, slash, space, a non-ASCII letter and an empty id are each refused, whereas
  // letters, digits and hyphens pass, as the ids further down show. The id becomes part of the
  // request path, so a slash would change which resource is addressed.
  for (const std::string_view id : {"a_b", "a/b", "a b", "é", ""}) {
    EXPECT_EQ(env_.call("delete_oss_public_image_urls", {{"shareId", id}}).error(), kInvalidShareIdText) << id;
  }
  EXPECT_EQ(env_.cloud.request_count(), 0u);
  env_.cloud.reply("DELETE", "/v1/ai/reference-images/share-1", test::ScriptedResponse{204, {}, "", {}, {}});
  EXPECT_TRUE(env_.call("delete_oss_public_image_urls", {{"shareId", "share-1"}}).value.is_null());
  EXPECT_EQ(env_.cloud.requests().at(0).method, "DELETE");
  // No reply is set for this id, so the fake cloud answers 404, and the error carries the status
  // in place of a body.
  EXPECT_EQ(env_.call("delete_oss_public_image_urls", {{"shareId", "Gone-2"}}).error(),
            "OSS 临时参考图清理失败（404）");
  env_.cloud.reply_fault("DELETE", "/v1/ai/reference-images/Reset-3", test::Fault::reset);
  // A transport failure keeps the error code and the method, and ends by stating that the
  // credentials and the address are hidden.
  const std::string reset = env_.call("delete_oss_public_image_urls", {{"shareId", "Reset-3"}}).error();
  EXPECT_TRUE(reset.starts_with("OSS 临时参考图清理失败：cloud_unavailable: DELETE ")) << reset;
  EXPECT_TRUE(reset.ends_with("；凭证和请求地址已隐藏")) << reset;

  // A second app that never signs in. The id is valid, so the call gets past the id check and
  // fails on the missing login.
  test::UploadTestApp signed_out;
  EXPECT_EQ(signed_out.call("delete_oss_public_image_urls", {{"shareId", "share-1"}}).error(), cloud::kLoginRequiredText);
}

}  // namespace
}  // namespace velmora::cloud_uploads
