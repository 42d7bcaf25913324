// Desktop notes: labels, the limit of eight, building, placing, hiding and closing.
#include <gtest/gtest.h>

#include "shell/desktop.hpp"
#include "windows/note_windows.hpp"
#include "windows_fixture.hpp"

namespace velmora::windows::testing {
namespace {

using namespace std::chrono_literals;

// The same text answers note_0 and note_9: it stands for a number outside 1 to 8, however many
// notes are open.
const std::string kTooMany = "桌面便签最多同时保留 8 个，请先关闭一个便签。";

class NoteWindowsTest : public WindowsTest {
 protected:
  // Shows a note and waits for the work that follows the command.
  Answer show(core::Json args) {
    Answer answer = call("show_note_window", std::move(args));
    // The answer is taken first, then the loop is drained, so that a test can look at the window's
    // state straight after this returns.
    sync();
    return answer;
  }
  std::vector<std::string> note_labels() {
    std::vector<std::string> notes;
    for (const auto& label : desktop().labels()) {
      // The prefix also matches the plain label "note", which has no number.
      if (label.starts_with("note")) notes.push_back(label);
    }
    return notes;
  }
};

TEST(NoteLabels, ParsingAndCanonicalNames) {
  // An empty canonical means the label is refused. The number may have one plus sign and leading
  // zeros and must fit 32 unsigned bits: 4294967295 parses, 4294967296 does not. The limit of
  // eight is not part of parsing, so note_9 is a valid label here.
  const struct {
    std::string label;
    std::optional<std::string> canonical;
  } cases[] = {
      {"note", "note"},       {"note_1", "note_1"},   {"note_01", "note_1"},   {"note_+2", "note_2"},
      {"note_001", "note_1"}, {"note_9", "note_9"},   {"note_4294967295", "note_4294967295"},
      {"note_x", {}},         {"Note_1", {}},         {"note_", {}},           {"note_-1", {}},
      {"note_+", {}},         {"note_++1", {}},       {"note_4294967296", {}}, {"note_1 ", {}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_note_label(c.label);
    if (c.canonical) {
      ASSERT_TRUE(parsed) << c.label << ": " << parsed.error();
      EXPECT_EQ(parsed->canonical(), *c.canonical) << c.label;
    } else {
      ASSERT_FALSE(parsed) << c.label;
      // The error repeats the label exactly as given, including a trailing blank as in "note_1 ".
      EXPECT_EQ(parsed.error(), "invalid note window label: " + c.label);
    }
  }
}

TEST_F(NoteWindowsTest, EveryCommandChecksTheLabelAndTheLimit) {
  for (const char* command : {"prewarm_note_window", "show_note_window", "hide_note_window"}) {
    // These labels parse and then fail on their number, while note_x below fails earlier and gets
    // the label error instead.
    EXPECT_EQ(call(command, {{"label", "note_9"}}).error(), kTooMany) << command;
    EXPECT_EQ(call(command, {{"label", "note_0"}}).error(), kTooMany) << command;
    EXPECT_EQ(call(command, {{"label", "note_x"}}).error(), "invalid note window label: note_x") << command;
  }
  // Hiding has no default label, unlike showing and prewarming, which take note_1 when none is
  // given.
  EXPECT_NE(call("hide_note_window").error().find("missing required key label"), std::string::npos);
}

TEST_F(NoteWindowsTest, SpellingsOfOneNumberNameOneWindow) {
  // All four spellings parse to 1, so the window built or found for the first is used again for
  // the others.
  for (const char* label : {"note_01", "note_+1", "note_001", "note_1"}) {
    ASSERT_TRUE(show({{"label", label}}).ok) << label;
  }
  for (int n = 3; n <= 8; ++n) {
    ASSERT_TRUE(show({{"label", "note_0" + std::to_string(n)}}).ok);
  }
  // note_2 is in the list although nothing here shows it: it exists from the start of the test.
  // The padded labels appear under their canonical names.
  EXPECT_EQ(note_labels(), (std::vector<std::string>{"note_1", "note_2", "note_3", "note_4", "note_5", "note_6",
                                                     "note_7", "note_8"}));
  // "note_009" is read as 9 before the limit is applied, so padding does not get round it.
  EXPECT_EQ(call("show_note_window", {{"label", "note_009"}}).error(), kTooMany);
  ASSERT_TRUE(call("hide_note_window", {{"label", "note_+3"}}).ok);
  EXPECT_FALSE(state("note_3").visible);
}

TEST_F(NoteWindowsTest, ANoteWithoutPlacementIsCentredOnTheDavoresWorkArea) {
  ASSERT_TRUE(show(core::Json::object()).ok);
  const auto note = state("note_1");
  EXPECT_TRUE(note.visible);
  EXPECT_TRUE(note.focused);
  EXPECT_FALSE(note.always_on_top);
  // The work area starts at 0, 0 and measures 1920 by 1040. A note of 360 by 320 is centred at
  // (1920 - 360) / 2 = 780 and (1040 - 320) / 2 = 360.
  EXPECT_EQ(note.rect(), (shell::PhysicalRect{{780, 360}, {360, 320}}));
  EXPECT_EQ(diagnostic_events("note_1"),
            (std::vector<std::string>{"window_action_requested", "window_action_completed"}));
  EXPECT_EQ(diagnostics()[0]["details"]["reason"], "show_note_window_impl");
}

TEST_F(NoteWindowsTest, LaterNotesCascadeAndAreBuiltOnFirstShow) {
  // Without this check the test could not tell a note built by the show from one that was there
  // before.
  ASSERT_FALSE(desktop().window("note_3"));
  ASSERT_TRUE(show({{"label", "note_3"}, {"topmost", true}}).ok);
  const auto note = state("note_3");
  // The cascade starts from the centred place of note_1, and note_3 lies 56 to the right of it and
  // 48 below.
  EXPECT_EQ(note.position, (shell::PhysicalPosition{780 + 56, 360 + 48}));
  EXPECT_TRUE(note.always_on_top);
  EXPECT_EQ(note.url, "note.html");
  EXPECT_EQ(note.title, "Desktop note");
  EXPECT_TRUE(note.skip_taskbar);
  EXPECT_FALSE(note.decorations);
}

TEST_F(NoteWindowsTest, SizesArePerDimensionWithAMinimum) {
  // The width 20 is raised to the minimum of 48, and the height that was not given keeps its
  // default of 320.
  ASSERT_TRUE(show({{"width", 20}}).ok);
  EXPECT_EQ(state("note_1").size, (shell::PhysicalSize{48, 320}));
  ASSERT_TRUE(show({{"label", "note_2"}, {"height", 500}}).ok);
  EXPECT_EQ(state("note_2").size, (shell::PhysicalSize{360, 500}));
}

TEST_F(NoteWindowsTest, AGivenPositionIsKeptInsideTheWorkArea) {
  // For the default size the largest x is 1920 - 360 = 1560 and the largest y is 1040 - 320 = 720.
  // Each axis is limited by itself, so y stays 200 while x is pulled in.
  const struct {
    core::Json args;
    shell::PhysicalPosition expected;
  } cases[] = {
      {{{"x", 100}, {"y", 200}}, {100, 200}},
      {{{"x", 5000}, {"y", 200}}, {1560, 200}},  // right edge on the work area's right edge
      {{{"x", -50}, {"y", 5000}}, {0, 720}},
      {{{"x", 500}, {"y", 10}, {"width", 3000}}, {0, 10}},  // wider than the area: its left edge
  };
  // All cases reuse note_1, which is visible from the second one on: a full position moves a note
  // that is already showing.
  for (const auto& c : cases) {
    ASSERT_TRUE(show(c.args).ok);
    EXPECT_EQ(state("note_1").position, c.expected) << c.args.dump();
  }
}

TEST_F(NoteWindowsTest, AVisibleNoteKeepsItsPlaceAndOnlyXIsNotAPosition) {
  ASSERT_TRUE(show({{"x", 100}, {"y", 200}}).ok);
  // No coordinates and a visible window, so the note is not centred again.
  ASSERT_TRUE(show(core::Json::object()).ok);
  EXPECT_EQ(state("note_1").position, (shell::PhysicalPosition{100, 200}));
  // The note must be hidden first, since a visible one would keep its place and the lone x would
  // prove nothing.
  ASSERT_TRUE(call("hide_note_window", {{"label", "note_1"}}).ok);
  ASSERT_TRUE(show({{"x", 100}}).ok);  // cascade placement
  EXPECT_EQ(state("note_1").position, (shell::PhysicalPosition{780, 360}));
}

TEST_F(NoteWindowsTest, HidingClosesLaterNotesAfterTheirDelayUnlessShownAgain) {
  // Three fates are compared: note_1 is hidden and kept, note_4 is hidden and closed, note_5 is
  // shown again before its close is due.
  ASSERT_TRUE(show({{"label", "note_1"}}).ok);
  ASSERT_TRUE(show({{"label", "note_4"}}).ok);
  ASSERT_TRUE(show({{"label", "note_5"}}).ok);
  ASSERT_TRUE(call("hide_note_window", {{"label", "note_1"}}).ok);
  ASSERT_TRUE(call("hide_note_window", {{"label", "note_4"}}).ok);
  ASSERT_TRUE(call("hide_note_window", {{"label", "note_5"}}).ok);
  ASSERT_TRUE(show({{"label", "note_5"}}).ok);  // back within the delay
  // 159 ms and then 1 ms more test both sides of the 160 ms delay.
  advance(159ms);
  EXPECT_TRUE(desktop().window("note_4"));
  advance(1ms);
  EXPECT_FALSE(desktop().window("note_4"));
  EXPECT_TRUE(desktop().window("note_1"));  // kept for reuse
  EXPECT_TRUE(state("note_5").visible);
  // The last entry is the delayed close of note_4. note_5 adds none after it, because its close no
  // longer happens.
  EXPECT_EQ(diagnostics().back()["details"], (core::Json{{"action", "close"}, {"ok", true}, {"reason", "hide_note_window"}}));

  EXPECT_TRUE(call("hide_note_window", {{"label", "note_6"}}).ok);  // no window: nothing to do
  // The failure is tied to note_5, which is still open, so the hide reaches the window and its
  // error becomes the answer.
  desktop().failures().fail("hide", "cannot hide", "note_5");
  EXPECT_EQ(call("hide_note_window", {{"label", "note_5"}}).error(), "cannot hide");
}

TEST_F(NoteWindowsTest, PrewarmingBuildsOnlyTheFirstNotesAndOnlyWhenMissing) {
  // note_2 exists from the start, so it must be destroyed before prewarming has anything to build.
  ASSERT_TRUE(window("note_2").destroy());
  ASSERT_TRUE(call("prewarm_note_window", {{"label", "note_2"}}).ok);
  EXPECT_TRUE(desktop().window("note_2"));
  EXPECT_FALSE(state("note_2").visible);
  // Prewarming a later note succeeds without building a window; the first show builds it.
  ASSERT_TRUE(call("prewarm_note_window", {{"label", "note_5"}}).ok);
  EXPECT_FALSE(desktop().window("note_5"));
  ASSERT_TRUE(call("prewarm_note_window", {{"label", "note"}}).ok);
  EXPECT_TRUE(desktop().window("note"));
  ASSERT_TRUE(window("note_1").destroy());
  ASSERT_TRUE(call("prewarm_note_window").ok);  // note_1 by default
  EXPECT_TRUE(desktop().window("note_1"));
  desktop().failures().fail("create", "no more windows");
  // With the window still there prewarming would not try to create one, and the failure set above
  // would not show.
  ASSERT_TRUE(window("note").destroy());
  EXPECT_EQ(call("prewarm_note_window", {{"label", "note"}}).error(), "no more windows");
}

// The window work follows the handler; the call is answered when it ends,
// with its failure, which also goes to standard error. A note the window
// system did not place is shown all the same.
TEST_F(NoteWindowsTest, FailuresOfTheWindowWorkAreTheAnswerAndGoToStandardError) {
  // No label is given here, unlike for the "show" failure below.
  desktop().failures().fail("create", "no more windows");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(show({{"label", "note_7"}}).error(), "no more windows");
  desktop().failures().fail("show", "cannot show", "note_1");
  EXPECT_EQ(show({{"label", "note_1"}}).error(), "cannot show");
  // This also ends the capture, so it comes after both failing calls and before the checks that
  // may print.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("show note window failed: no more windows\n"), std::string::npos) << err;
  EXPECT_NE(err.find("show note window failed: cannot show\n"), std::string::npos) << err;
  EXPECT_FALSE(desktop().window("note_7"));
  // The failures set so far would otherwise carry over into the cases below.
  desktop().failures().clear_all();

  // One case each for the cascade place, a given position and a given size.
  const struct {
    const char* operation;
    core::Json args;
  } refusals[] = {
      {"set_position", {{"label", "note_2"}}},
      {"set_position", {{"label", "note_2"}, {"x", 40}, {"y", 50}}},
      {"set_size", {{"label", "note_2"}, {"width", 300}, {"height", 200}}},
  };
  for (const auto& [operation, args] : refusals) {
    // Hiding makes the next show place the note again; a visible one would keep its place, and the
    // refusal might not be met.
    ASSERT_TRUE(call("hide_note_window", {{"label", "note_2"}}).ok);
    desktop().failures().fail(operation, "not placed", "note_2");
    EXPECT_EQ(show(args).error(), "not placed") << operation << " " << args.dump();
    // The command reports the failure, yet the note is on screen: placing comes second to showing.
    EXPECT_TRUE(state("note_2").visible) << operation << " " << args.dump();
    desktop().failures().clear_all();
  }
}

}  // namespace
}  // namespace velmora::windows::testing
