// Virtual drops on sources the tests feed: the job's statuses and files, its
// limits and failures, the pending limit, cancellation, and the watchdog's
// time-out that pauses virtual drops.
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "drop/drop_fixture.hpp"
#include "drop/virtual_file_reader.hpp"

namespace velmora::drop::testing {
namespace {

using Medium = FedFile::Medium;

// Keeps only the payloads sent under the status event, in the order they were emitted. The same
// payload is also sent under an event of its own, so taking both would list each state twice.
std::vector<std::string> statuses_of(const std::vector<shell::EmittedEvent>& events, const std::string& job_id) {
  std::vector<std::string> states;
  for (const auto& event : events) {
    if (event.event == "virtual-drop://status" && event.payload["job_id"] == job_id) {
      states.push_back(event.payload["status"].get<std::string>());
    }
  }
  return states;
}

// Adds two helpers to the drop fixture: one queues a drop the way most tests need it, the other
// waits for a job's end and turns it into a single comparable string.
class VirtualDropTest : public ::testing::Test, public DropFixture {
 protected:
  // Queues the files as one job for window "main" at point (10, 20), which later comes back as
  // `drop_position`. A refusal is recorded as a test failure and yields an empty id, so a test
  // that expects a refusal has to call the manager itself.
  std::string enqueue(std::shared_ptr<VirtualDropManager>& manager, std::vector<FedFile> files) {
    auto queued = manager->enqueue(std::make_shared<FedDropData>(std::move(files), std::map<std::string, std::string>{},
                                                                 local()),
                                   "main", {"CFSTR_FILEDESCRIPTORW", "CFSTR_FILECONTENTS"}, DropPoint{10, 20});
    EXPECT_TRUE(queued) << queued.error();
    return queued.value_or("");
  }
  // The message of the job's last status once it has ended.
  std::string ending(const std::string& job_id) {
    // Stays empty if the wait ends without a final status. The result of the wait is not looked at
    // here, so the caller's comparison is what fails then.
    std::string message;
    wait_for([&](const std::vector<shell::EmittedEvent>& events) {
      for (const auto& event : events) {
        if (event.event != "virtual-drop://status" || event.payload["job_id"] != job_id) continue;
        const std::string state = event.payload["status"];
        // The first final status in the log wins. A job that reports "timed_out" and later
        // "failed" would give the timed-out text.
        if (state == "failed" || state == "cancelled" || state == "timed_out" || state == "completed") {
          // The state is joined to the message, as in "failed: FileContents was empty"; a message
          // that is not a string counts as empty, leaving "failed: ".
          message = state + ": " + (event.payload["message"].is_string() ? event.payload["message"].get<std::string>() : "");
          return true;
        }
      }
      return false;
    });
    return message;
  }
};

TEST_F(VirtualDropTest, CancelNeedsTheManagerAndAKnownJob) {
  // Has to run before the first call of `manager()`, which sets up the dispatcher. Afterwards the
  // same command with the same id gets the other error, about the unknown job.
  EXPECT_EQ(test_app().call_error("cancel_virtual_drop", {{"jobId", "vd-1-1"}}), "virtual drop dispatcher is not initialized");
  ASSERT_TRUE(manager());
  EXPECT_EQ(test_app().call_error("cancel_virtual_drop", {{"jobId", "vd-1-1"}}), "virtual drop job not found: vd-1-1");
}

TEST_F(VirtualDropTest, AStreamedPngIsSavedAndAnnounced) {
  auto drops = manager();
  const std::string png = png_bytes(300 * 1024);  // two reads of at most 256 KiB
  const std::string job = enqueue(drops, {{.name = "photo.png", .bytes = png, .declared = png.size()}});
  const auto completed = wait_for_status(job, "completed");
  ASSERT_TRUE(completed);
  // Compares the whole list, so a missing, extra or reordered status fails. The two "reading"
  // entries go with the two reads: 307,200 bytes at 262,144 a read leave 45,056 for the second.
  EXPECT_EQ(statuses_of(events(), job),
            (std::vector<std::string>{"queued", "inspecting", "inspecting", "reading", "reading", "completed"}));
  const std::filesystem::path saved = local() / "virtual-drops" / job / "photo.png";
  EXPECT_EQ((*completed)["paths"], core::Json::array({saved.string()}));
  EXPECT_EQ((*completed)["progress"], 1.0);
  EXPECT_EQ((*completed)["loaded"], png.size());
  EXPECT_EQ((*completed)["drop_position"], core::Json::array({10, 20}));
  EXPECT_EQ(test::read_file_text(saved), png);
  // The file is written under a ".partial" name first; once the job is completed only the final
  // name may be left in the job's folder.
  EXPECT_FALSE(std::filesystem::exists(saved.string() + ".partial"));

  // Every status twice: under its own event, then under the status event.
  const auto all = events();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].event != "virtual-drop://status") continue;
    // Guards the index below: with `i` at 0, `i - 1` would wrap round to the largest `size_t`.
    ASSERT_GT(i, 0u);
    // Looks only at the direct neighbour, so the two emissions of a status must follow each other
    // with no other event in between.
    EXPECT_EQ(all[i - 1].payload, all[i].payload);
    EXPECT_TRUE(all[i - 1].event.starts_with("virtual-drop://")) << all[i - 1].event;
  }
  // The drop for the page is a separate event and may come after the "completed" status, so it is
  // waited for on its own. The call of `front()` below relies on this wait.
  ASSERT_TRUE(wait_for([](const auto& events) {
    return std::ranges::any_of(events, [](const auto& e) { return e.event == "native-drop"; });
  }));
  const auto drop = payloads("native-drop").front();
  // Comparing the dumped text rather than the values makes the order of the written keys count
  // too.
  EXPECT_EQ(drop.dump(), core::Json({{"source", "main"}, {"paths", {saved.string()}}, {"web_images", core::Json::array()},
                                     {"texts", core::Json::array()}, {"drop_position", {10, 20}}})
                             .dump());
  EXPECT_TRUE(eventually([&] { return drops->pending() == 0; }));  // retired by the completion thread
}

TEST_F(VirtualDropTest, EachMediumIsSavedUnderItsSniffedName) {
  auto drops = manager();
  // The space after `\xE0` matters: a hex escape takes in every hex digit that follows it, so a
  // letter from a to f directly behind it would become part of the escape.
  const std::string jpeg = "\xFF\xD8\xFF\xE0 jpeg data";
  // One job with six files, covering the media and the naming rules. The fourth has no name and is
  // numbered by its place, giving web_image_4; the third becomes a.gif by its content, so the
  // fifth, already called a.gif, is saved as a_1.gif. The RIFF text needs its length of 16 spelled
  // out, as it would otherwise end at the first NUL.
  const std::string job = enqueue(drops, {{.name = "photo", .bytes = jpeg, .medium = Medium::memory},
                                          {.name = "photo.jpeg", .bytes = jpeg, .medium = Medium::file},
                                          {.name = "a.png", .bytes = "GIF89a....", .medium = Medium::stream},
                                          {.name = "", .bytes = std::string("RIFF\0\0\0\0WEBPVP8 ", 16), .medium = Medium::memory},
                                          {.name = "a.gif", .bytes = "GIF87a....", .medium = Medium::memory},
                                          {.name = "drawing", .bytes = "\xEF\xBB\xBF  <SVG></SVG>"}});
  const auto completed = wait_for_status(job, "completed");
  // The streamed part is evaluated only when the assertion fails, so `ending` costs nothing on
  // success and otherwise shows the job's reason.
  ASSERT_TRUE(completed) << ending(job);
  std::vector<std::string> names;
  // Only file names are kept; their order follows the order of the files in the drop.
  for (const auto& path : (*completed)["paths"]) names.push_back(std::filesystem::path(path.get<std::string>()).filename());
  EXPECT_EQ(names, (std::vector<std::string>{"photo.jpg", "photo.jpeg", "a.gif", "web_image_4.webp", "a_1.gif",
                                             "drawing.svg"}))
      << completed->dump();
}

TEST_F(VirtualDropTest, AFailingJobLeavesNoFolderAndSaysWhy) {
  auto drops = manager();
  // 67,108,864 bytes, or 64 MiB. A declared size is refused only above it: 67,108,865 fails,
  // 67,108,864 passes.
  const std::uint64_t limit = kVirtualFileLimit;
  const struct {
    std::vector<FedFile> files;
    std::string ending;
  } cases[] = {
      {{{.name = "page.url", .bytes = "[InternetShortcut]"}}, "failed: 拖到的是网页链接，可以从图片本身拖入。"},
      {{{.name = "big.png", .bytes = png_bytes(), .declared = limit + 1}},
       "failed: declared file size exceeds limit: 67108865 > 67108864"},
      {{{.name = "empty.png", .bytes = ""}}, "failed: FileContents was empty"},
      {{{.name = "notes.png", .bytes = "plain text, no picture"}}, "failed: unsupported or unrecognized image data"},
      {{{.name = "one.png", .bytes = png_bytes()}, {.name = "two.png", .bytes = "nope"}},
       "failed: unsupported or unrecognized image data"},
      {{{.name = "odd.png", .bytes = png_bytes(), .medium = Medium::other}}, "failed: unsupported FileContents TYMED=64"},
      // Exactly the file limit: refused at the next read without a declared size.
      {{{.name = "huge.png", .generated = limit}}, "failed: IStream exceeds file limit: 67108864 >= 67108864"},
  };
  // The jobs run one after the other on one manager, since `ending` waits for each before the next
  // is queued. The pending limit is therefore not reached, and a failed job must leave the manager
  // fit for the next one.
  for (const auto& c : cases) {
    const std::string job = enqueue(drops, c.files);
    EXPECT_EQ(ending(job), c.ending) << c.files.front().name;
    // Checked at once, without polling: the folder has to be gone before the final status is
    // emitted. In the case with two files the first is a valid picture, and its saved copy must go
    // as well.
    EXPECT_FALSE(std::filesystem::exists(local() / "virtual-drops" / job)) << c.files.front().name;
  }
  // The same size declared passes.
  const std::string job = enqueue(drops, {{.name = "huge.png", .declared = limit, .generated = limit}});
  EXPECT_EQ(ending(job), "completed: Completed 1 virtual file(s)");
}

TEST_F(VirtualDropTest, AFifthPendingDropIsRefusedAndCancelEndsTheQueuedOnes) {
  auto drops = manager();
  auto stall = std::make_shared<Gate>();
  const std::string first = enqueue(drops, {{.name = "slow.png", .bytes = png_bytes(), .stall = stall}});
  // Without this wait the worker might not have reached the first job's read yet. The held job
  // still counts as pending, so three more fill the limit of four.
  ASSERT_TRUE(eventually([&] { return stall->waiting(); }));  // the worker is held inside the first job
  std::vector<std::string> queued{first};
  for (int i = 0; i < 3; ++i) queued.push_back(enqueue(drops, {{.name = "next.png", .bytes = png_bytes()}}));
  // Calls the manager directly because the `enqueue` helper treats a refusal as a failure.
  auto fifth = drops->enqueue(std::make_shared<FedDropData>(std::vector<FedFile>{{.name = "x.png", .bytes = png_bytes()}}),
                              "main", {}, std::nullopt);
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error(), "virtual drop queue is full");
  // A refused drop still gets a job id and a failed event, and the event is out before `enqueue`
  // returns, as nothing waits for it here.
  const auto refused = payloads("virtual-drop://failed");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused.front()["message"], "too many pending virtual drops: 4 >= 4");
  // Job ids keep counting across the refusal.
  const auto sequence = [](const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); };
  const std::string refused_id = refused.front()["job_id"];
  EXPECT_EQ(sequence(refused_id), sequence(queued.back()) + 1);

  // All four are cancelled while the gate is still shut. Released earlier, the worker could
  // complete some of them before their cancellation arrived.
  for (const auto& job : queued) EXPECT_TRUE(test_app().call("cancel_virtual_drop", {{"jobId", job}}).ok);
  stall->release();
  for (const auto& job : queued) EXPECT_EQ(ending(job), "cancelled: virtual drop cancelled");
  EXPECT_TRUE(eventually([&] { return drops->pending() == 0; }));
}

// The app's clock moves only when the test says: the watchdog sees the source
// idle once the worker is held inside its read.
class WatchdogTest : public ::testing::Test, public DropFixture {
 protected:
  // The clock is handed to a base class, which is constructed before any ordinary member. It works
  // because `clock_` is static and so exists already; as a plain member it would be passed on
  // uninitialised.
  WatchdogTest() : DropFixture(false, clock_) {}
  // Being static, the clock is shared by all tests of this fixture and keeps the time one test has
  // advanced it to.
  static inline std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>(1'700'000'000'000);
};

TEST_F(WatchdogTest, TheWatchdogTimesOutAStalledSourceAndPausesVirtualDrops) {
  VirtualDropLimits limits;
  limits.idle_timeout = std::chrono::milliseconds(100);
  limits.watchdog_period = std::chrono::milliseconds(10);
  auto drops = manager(limits);
  auto stall = std::make_shared<Gate>();
  auto data = std::make_shared<FedDropData>(std::vector<FedFile>{{.name = "slow.png", .bytes = png_bytes(), .stall = stall}},
                                            std::map<std::string, std::string>{}, local());
  auto job = drops->enqueue(data, "main", {}, std::nullopt);
  ASSERT_TRUE(job);
  // The clock may move only after the worker is inside the read, so that the whole advance counts
  // as idle time of the source.
  ASSERT_TRUE(eventually([&] { return stall->waiting(); }));
  // 150 ms is past the idle limit of 100 ms. The message names the time that has passed, 150ms,
  // and not the limit.
  clock_->advance(std::chrono::milliseconds(150));
  const auto timed_out = wait_for_status(*job, "timed_out");
  ASSERT_TRUE(timed_out);
  EXPECT_TRUE((*timed_out)["message"].get<std::string>().starts_with("idle timeout after 150ms")) << timed_out->dump();
  EXPECT_TRUE((*timed_out)["message"].get<std::string>().ends_with(
      "; virtual drops are paused until restart if the COM stream does not return"));
  EXPECT_TRUE((*timed_out)["source"].is_null());
  // The watchdog looks every 10 ms, yet the source must have been asked to cancel exactly once,
  // and before the status was emitted.
  EXPECT_EQ(data->cancel_calls(), 1);
  // The cancelled call returns a failure: the worker reports it once more.
  const auto failed = wait_for_status(*job, "failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["message"], "IStream::Read failed: HRESULT=0x80010002");
  EXPECT_FALSE(std::filesystem::exists(local() / "virtual-drops" / *job));
  // A job that has ended is forgotten, so cancelling it gives the same error as an id that never
  // existed.
  EXPECT_EQ(test_app().call_error("cancel_virtual_drop", {{"jobId", *job}}), "virtual drop job not found: " + *job);
  EXPECT_TRUE(eventually([&] { return drops->pending() == 0; }));

  // The pause outlasts the job that caused it: nothing is pending any more and the manager still
  // refuses new drops.
  EXPECT_TRUE(drops->paused());
  auto later = drops->enqueue(std::make_shared<FedDropData>(std::vector<FedFile>{{.name = "x.png", .bytes = png_bytes()}}),
                              "main", {}, std::nullopt);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), "virtual drops paused after COM timeout");
  // The caller's error and the event's message are worded differently. `back()` is needed because
  // the timed-out job has left a failed event of its own in the list.
  EXPECT_EQ(payloads("virtual-drop://failed").back()["message"],
            "virtual drops are paused after an uncancellable COM timeout; restart the app");
}

TEST(VirtualFileNames, CleanedAndGivenTheirSniffedExtension) {
  // Each name is cleaned first and then given the sniffed extension. Path parts are dropped,
  // characters such as "<" become "_", and a reserved device name is replaced whatever its
  // extension: "lpt3.txt" turns into "web_image_1.png". An extension that already fits the content
  // stays, as in "photo.jpeg".
  const struct {
    std::string name;
    std::string sniffed;
    std::string saved;
  } cases[] = {
      {"photo", "jpg", "photo.jpg"},
      {"photo.jpeg", "jpg", "photo.jpeg"},
      {"a.png", "gif", "a.gif"},
      {"CON.png", "png", "web_image_1.png"},
      {"nul: x.png", "png", "web_image_1.png"},
      {"../../x.png", "png", "x.png"},
      {"a<b>.png", "png", "a_b_.png"},
      {" .hidden. ", "png", "hidden.png"},
      {"a..b.png", "png", "a_b.png"},
      {"lpt3.txt", "png", "web_image_1.png"},
  };
  for (const auto& c : cases) {
    // The second argument is the file's zero-based place in the drop; place 0 gives the number 1
    // in "web_image_1".
    EXPECT_EQ(apply_sniffed_extension(virtual_file_name(c.name, 0), c.sniffed), c.saved) << c.name;
  }
}

TEST(FileGroupDescriptor, ReadsAtMostSixteenAndOnlyWhatIsThere) {
  std::vector<std::pair<std::string, std::uint64_t>> twenty;
  for (int i = 0; i < 20; ++i) twenty.emplace_back("f" + std::to_string(i) + ".png", 5);
  std::string block = build_file_group_descriptor(twenty);
  // The block announces and holds twenty entries, but reading stops at sixteen.
  EXPECT_EQ(parse_file_group_descriptor(block, kWideDescriptorRecord, true).size(), 16u);
  // A count larger than the entries present.
  block.resize(4 + 2 * kWideDescriptorRecord);
  // The block now ends after its 4-byte count and two records, while the count still says twenty.
  // The parser has to go by the bytes present, or it would read past the end.
  const auto two = parse_file_group_descriptor(block, kWideDescriptorRecord, true);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].name, "f1.png");
  EXPECT_EQ(two[1].declared_size, 5u);
  EXPECT_EQ(two[1].index, 1u);
  // A blank name and no declared size.
  const auto blank = parse_file_group_descriptor(build_file_group_descriptor({{"  ", 0}}), kWideDescriptorRecord, true);
  ASSERT_EQ(blank.size(), 1u);
  // The blank name falls back to the numbered one, without an extension since no content has been
  // sniffed. The size of 0 comes back as not declared.
  EXPECT_EQ(blank[0].name, "web_image_1");
  EXPECT_FALSE(blank[0].declared_size);
  // Three bytes cannot even hold the count, so the answer is an empty list.
  EXPECT_TRUE(parse_file_group_descriptor("abc", kWideDescriptorRecord, true).empty());
}

}  // namespace
}  // namespace velmora::drop::testing
