// Reference uploads end to end: the command, the queue, the ticket and the
// signed PUT against the fake cloud and an https storage server.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "cloud/cloud_test_images.hpp"
#include "cloud/session_store.hpp"
#include "cloud_uploads/upload_queue.hpp"
#include "core/base64.hpp"
#include "storage/logs.hpp"
#include "support/files.hpp"
#include "upload_test_app.hpp"
#include "upload_test_files.hpp"

namespace velmora::cloud_uploads {
namespace {

using core::Json;

// Drives the upload command against a fake ticket service and a TLS storage server, then checks
// returned keys, recorded requests, diagnostics and the timing log. An upload obtains a ticket,
// has it checked, and then PUTs the bytes to the address the ticket names. Two fixture helpers
// script those two answers and have to run before the upload that needs them. Two tests bypass the
// command and call the queue directly, to control the account or the concurrency. This date is the
// server time sent with image tickets, against which their expiry is measured.
constexpr std::string_view kDate = "Thu, 17 Dec 2026 07:00:00 GMT";

// A distinct small PNG for each `shade`, so uploads are not reused by content.
std::string png_source(std::uint8_t shade) {
  // 2 x 2 x 4 gives the 16 bytes, each set to the shade, so equal shades mean equal content and
  // different shades mean different uploads.
  imaging::Picture picture{2, 2, 4, std::vector<std::uint8_t>(16, shade)};
  return test::data_url("image/png", test::ok(imaging::encode_png(picture)));
}

class ReferenceUploads : public ::testing::Test {
 protected:
  void SetUp() override { env_.cloud.sign_in(env_.app->handle()); }

  // Every ticket names a fresh key under the storage server's /put path.
  void answer_tickets(Json extra = Json::object()) {
    // The counter lives in the fixture, so keys run k1, k2 and so on even when a test scripts the
    // tickets again. A key in an answer therefore tells which ticket the upload used.
    env_.cloud.reply("POST", std::string(kImageTicketPath), [this, extra](const test::RecordedRequest&) {
      Json ticket = {{"objectKey", "reference-images/k" + std::to_string(++tickets_)},
                     {"method", "put"},
                     {"headers", {{"x-amz-acl", "private"}}},
                     {"uploadUrl", env_.storage.url("/put?sig=1")}};
      // Fields in extra replace those of the same name, which lets a test spoil a single field of
      // an otherwise usable ticket. The lowercase put above is deliberate input too: the method is
      // accepted in either case.
      ticket.update(extra);
      return test::ScriptedResponse{200, {{"Content-Type", "application/json"}, {"Date", std::string(kDate)}},
                                    ticket.dump(), {}, {}};
    });
  }
  void answer_puts(std::vector<test::ScriptedResponse> answers) {
    // The counter is shared so that copies of the handler continue one sequence, and atomic
    // because PUTs may arrive on several threads.
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    env_.storage.route("PUT", "/put", [answers, next](const test::RecordedRequest&) {
      // Takes the next answer in arrival order. With three answers, indexes 0 to 2 are scripted
      // and the fourth PUT gets the default response, which the uploads treat as success; an empty
      // list thus accepts everything.
      const std::size_t at = (*next)++;
      return at < answers.size() ? answers[at] : test::ScriptedResponse{};
    });
  }
  // A log that does not exist yet yields an empty list, because getline fails at once on the
  // unopened stream. Tests use that to show that no upload run was recorded.
  std::vector<Json> timing_lines() const {
    std::vector<Json> lines;
    std::ifstream in(env_.cloud.app_data_dir() / "logs" / "canvas-image-timing.log");
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
  }
  // Counts image tickets alone; video tickets have a different path and are not included.
  std::size_t ticket_requests() const {
    std::size_t n = 0;
    for (const auto& request : env_.cloud.requests()) n += request.path == kImageTicketPath ? 1 : 0;
    return n;
  }

  test::UploadTestApp env_;
  int tickets_ = 0;
};

// Both ends of the source count are refused with one text: none, and 33. The second app is not
// signed in and fails in the ticket phase, yet without sending a request.
TEST_F(ReferenceUploads, RefusedBeforeAnythingStarts) {
  EXPECT_EQ(env_.call("upload_wallet_reference_images", {{"sources", Json::array()}}).error(), kSourceCountText);
  EXPECT_EQ(env_.call("upload_wallet_reference_images", {{"sources", std::vector<std::string>(33, "x")}}).error(),
            kSourceCountText);
  test::UploadTestApp signed_out;
  EXPECT_EQ(signed_out.call("upload_wallet_reference_images", {{"sources", {png_source(1)}}}).error(),
            "获取上传凭证失败：登录凭证不可用，请重新登录");
  // Neither number can be negative, so a zero sum proves that both clouds stayed untouched.
  EXPECT_EQ(env_.cloud.request_count() + signed_out.cloud.request_count(), 0u);
  EXPECT_TRUE(timing_lines().empty());
  EXPECT_TRUE(env_.cloud.diagnostics("reference_upload_completed").empty());
}

TEST_F(ReferenceUploads, RepeatableAnswersAreRetriedAfterPausesOnTheAppClock) {
  answer_tickets();
  answer_puts({{503, {}, "", {}, {}}, {503, {}, "", {}, {}}, {200, {}, "", {}, {}}});
  const auto answer = env_.call("upload_wallet_reference_images", {{"sources", {png_source(1)}}});
  ASSERT_TRUE(answer.ok) << answer.error();
  // Key k1 after three PUTs shows that the retries kept the first ticket instead of asking for a
  // new one.
  EXPECT_EQ(answer.value, Json::array({"reference-images/k1"}));

  const auto retries = env_.cloud.diagnostics("reference_upload_retry");
  ASSERT_EQ(retries.size(), 2u);
  // A retry entry carries the number of the attempt it leads to, so two failures give 2 and 3, and
  // the first attempt has no entry.
  EXPECT_EQ(retries[0]["details"]["attempt"], 2);
  EXPECT_EQ(retries[1]["details"]["attempt"], 3);
  EXPECT_EQ(retries[0]["details"]["operation"], "signed_put");
  const auto puts = env_.storage.requests();
  ASSERT_EQ(puts.size(), 3u);
  // The signed PUT goes to storage, so it must not carry the app's own authorization or client
  // version headers, only what the ticket asks for and the length.
  EXPECT_EQ(puts[0].header("authorization"), nullptr);
  EXPECT_EQ(puts[0].header("x-client-version"), nullptr);
  EXPECT_EQ(*puts[0].header("x-amz-acl"), "private");
  EXPECT_EQ(*puts[0].header("content-length"), std::to_string(puts[0].body.size()));
  EXPECT_EQ(retries[0]["details"]["uploadBytes"], puts[0].body.size());

  const Json ticket = Json::parse(env_.cloud.requests().at(0).body);
  // The name counts sources from one, and its extension comes from the prepared media.
  EXPECT_EQ(ticket["filename"], "reference-1.png");
  EXPECT_EQ(ticket["mime"], "image/png");
  const auto lines = timing_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["label"], kUploadTimingLabel);
  EXPECT_EQ(lines[0]["value"]["count"], 1);
  EXPECT_EQ(lines[0]["value"]["requested"], 1);
  EXPECT_TRUE(lines[0]["at"].get<std::string>().ends_with("+00:00"));
  // The pauses of 500 ms and 1000 ms passed on the app's clock.
  EXPECT_GE(lines[0]["value"]["uploadMs"].get<std::uint64_t>(), 1500u);
}

TEST_F(ReferenceUploads, RetryAfterIsHonouredUpToThirtySeconds) {
  // The server asks for 120 s but the wait is capped at 30 s. The upper bound of 60 s leaves slack
  // because call() moves the clock 50 ms per wait of at least 1 ms: 30,000 / 50 allows about 600
  // further waits.
  answer_tickets();
  answer_puts({{503, {{"Retry-After", "120"}}, "", {}, {}}, {200, {}, "", {}, {}}});
  const auto answer = env_.call("upload_wallet_reference_images", {{"sources", {png_source(21)}}});
  ASSERT_TRUE(answer.ok) << answer.error();
  const auto upload_ms = timing_lines().at(0)["value"]["uploadMs"].get<std::uint64_t>();
  EXPECT_GE(upload_ms, 30'000u);
  EXPECT_LT(upload_ms, 60'000u);
  EXPECT_EQ(env_.storage.request_count(), 2u);
}

TEST_F(ReferenceUploads, VideoReferencesUseTheirOwnTicketAndKeys) {
  env_.cloud.reply_json("POST", std::string(kVideoTicketPath), 200,
                        {{"objectKey", "reference-video-inputs/v1"},
                         {"method", "PUT"},
                         {"headers", Json::object()},
                         {"uploadUrl", env_.storage.url("/put")}});
  answer_puts({});
  const std::vector<std::uint8_t> clip{0, 0, 0, 24, 'f', 't', 'y', 'p'};
  const auto answer = env_.call("upload_wallet_reference_images",
                                {{"sources", {test::data_url("video/mp4", clip)}}, {"videoMedia", true}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, Json::array({"reference-video-inputs/v1"}));
  const Json ticket = Json::parse(env_.cloud.requests().at(0).body);
  // Comparing the whole object also rules out extra fields in the request. The size is that of the
  // decoded clip, 8 bytes, not of its base64 text.
  EXPECT_EQ(ticket, Json({{"filename", "reference-1.mp4"}, {"mime", "video/mp4"}, {"sizeBytes", clip.size()}}));
  EXPECT_EQ(env_.storage.requests().at(0).body, std::string(clip.begin(), clip.end()));
}

TEST_F(ReferenceUploads, FinalFailuresAndTicketChecksAreReportedByPhase) {
  // Each row spoils one thing and expects the phase in which it is noticed. Rows that must stop
  // before the PUT still script status 200, so an upload that slipped through would succeed and
  // fail the test. A null headers field makes the answer unreadable, while the other bad ticket
  // fields are read and then refused, hence the two different texts.
  const struct {
    std::string_view name;
    Json ticket_extra;
    int put_status;
    std::string_view error;
    std::size_t puts;
  } cases[] = {
      {"403 is final", Json::object(), 403, "上传图片文件失败：对象存储返回 HTTP 403", 1},
      {"POST ticket", {{"method", "POST"}}, 200, "获取上传凭证失败：上传凭证参数无效", 0},
      {"http upload", {{"uploadUrl", "http://127.0.0.1:1/put"}}, 200, "获取上传凭证失败：上传凭证参数无效", 0},
      {"bare prefix", {{"objectKey", "reference-images/"}}, 200, "获取上传凭证失败：上传凭证参数无效", 0},
      {"length differs", {{"headers", {{"Content-Length", "1"}}}}, 200, "获取上传凭证失败：上传凭证参数无效", 0},
      {"no headers", {{"headers", nullptr}}, 200, "获取上传凭证失败：服务器响应无效", 0},
      // The storage address answers plain HTTP: the TLS failure is final.
      {"tls", {{"uploadUrl", "https://127.0.0.1:" + env_.cloud.base().substr(env_.cloud.base().rfind(':') + 1) + "/put"}},
       200, "上传图片文件失败：TLS 连接失败", 0},
      // Expiry 30 s after the server's Date leaves no window at all.
      {"expired", {{"expiresAt", "2026-12-17T07:00:30Z"}}, 200, "上传图片文件失败：请求超时", 0},
  };
  std::uint8_t shade = 10;
  for (const auto& c : cases) {
    answer_tickets(c.ticket_extra);
    answer_puts({{c.put_status, {}, "", {}, {}}});
    // Storage requests add up over the rows, so the difference gives the PUTs of this row alone.
    const std::size_t before = env_.storage.request_count();
    EXPECT_EQ(env_.call("upload_wallet_reference_images", {{"sources", {png_source(++shade)}}}).error(), c.error)
        << c.name;
    EXPECT_EQ(env_.storage.request_count() - before, c.puts) << c.name;
  }
  // Here the ticket request itself is refused, and the status is reported under the ticket phase.
  env_.cloud.reply_json("POST", std::string(kImageTicketPath), 401, {{"error", "unauthorized"}});
  const auto refused = env_.call("upload_wallet_reference_images", {{"sources", {png_source(30)}}});
  EXPECT_EQ(refused.error(), "获取上传凭证失败：服务器返回 HTTP 401") << refused.value.dump();
}

TEST_F(ReferenceUploads, SeveralFailuresAreListedBySourceAndLaterChunksNeverStart) {
  answer_tickets();
  answer_puts({});
  test::TempDir dir;
  test::write_text(dir / "paper.pdf", "%PDF-1.4");
  const std::string missing = (dir / "missing.png").string();
  // Positions are those in the caller's list, counted from one. Equal reasons are not merged into
  // one line, and the good image between them does not turn the call into a success.
  EXPECT_EQ(env_.call("upload_wallet_reference_images", {{"sources", {missing, png_source(41), missing}}}).error(),
            "2 张参考图上传失败：\n- 1 张（参考图 1）：准备参考图失败：无法读取或处理本地图片\n"
            "- 1 张（参考图 3）：准备参考图失败：无法读取或处理本地图片");

  // Sources run in chunks of four. The PDF fails in the first chunk, whose other three images
  // still finish, and the fifth source is not started: 5 requested, 3 uploaded, 1 failed, 1
  // untouched. A single failure is reported without the list heading.
  const auto answer = env_.call("upload_wallet_reference_images",
                                {{"sources", {png_source(42), (dir / "paper.pdf").string(), png_source(43),
                                              png_source(44), png_source(45)}}});
  EXPECT_EQ(answer.error(), "准备参考图失败：仅支持可读取的图片文件");
  const auto completed = env_.cloud.diagnostics("reference_upload_completed");
  ASSERT_EQ(completed.size(), 2u);
  EXPECT_EQ(completed[1]["details"]["requested"], 5);
  EXPECT_EQ(completed[1]["details"]["uploaded"], 3);
  EXPECT_EQ(completed[1]["details"]["failed"], 1);
  EXPECT_EQ(completed[1]["details"]["globalConcurrency"], 4);
  // Failed calls write a timing line as well, one for each of the two so far.
  EXPECT_EQ(timing_lines().size(), 2u);

  EXPECT_EQ(env_.call("upload_wallet_reference_images",
                      {{"sources", {(dir / "paper.pdf").string()}}, {"videoMedia", true}})
                .error(),
            "准备参考图失败：无法读取或处理本地图片");
}

TEST_F(ReferenceUploads, IdenticalContentIsSentOnceAndReusedFor120Seconds) {
  answer_tickets();
  answer_puts({});
  const std::string same = png_source(7);
  // The same content twice in one call shares one ticket and one PUT, but the answer still has one
  // key per source, in order.
  const auto first = env_.call("upload_wallet_reference_images", {{"sources", {same, same}}});
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(first.value, Json::array({"reference-images/k1", "reference-images/k1"}));
  EXPECT_EQ(ticket_requests(), 1u);
  EXPECT_EQ(env_.storage.request_count(), 1u);

  env_.clock->advance(std::chrono::seconds(60));
  EXPECT_EQ(env_.call("upload_wallet_reference_images", {{"sources", {same}}}).value,
            Json::array({"reference-images/k1"}));
  EXPECT_EQ(ticket_requests(), 1u);

  // 60 + 70 = 130 s after the upload is past the limit of 120 s. Only about 70 s have passed since
  // the reuse, so the new key also shows that a reuse does not extend the lifetime.
  env_.clock->advance(std::chrono::seconds(70));
  EXPECT_EQ(env_.call("upload_wallet_reference_images", {{"sources", {same}}}).value,
            Json::array({"reference-images/k2"}));
  EXPECT_EQ(ticket_requests(), 2u);

  // A failed upload is never reused.
  answer_puts({{403, {}, "", {}, {}}});
  // The scripted 403 meets the first call and the default success the second. Both ask for a
  // ticket, which takes the count from 2 to 4.
  const std::string other = png_source(8);
  EXPECT_FALSE(env_.call("upload_wallet_reference_images", {{"sources", {other}}}).ok);
  EXPECT_TRUE(env_.call("upload_wallet_reference_images", {{"sources", {other}}}).ok);
  EXPECT_EQ(ticket_requests(), 4u);
}

TEST_F(ReferenceUploads, AnotherAccountSignedInMeanwhileIsRefused) {
  answer_tickets();
  answer_puts({});
  const std::string first_account = "h.eyJzdWIiOiJhY2NvdW50LWEifQ.s";   // {"sub":"account-a"}
  const std::string second_account = "h.eyJzdWIiOiJhY2NvdW50LWIifQ.s";  // {"sub":"account-b"}
  EXPECT_EQ(cloud::wallet_account_from_token(first_account), "account-a");
  // A token whose account cannot be read counts as sharing the account; two readable accounts have
  // to be equal.
  EXPECT_TRUE(cloud::tokens_share_wallet_account(first_account, "no-claims"));
  EXPECT_FALSE(cloud::tokens_share_wallet_account(first_account, second_account));

  env_.cloud.sign_in(env_.app->handle(), second_account);
  // The task keeps the token it was created with, while the app is by now signed in to the other
  // account. The mismatch is found before a ticket is requested, so content is not uploaded under
  // the wrong account.
  const ReferenceUploadTask task{png_source(9), 0, false, false, first_account};
  EXPECT_EQ(run_reference_upload_queue(env_.app->handle(), task).error(),
            ReferenceUploadError::of(ReferenceUploadErrorKind::login_required, ReferenceUploadPhase::ticket));
  EXPECT_EQ(env_.cloud.request_count(), 0u);
}

TEST_F(ReferenceUploads, AtMostFourUploadsRunAtATimeInTheWholeProcess) {
  answer_tickets();
  std::mutex mutex;
  std::condition_variable changed;
  int in_flight = 0;
  int most = 0;
  int done = 0;
  env_.storage.route("PUT", "/put", [&](const test::RecordedRequest&) {
    std::unique_lock lock(mutex);
    // Updated under the lock on arrival, so the peak is exact. The notification makes waiting
    // handlers check the count again, since this arrival may be the fourth. If fewer than four
    // ever ran together, the timeout would let the test end and fail on the peak.
    most = std::max(most, ++in_flight);
    changed.notify_all();
    // Hold each upload until four run together (or all that are left).
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return in_flight >= 4 || done + in_flight == 8; });
    --in_flight;
    ++done;
    changed.notify_all();
    return test::ScriptedResponse{};
  });
  // Eight uploads at once, as eight commands of one source each start them.
  std::vector<std::future<UploadOutcome>> uploads;
  // Keeping the futures matters: the destructor of a future from std::async waits for its task, so
  // dropping them would run the uploads one by one. Shades 100 to 107 differ, so no upload is
  // answered by reuse.
  for (std::uint8_t i = 0; i < 8; ++i) {
    uploads.push_back(std::async(std::launch::async, [this, i] {
      const ReferenceUploadTask task{png_source(static_cast<std::uint8_t>(100 + i)), 0, false, false,
                                     std::string(test::kFakeCloudToken)};
      return run_reference_upload_queue(env_.app->handle(), task);
    }));
  }
  // Waiting for every future first makes it sound to read the counters below without the lock.
  for (auto& upload : uploads) EXPECT_TRUE(upload.get().has_value());
  EXPECT_EQ(most, 4);
  EXPECT_EQ(done, 8);
}

}  // namespace
}  // namespace velmora::cloud_uploads
