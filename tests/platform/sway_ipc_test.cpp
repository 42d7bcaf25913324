/*
 * Checks the parts of the sway IPC code that need no running sway: finding the socket, framing and
 * unframing messages, and reading the JSON of the tree, of window events and of the subscribe
 * reply. The socket test listens on real sockets in a temporary folder, while the others feed
 * hand-made bytes or text. The json builders nest: windows go into containers or workspaces, those
 * into outputs, and outputs into a root. The tree test dumps the result to text, since the
 * function under test takes a raw payload.
 */
#include "platform/sway_ipc.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "support/session_probe.hpp"

namespace velmora::platform::sway_ipc {
namespace {

using nlohmann::json;

// $SWAYSOCK names the socket; without it the one sway socket in the
// runtime folder is sway's, and two are no one's.
TEST(SwayIpcSocket, SwaysockFirstElseTheOneSwaySocketOfTheRuntimeFolder) {
  test::TempDir runtime;
  const std::string folder = runtime.path().string();
  const auto first = runtime / "sway-ipc.1000.41.sock";
  const auto second = runtime / "sway-ipc.1000.42.sock";
  EXPECT_EQ(find_socket(nullptr, folder.c_str()), std::nullopt) << "an empty folder";

  // Neither a file of sway's name nor another server's socket is sway's.
  std::ofstream(runtime / "sway-ipc.1000.40.sock") << "not a socket";
  const auto other = test::listen_unix_socket(runtime / "wayland-1");
  ASSERT_TRUE(other);
  EXPECT_EQ(find_socket(nullptr, folder.c_str()), std::nullopt) << "no socket of sway's";

  // The folder now holds a plain file with a fitting name, a socket with another name and one
  // socket that fits in both respects, so only the last may be found.
  const auto one = test::listen_unix_socket(first);
  ASSERT_TRUE(one);
  EXPECT_EQ(find_socket(nullptr, folder.c_str()), first.string());
  EXPECT_EQ(find_socket("", folder.c_str()), first.string()) << "an empty SWAYSOCK is none";
  // Nothing here creates this path, yet it comes back unchanged: a SWAYSOCK that is set is taken
  // as given, without a look at the disk.
  EXPECT_EQ(find_socket("/elsewhere/sway.sock", folder.c_str()), "/elsewhere/sway.sock");

  const auto two = test::listen_unix_socket(second);
  ASSERT_TRUE(two);
  EXPECT_EQ(find_socket(nullptr, folder.c_str()), std::nullopt) << "two sessions";
  EXPECT_EQ(find_socket("/elsewhere/sway.sock", folder.c_str()), "/elsewhere/sway.sock");
  // The cast gives the braced list a single element type; a bare nullptr beside string literals
  // would not compile.
  for (const char* none : {static_cast<const char*>(nullptr), "", "/no/such/folder"}) {
    EXPECT_EQ(find_socket(nullptr, none), std::nullopt) << (none ? none : "no runtime folder");
  }
}

TEST(SwayIpcMessages, EachMessageComesOutWholeHoweverTheBytesArrive) {
  // The payloads are empty, short, and 70000 bytes long. The last is more than 16 bits can count,
  // so a length cut to 16 bits would show.
  const std::vector<Message> sent{
      {kGetTree, ""}, {kWindowEvent, R"({"change":"fullscreen_mode"})"}, {kSubscribe, std::string(70000, 'x')}};
  std::string bytes;
  for (const Message& one : sent) bytes += encode(one.type, one.payload);

  // A header has 14 bytes: 6 of magic, 4 of length and 4 of type. Pieces of 13 stop one byte short
  // of the first header, and pieces of 14 end exactly on it, which completes the first message
  // because its payload is empty. The last size hands over all three messages in one call.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{13}, std::size_t{14}, bytes.size()}) {
    // One reader must serve all pieces of a round, as it keeps the unfinished tail between calls.
    MessageReader reader;
    std::vector<Message> got;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      auto some = reader.feed(std::string_view(bytes).substr(at, piece));
      ASSERT_TRUE(some) << some.error();
      // A call gives only the messages its piece completed, often none, so the results are
      // gathered across calls.
      got.insert(got.end(), some->begin(), some->end());
    }
    EXPECT_EQ(got, sent) << "in pieces of " << piece;
  }
}

TEST(SwayIpcMessages, BytesThatFrameNoMessageAreRefused) {
  std::string oversized = encode(kGetTree, "");
  const std::uint32_t length = kMaxPayload + 1;
  // The length follows the six magic bytes and is in the machine's own byte order, so the
  // integer's raw bytes can be put in place. No payload follows: the header alone must be refused.
  oversized.replace(6, sizeof length, reinterpret_cast<const char*>(&length), sizeof length);
  // In turn: a full header whose last magic byte is wrong, six wrong bytes that are refused before
  // a whole header has come, and a length one above the limit.
  for (const std::string& bytes : {std::string("i3-ipX") + std::string(8, '\0'), std::string("hello!"), oversized}) {
    MessageReader reader;
    EXPECT_FALSE(reader.feed(bytes)) << bytes;
  }
  // A message's start alone is no fault yet.
  MessageReader reader;
  auto none = reader.feed("i3-i");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// Nodes as sway's get_tree gives them, with the members read.
json window(std::int64_t pid, bool visible, int fullscreen_mode = 0, std::optional<std::uint64_t> x_window = {}) {
  json node{{"type", "con"},      {"pid", pid},           {"visible", visible},
            {"nodes", json::array()}, {"floating_nodes", json::array()}, {"fullscreen_mode", fullscreen_mode},
            {"rect", {{"x", 5}, {"y", 5}, {"width", 10}, {"height", 10}}}};
  if (x_window) node["window"] = *x_window;
  return node;
}

// Has no pid, visible or window member: whether a full-screen container shows, and whose it is,
// must come from the windows inside it.
json container(std::vector<json> children, int fullscreen_mode = 0) {
  return {{"type", "con"}, {"fullscreen_mode", fullscreen_mode}, {"nodes", children},
          {"floating_nodes", json::array()}};
}

json workspace(std::vector<json> tiled, std::vector<json> floating = {}) {
  // The builder window labels its nodes "con"; the by-value parameter lets the label be changed
  // here without touching the caller's nodes.
  for (json& one : floating) one["type"] = "floating_con";
  return {{"type", "workspace"}, {"nodes", tiled}, {"floating_nodes", floating}};
}

json output(std::int64_t x, std::int64_t width, std::vector<json> workspaces) {
  return {{"type", "output"},
          {"rect", {{"x", x}, {"y", 0}, {"width", width}, {"height", 1080}}},
          {"nodes", workspaces}};
}

// The rect spans two outputs of 1920 side by side, however many are passed. Mode 2 is expected to
// give this whole area, even in the case whose tree has a single output.
json root(std::vector<json> outputs) {
  return {{"type", "root"}, {"rect", {{"x", 0}, {"y", 0}, {"width", 3840}, {"height", 1080}}}, {"nodes", outputs}};
}

TEST(SwayIpcTree, OtherProgramsShownFullScreenWindowsCoverTheirOutputs) {
  constexpr std::uint64_t kOurs = 4194305;
  const Area left{0, 0, 1920, 1080};
  const Area right{1920, 0, 1920, 1080};
  const Area everything{0, 0, 3840, 1080};
  struct Case {
    const char* what;
    json tree;
    std::vector<Area> covered;
  };
  // In the mixed container case the mode is 1 on the container and 0 on both windows. Window 8 is
  // shown and not ours, so the left output counts as covered; with our window alone in it, nothing
  // does.
  const Case cases[] = {
      {"no window full screen", root({output(0, 1920, {workspace({window(7, true)})})}), {}},
      {"full screen on the right output",
       root({output(0, 1920, {workspace({window(7, true)})}), output(1920, 1920, {workspace({window(8, true, 1)})})}),
       {right}},
      {"full screen on every output", root({output(0, 1920, {workspace({window(8, true, 2)})})}), {everything}},
      {"an X window of another program", root({output(0, 1920, {workspace({window(8, true, 1, 99)})})}), {left}},
      {"our own window full screen", root({output(0, 1920, {workspace({window(8, true, 1, kOurs)})})}), {}},
      {"on a workspace not shown",
       root({output(0, 1920, {workspace({window(7, true)}), workspace({window(8, false, 1)})})}),
       {}},
      {"floating and full screen", root({output(1920, 1920, {workspace({}, {window(8, true, 1)})})}), {right}},
      {"a full-screen container of another program's window",
       root({output(0, 1920, {workspace({container({window(8, true), window(9, true, 0, kOurs)}, 1)})})}),
       {left}},
      {"a full-screen container of our windows alone",
       root({output(0, 1920, {workspace({container({window(9, true, 0, kOurs)}, 1)})})}),
       {}},
      {"a full-screen container on a workspace not shown",
       root({output(0, 1920, {workspace({container({window(8, false)}, 1)})})}),
       {}},
      {"one full screen per output",
       root({output(0, 1920, {workspace({window(7, true, 1)})}), output(1920, 1920, {workspace({window(8, true, 1)})})}),
       {left, right}},
  };
  const std::vector<std::uint64_t> own{kOurs};
  for (const Case& c : cases) {
    auto got = others_full_screen_areas(c.tree.dump(), own);
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    // The order is compared too: areas come in the order of the outputs in the tree, left before
    // right.
    EXPECT_EQ(*got, c.covered) << c.what;
  }
}

TEST(SwayIpcTree, APayloadThatIsNoTreeIsRefused) {
  // Some of these do not parse, others are valid JSON without a root node. Both must give an
  // error, not an empty list, which would mean that nothing is covered.
  for (const char* payload : {"", "[]", "{\"success\":true}", "{\"type\":", "null"}) {
    EXPECT_FALSE(others_full_screen_areas(payload, {})) << payload;
  }
}

TEST(SwayIpcTree, AreasOverlapOnlyWhereTheyShareAPixel) {
  // Covers columns 1920 to 3839 and rows 0 to 1079. A width of 120 from 1800 ends on column 1919
  // and shares nothing; from 1801 it ends on 1920 and shares one column.
  const Area output{1920, 0, 1920, 1080};
  struct Case {
    Area other;
    bool overlaps;
  };
  const Case cases[] = {
      {{1776, 936, 120, 120}, false},   // left of it, on the other output
      {{1800, 936, 120, 120}, false},   // ends where it starts
      {{1801, 936, 120, 120}, true},    // one column on it
      {{3696, 936, 120, 120}, true},    // well inside
      {{3840, 936, 120, 120}, false},   // starts where it ends
      {{2000, 1080, 120, 120}, false},  // below it
      {{2000, 500, 0, 120}, false},     // no area at all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(overlap(output, c.other), c.overlaps) << c.other.x << "," << c.other.y;
    // Swapping the arguments must not change the answer.
    EXPECT_EQ(overlap(c.other, output), c.overlaps) << c.other.x << "," << c.other.y;
  }
}

TEST(SwayIpcEvents, OnlyChangesThatCannotMoveAWindowAreLeftUnread) {
  struct Case {
    const char* payload;
    bool may_change;
  };
  const Case cases[] = {
      {R"({"change":"fullscreen_mode","container":{}})", true},
      {R"({"change":"close"})", true},
      {R"({"change":"focus"})", true},
      {R"({"change":"move"})", true},
      {R"({"change":"new"})", true},
      {R"({"change":"title"})", false},
      {R"({"change":"mark"})", false},
      {R"({"change":"urgent"})", false},
      {"not json", true},  // read the tree rather than guess
  };
  for (const Case& c : cases) EXPECT_EQ(window_event_may_change_what_shows(c.payload), c.may_change) << c.payload;
}

TEST(SwayIpcEvents, TheSubscriptionHoldsOnlyWhenSwaySaysSo) {
  EXPECT_TRUE(subscribed(R"({"success":true})"));
  // The string "true" is not the boolean, and a missing member or an empty reply counts as a
  // refusal too.
  for (const char* reply : {R"({"success":false})", "{}", "", R"({"success":"true"})"}) {
    EXPECT_FALSE(subscribed(reply)) << reply;
  }
}

}  // namespace
}  // namespace velmora::platform::sway_ipc
