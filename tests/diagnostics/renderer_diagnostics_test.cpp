// The renderer diagnostics log: the record, its limits and rotation, the
// state snapshot, window actions and window-state snapshots.
#include <gtest/gtest.h>

#include <fstream>

#include "core/json/write.hpp"
#include "platform/system_services.hpp"
#include "shell/desktop.hpp"
#include "diagnostics/diagnostic_state.hpp"
#include "diagnostics/renderer_diagnostics.hpp"
#include "diagnostics/renderer_log.hpp"
#include "diagnostics/window_on_screen.hpp"
#include "diagnostics_fixture.hpp"

namespace velmora::diagnostics::testing {
namespace {

using namespace std::chrono_literals;
using diagnostics::append_renderer_diagnostic;

// Throws when the file does not exist, so each use also checks that the file is there.
std::uintmax_t size_of(const std::filesystem::path& file) { return std::filesystem::file_size(file); }

class RendererDiagnosticsTest : public DiagnosticsTest {
 protected:
  // The lock is released when this returns, before the test appends a record whose snapshot reads
  // the same state. A failed ASSERT returns from this helper only.
  template <class F>
  void change_health(F change) {
    auto* state = handle().try_state<diagnostics::DiagnosticState>();
    ASSERT_NE(state, nullptr);
    auto guard = state->health.lock();
    ASSERT_TRUE(guard);
    change(**guard);
  }
  // Reads the whole log again at each call. The check for an empty log is needed because back() on
  // an empty vector is undefined.
  core::Json last_record() {
    const auto records = diagnostics();
    if (records.empty()) throw std::runtime_error("no record");
    return records.back();
  }
};

TEST_F(RendererDiagnosticsTest, ARecordIsOneSortedLineWithTheStateSnapshot) {
  // The details are given with logLimitBytes first and come out with fileCount first, which shows
  // the sorting.
  append_renderer_diagnostic(handle(), "main", "diagnostics_started", {{"logLimitBytes", 2097152}, {"fileCount", 3}});
  const std::string text = read_file_text(logs_dir() / "renderer-diagnostics.jsonl");
  const std::string expected_start =
      R"({"context":{"lastProcessFailure":null,"lastZoomAt":null,"rendererStatus":"awaiting_renderer",)"
      R"("workflowRunId":null,"workflowRunIds":[],"zoomAgeMs":null,"zoomLayerPromotion":false},)"
      R"("details":{"fileCount":3,"logLimitBytes":2097152},"event":"diagnostics_started","hostPid":)";
  // The raw text is compared because parsing would hide the key order. The process id differs from
  // run to run, so the line is checked by its start and its end, and the id separately.
  EXPECT_EQ(text.substr(0, expected_start.size()), expected_start);
  EXPECT_TRUE(text.ends_with(R"(,"time":"2026-01-01T00:00:00+00:00","version":"10.1.8","windowLabel":"main"})"
                             "\n"))
      << text;
  EXPECT_EQ(last_record()["hostPid"], static_cast<std::int64_t>(::getpid()));

  // Milliseconds appear when there are some; the event is kept as given.
  clock().advance(250ms);
  append_renderer_diagnostic(handle(), "note_1", "事件 with spaces", core::Json::object());
  EXPECT_EQ(last_record()["time"], "2026-01-01T00:00:00.250+00:00");
  EXPECT_EQ(last_record()["event"], "事件 with spaces");
}

// Characters outside the set are removed, not replaced: "note 1/é2" becomes "note12". 200 letters
// are cut to 160. A label with nothing left is written as an empty string, and its record is still
// kept.
TEST_F(RendererDiagnosticsTest, WindowLabelsKeepOnlyTokenCharacters) {
  const struct {
    std::string label;
    std::string written;
  } cases[] = {
      {"note 1/é2", "note12"},
      {std::string(200, 'a'), std::string(160, 'a')},
      {"便签", ""},
      {"a-b_c.d:e", "a-b_c.d:e"},
  };
  for (const auto& c : cases) {
    append_renderer_diagnostic(handle(), c.label, "x", core::Json::object());
    EXPECT_EQ(last_record()["windowLabel"], c.written) << c.label;
  }
}

TEST_F(RendererDiagnosticsTest, ARecordOfExactlyTheLimitIsWrittenAndOneByteMoreIsDropped) {
  // Length of the last line without its line feed. The search starts before the final line feed;
  // with a single line it finds nothing and returns npos, and the unsigned arithmetic wraps to the
  // right answer: for "abc\n", 4 - 1 - npos - 1 = 3.
  const auto line_length = [&](std::size_t padding) {
    append_renderer_diagnostic(handle(), "main", "x", {{"p", std::string(padding, 'p')}});
    const std::string text = read_file_text(logs_dir() / "renderer-diagnostics.jsonl");
    return text.size() - 1 - text.find_last_of('\n', text.size() - 2) - 1;
  };
  const std::size_t base = line_length(0);
  // Starts a new file, so the size checked below is that of one line alone.
  std::filesystem::remove(logs_dir() / "renderer-diagnostics.jsonl");
  // Each added letter makes the line one byte longer, and the clock stands still, so the time text
  // keeps its length. base + fitting is therefore exactly the limit.
  const std::size_t fitting = diagnostics::kRendererRecordMaxBytes - base;
  append_renderer_diagnostic(handle(), "main", "x", {{"p", std::string(fitting, 'p')}});
  // The extra byte is the line feed, which does not count towards the record limit.
  EXPECT_EQ(size_of(logs_dir() / "renderer-diagnostics.jsonl"), diagnostics::kRendererRecordMaxBytes + 1);
  // The unchanged file size shows that the longer record was dropped whole, not cut short.
  append_renderer_diagnostic(handle(), "main", "x", {{"p", std::string(fitting + 1, 'p')}});
  EXPECT_EQ(size_of(logs_dir() / "renderer-diagnostics.jsonl"), diagnostics::kRendererRecordMaxBytes + 1);
}

TEST(RendererLog, RotatesWhenTheNextLineWouldPassTheLimit) {
  TempDir dir;
  const auto current = dir.path() / "renderer-diagnostics.jsonl";
  const auto previous = dir.path() / "renderer-diagnostics.1.jsonl";
  const auto oldest = dir.path() / "renderer-diagnostics.2.jsonl";
  // Replaces the content of the current file. The temporary stream closes at the end of the
  // statement, so the bytes are on disk before the next append measures the file.
  const auto fill = [&](std::uintmax_t bytes) {
    std::ofstream(current, std::ios::binary) << std::string(bytes, 'x');
  };

  fill(2'097'100);
  // 2,097,100 + 52 = 2,097,152, exactly the limit, so the line still fits and no older file
  // appears.
  ASSERT_TRUE(diagnostics::append_renderer_log_line(dir.path(), std::string(51, 'a')));  // 52 with its line feed
  EXPECT_EQ(size_of(current), 2'097'152u);
  EXPECT_FALSE(std::filesystem::exists(previous));

  fill(2'097'100);
  // 2,097,100 + 60 = 2,097,160 would pass the limit, so the full file moves to .1 and the line
  // starts a new one.
  ASSERT_TRUE(diagnostics::append_renderer_log_line(dir.path(), std::string(59, 'b')));  // 60: rotates first
  EXPECT_EQ(read_file_text(current), std::string(59, 'b') + "\n");
  EXPECT_EQ(size_of(previous), 2'097'100u);

  // With all three files present, one append must shift both: .1 with its 2,097,100 bytes replaces
  // this text in .2, and the current file becomes .1. The differing sizes tell which file went
  // where.
  std::ofstream(oldest) << "oldest";
  fill(2'097'152);
  ASSERT_TRUE(diagnostics::append_renderer_log_line(dir.path(), "c"));
  EXPECT_EQ(read_file_text(current), "c\n");
  EXPECT_EQ(size_of(previous), 2'097'152u);
  EXPECT_EQ(size_of(oldest), 2'097'100u);  // the old .2 is gone
}

TEST(RendererLog, AFailedRotationDropsTheLine) {
  TempDir dir;
  const auto current = dir.path() / "renderer-diagnostics.jsonl";
  // The file is already at the limit, so even a short line needs a rotation.
  std::ofstream(current, std::ios::binary) << std::string(2'097'152, 'x');
  // A non-empty folder in place of the oldest file cannot be removed.
  std::filesystem::create_directories(dir.path() / "renderer-diagnostics.2.jsonl" / "inside");
  // The caller is told of the failure, and the current file keeps its size: the line is not added
  // beyond the limit.
  EXPECT_FALSE(diagnostics::append_renderer_log_line(dir.path(), "lost"));
  EXPECT_EQ(size_of(current), 2'097'152u);
}

TEST_F(RendererDiagnosticsTest, TheSnapshotFollowsTheState) {
  // A snapshot exists only as part of a record, so each step changes the state, appends a record
  // and returns its context. The changes add up from step to step, so the order of the steps below
  // matters.
  const auto status_after = [&](auto change) {
    change_health(change);
    append_renderer_diagnostic(handle(), "main", "x", core::Json::object());
    return last_record()["context"];
  };
  const auto start = clock().now_monotonic();
  // A failure of kind 2 with reason 7 and no exit code; the missing code is written as null, not
  // left out.
  auto context = status_after([&](diagnostics::RendererHealth& h) {
    h.last_process_failure = diagnostics::ProcessFailure{2, 7, std::nullopt, start};
  });
  EXPECT_EQ(context["rendererStatus"], "renderer_unresponsive");
  EXPECT_EQ(context["lastProcessFailure"], (core::Json{{"ageMs", 0}, {"exitCode", nullptr}, {"kind", 2}, {"reason", 7}}));

  clock().advance(1500ms);
  // A heartbeat after the failure outranks the unresponsive status, but the failure stays in the
  // context and its age grows with the clock, here to 1500 ms.
  context = status_after([&](diagnostics::RendererHealth& h) { h.last_heartbeat_at = clock().now_monotonic(); });
  EXPECT_EQ(context["rendererStatus"], "heartbeat_observed");
  EXPECT_EQ(context["lastProcessFailure"]["ageMs"], 1500);

  // The heartbeat time is still set, so this shows that a suspected stall outranks it.
  context = status_after([](diagnostics::RendererHealth& h) { h.stall_suspected = true; });
  EXPECT_EQ(context["rendererStatus"], "suspected_renderer_stall");

  // An exited renderer stays exited whatever reports follow.
  context = status_after([&](diagnostics::RendererHealth& h) { h.last_process_failure->kind = 1; });
  EXPECT_EQ(context["rendererStatus"], "renderer_or_browser_exited");

  // The current run is the last in the list. The zoom lies 5 s ahead of the clock, and its age
  // stops at 0 instead of going negative.
  context = status_after([&](diagnostics::RendererHealth& h) {
    h.workflow_run_ids = {"run-1", "run-2"};
    h.last_zoom_at = static_cast<std::uint64_t>(kTestStartMillis + 1500 + 5000);  // in the future
  });
  EXPECT_EQ(context["workflowRunId"], "run-2");
  EXPECT_EQ(context["zoomAgeMs"], 0);

  // With the list empty, the run id comes from last_workflow_run_id. The zoom is now at the test's
  // start, and the clock has moved 1500 ms since.
  context = status_after([&](diagnostics::RendererHealth& h) {
    h.workflow_run_ids.clear();
    h.last_workflow_run_id = "run-2";
    h.last_zoom_at = static_cast<std::uint64_t>(kTestStartMillis);
  });
  EXPECT_EQ(context["workflowRunId"], "run-2");
  EXPECT_EQ(context["workflowRunIds"], core::Json::array());
  EXPECT_EQ(context["zoomAgeMs"], 1500);
}

TEST_F(RendererDiagnosticsTest, WithoutALocalDataFolderNothingIsWritten) {
  // Replaces the lookup given in the constructor with one that knows no names, so no data folder
  // can be worked out. logs_dir() still returns the earlier path, which must not have been
  // created.
  handle().services().set_environment([](std::string_view) { return std::optional<std::string>(); });
  append_renderer_diagnostic(handle(), "main", "x", core::Json::object());
  EXPECT_FALSE(std::filesystem::exists(logs_dir()));
}

TEST_F(RendererDiagnosticsTest, WindowActionsRecordTheRequestAndItsOutcome) {
  const auto main = window("main");
  ASSERT_TRUE(diagnostics::record_window_action(handle(), main, diagnostics::WindowAction::Show, "test_show"));
  EXPECT_TRUE(state("main").visible);
  // Makes the next hide of "main" fail, so the outcome record can be checked for a failed action.
  desktop().failures().fail("hide", "cannot hide", "main");
  const auto hidden = diagnostics::record_window_action(handle(), main, diagnostics::WindowAction::Hide, "test_hide");
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(), "cannot hide");

  // Each action leaves two records, a request and a completion, so the show takes 0 and 1 and the
  // hide 2 and 3. The error text goes to the caller; the record holds only ok: false.
  const auto records = diagnostics();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[2]["event"], "window_action_requested");
  EXPECT_EQ(records[2]["details"], (core::Json{{"action", "hide"}, {"reason", "test_hide"}}));
  EXPECT_EQ(records[3]["event"], "window_action_completed");
  EXPECT_EQ(records[3]["details"], (core::Json{{"action", "hide"}, {"ok", false}, {"reason", "test_hide"}}));

  // A close is a request: the window goes when nothing keeps it.
  ASSERT_TRUE(diagnostics::record_window_action(handle(), window("note_1"), diagnostics::WindowAction::Close, "test_close"));
  EXPECT_FALSE(desktop().window("note_1"));
}

TEST_F(RendererDiagnosticsTest, WindowSnapshotsTellWhetherTheWindowCanBeSeen) {
  const auto main = window("main");
  // Moves the window and returns the details of the record then written, so each call below tests
  // one rectangle.
  const auto snapshot = [&](shell::PhysicalRect rect) {
    EXPECT_TRUE(main.set_outer_rect(rect));
    diagnostics::record_renderer_window_event(handle(), main, "snap", "test");
    return last_record()["details"];
  };
  // The window is hidden and yet onScreen is true: that value depends on position and size alone.
  auto details = snapshot({{100, 50}, {800, 600}});
  EXPECT_EQ(details, (core::Json{{"focused", false},
                                 {"minimized", false},
                                 {"onScreen", true},
                                 {"position", {{"x", 100}, {"y", 50}}},
                                 {"reason", "test"},
                                 {"size", {{"height", 600}, {"width", 800}}},
                                 {"visible", false}}));
  // The right edge is at -800 + 800 = 0, which only touches the monitor; at -799 it reaches 1 and
  // overlaps by one pixel.
  EXPECT_EQ(snapshot({{-800, 0}, {800, 600}})["onScreen"], false);   // left of every monitor
  EXPECT_EQ(snapshot({{-799, 0}, {800, 600}})["onScreen"], true);    // one pixel in
  EXPECT_EQ(snapshot({{0, 1040}, {800, 40}})["onScreen"], false);    // only over the taskbar
  EXPECT_EQ(snapshot({{0, 0}, {0, 600}})["onScreen"], false);        // no width

  // Each value is read on its own, so a failed one becomes null and the size is still given.
  // onScreen needs the position, so it becomes null too, not false.
  desktop().failures().fail("outer_position", "unknown", "main");
  desktop().failures().fail("is_focused", "unknown", "main");
  details = snapshot({{0, 0}, {800, 600}});
  EXPECT_EQ(details["onScreen"], nullptr);
  EXPECT_EQ(details["position"], nullptr);
  EXPECT_EQ(details["focused"], nullptr);
  EXPECT_EQ(details["size"], (core::Json{{"height", 600}, {"width", 800}}));
}

TEST(WindowOnScreen, OverlapIsStrictAndEmptyWorkAreasDoNotCount) {
  // The first monitor covers x from 0 up to 100, so a window at 99 overlaps by one pixel and one
  // at 100 by none.
  std::vector<shell::Monitor> monitors = {shell::make_monitor("A", {{0, 0}, {100, 100}}, 1.0)};
  monitors.push_back(shell::make_monitor("empty", {{500, 0}, {100, 100}}, 1.0));
  // Only the work area loses its width; the monitor's bounds still hold the window at 500, so the
  // false result shows that the work area decides.
  monitors.back().work_area.size.width = 0;
  EXPECT_TRUE(diagnostics::window_on_screen({{99, 0}, {10, 10}}, monitors));
  EXPECT_FALSE(diagnostics::window_on_screen({{100, 0}, {10, 10}}, monitors));  // touching only
  EXPECT_FALSE(diagnostics::window_on_screen({{500, 0}, {10, 10}}, monitors));
  EXPECT_FALSE(diagnostics::window_on_screen({{0, 0}, {10, 10}}, {}));
  // Far-off coordinates do not overflow.
  EXPECT_FALSE(diagnostics::window_on_screen({{std::numeric_limits<std::int32_t>::max(), 0},
                                          {std::numeric_limits<std::uint32_t>::max(), 10}},
                                         monitors));
}

}  // namespace
}  // namespace velmora::diagnostics::testing
