// Blender previews: finished runs of one assistant message, the files their
// output reported, the checks on those files and the content-named cache.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "core/base64.hpp"
#include "core/sha.hpp"
#include "harness/blender/saved_renders.hpp"
#include "conversations/conversation_id.hpp"
#include "harness_fixture.hpp"
#include "imaging/image_codec.hpp"
#include "library/library_database.hpp"
#include "platform/system_services.hpp"

namespace velmora::harness {
namespace {

using namespace std::chrono_literals;
using Clock = std::filesystem::file_time_type::clock;

constexpr std::string_view kConversation = "chat-conversation-1";

// Fills all four channels, alpha included, with one shade. Tests vary size or shade to get
// different contents and so different cache names, and call this again with the same values to
// work out an expected name, which relies on the encoder giving the same bytes each time.
std::string png_bytes(std::uint32_t width, std::uint32_t height, std::uint8_t shade) {
  imaging::Picture picture{width, height, 4, std::vector<std::uint8_t>(std::size_t{width} * height * 4, shade)};
  auto png = imaging::encode_png(picture);
  return std::string(png->begin(), png->end());
}

// The file clock may count from another epoch than the system clock, so the time is converted
// before it is cut to milliseconds for the created_at and completed_at columns.
std::int64_t ms_of(Clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::file_clock::to_sys(time).time_since_epoch())
      .count();
}

std::string run_arguments(std::string_view command) {
  return core::Json{{"operation", "run"}, {"command", command}}.dump();
}

// Starts from a successful run with exit code 0. Keys in extra are added or replace the defaults,
// so a test states just what differs.
std::string run_result(const std::string& out, core::Json extra = core::Json::object()) {
  core::Json result{{"exitCode", 0}, {"stdout", out}};
  for (auto& [key, value] : extra.items()) result[key] = value;
  return result.dump();
}

// Sets up one conversation with two assistant messages and its working directory. The member order
// matters: work is computed from h, so h has to be declared first. run_start is initialised before
// the constructor body and is the common reference for file times and recorded runs.
class BlenderPreviews : public ::testing::Test {
 protected:
  BlenderPreviews() : work(conversations::harness_working_directory(h.data.path(), kConversation)) {
    std::filesystem::create_directories(work);
    auto db = library::open_library_db(h.app->handle());
    EXPECT_TRUE(db.has_value());
    EXPECT_TRUE(db->run("INSERT INTO chat_conversations (id, title, model, created_at, updated_at) "
                        "VALUES (?1, 't', 'm', 0, 0)",
                        std::string(kConversation)));
    // Runs are recorded under m1 by default; m2 stays without any, for the check that another
    // message sees none of them.
    for (const char* message : {"m1", "m2"}) {
      EXPECT_TRUE(db->run("INSERT INTO chat_messages (id, conversation_id, role, status, created_at) "
                          "VALUES (?1, ?2, 'assistant', 'done', 0)",
                          std::string(message), std::string(kConversation)));
    }
  }

  // A file written `age` before the run's start.
  std::filesystem::path render(const std::string& name, const std::string& bytes, std::chrono::milliseconds age = 0ms) {
    const auto path = work / name;
    std::ofstream(path, std::ios::binary) << bytes;
    // The temporary stream above is closed at the end of its statement, so no later write can
    // replace the time set here.
    std::filesystem::last_write_time(path, run_start - age);
    return path;
  }

  // Stores one tool call directly in the database. The defaults describe a completed local_project
  // call of m1; later moves its start against run_start, negative values meaning earlier, and its
  // completion follows one second after the start.
  void record(const std::string& id, const std::string& arguments, const std::string& result,
              std::chrono::seconds later = 0s, std::string tool = "local_project", std::string status = "completed",
              std::string message = "m1") {
    auto db = library::open_library_db(h.app->handle());
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->run("INSERT INTO chat_tool_calls (id, message_id, tool_name, arguments_json, result_json, status, "
                        "created_at, completed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                        id, message, tool, arguments, result, status, ms_of(run_start + later),
                        ms_of(run_start + later + 1s)));
  }

  test::Answer previews(core::Json extra = core::Json::object()) {
    core::Json args{{"conversationId", kConversation}, {"messageId", "m1"}};
    // Applied after the defaults, so extra may also replace conversationId or messageId.
    for (auto& [key, value] : extra.items()) args[key] = value;
    return h.app->call("desktop_harness_blender_previews", args);
  }

  std::filesystem::path cache() const { return h.data.path() / "harness" / "blender-preview-cache"; }

  testing::HarnessApp h;
  std::filesystem::path work;
  // An hour back, so the file times and runs placed a few seconds around it all lie in the past.
  Clock::time_point run_start = Clock::now() - 1h;
};

TEST(SavedRenderLines, QuotedPathsAfterSavedAreCounted) {
  // Text before the marker, a carriage return, double quotes and trailing spaces are accepted.
  // Passed over are the unquoted path, the one whose quotes don't match, the empty one and the one
  // with a control character.
  const auto paths = saved_render_paths(
      "Fra:1 Mem:12M | Saved: '/w/a.png'\r\n"
      "Saved: /w/unquoted.png\n"
      "  Saved: \"/w/b.png\"  \n"
      "Saved: '/w/mixed.png\"\n"
      "Saved: ''\n"
      "Saved: '/w/\x01.png'\n"
      "Info | Saved: '/w/c.png'");
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0].path, "/w/a.png");
  EXPECT_EQ(paths[1].path, "/w/b.png");
  EXPECT_EQ(paths[2].path, "/w/c.png");
  // Rejected lines take no number: a.png is 0, b.png is 1 and c.png is 2 although it stands on the
  // seventh line. The preview ids below are built from these numbers.
  EXPECT_EQ(paths[2].index, 2u);
}

TEST_F(BlenderPreviews, TakesCheckedRendersOfFinishedBlenderRuns) {
  const std::string image = png_bytes(4, 3, 200);
  const auto a = render("a.png", image);
  render("B.PNG", png_bytes(5, 5, 10));
  render("fake.jpg", png_bytes(2, 2, 1));            // PNG content under a JPEG name
  render("early.png", png_bytes(3, 3, 3), 3s);       // written before the run
  render("edge.png", png_bytes(3, 3, 4), 2s);        // inside the 2.5 s slack
  // A valid picture in the right folder, written in time. It is reported by an unquoted line and
  // by the runs that must be passed over, so its appearance in the answer would reveal a check
  // that failed to hold.
  render("skipped.png", png_bytes(6, 6, 6));
  test::TempDir outside;
  std::ofstream(outside / "far.png", std::ios::binary) << png_bytes(7, 7, 7);
  // Gives far.png a path that reads as if it lay in the working directory while it really resolves
  // outside. Comparing the text of the path would let it through.
  std::filesystem::create_directory_symlink(outside.path(), work / "linked");

  const auto line = [&](const std::string& name) { return "Saved: '" + (work / name).string() + "'\n"; };
  // The quoted reports are numbered 0 to 6: a.png, fake.jpg, B.PNG, early.png, linked/far.png,
  // far.png and edge.png. The unquoted skipped.png gets no number.
  record("newer", run_arguments("blender -b scene.blend -f 1"),
         run_result("Fra:1 | Saved: '" + a.string() + "'\n" + line("fake.jpg") + line("B.PNG") + line("early.png") +
                    "Saved: " + (work / "skipped.png").string() + "\n" + line("linked/far.png") +
                    "Saved: '" + (outside / "far.png").string() + "'\n" + line("edge.png")),
         0s);
  // The command is matched without regard to case, yet this run adds no entry: a.png was already
  // taken from the newer run and is listed once, under that run's id.
  record("older", run_arguments("BLENDER --background"), run_result(line("a.png")), -1s);
  // Each row spoils one condition of an otherwise acceptable run. The exit code must be the
  // integer 0, so 0.0 and a missing code fail as 1 does; a timeout, a sandbox denial, another
  // program, operation or tool, and an unfinished status exclude a run too.
  const struct {
    std::string id;
    std::string arguments;
    std::string result;
    std::string tool = "local_project";
    std::string status = "completed";
  } passed_over[] = {
      {"exit1", run_arguments("blender"), core::Json{{"exitCode", 1}, {"stdout", line("skipped.png")}}.dump()},
      {"float", run_arguments("blender"), core::Json{{"exitCode", 0.0}, {"stdout", line("skipped.png")}}.dump()},
      {"noexit", run_arguments("blender"), core::Json{{"stdout", line("skipped.png")}}.dump()},
      {"timeout", run_arguments("blender"), run_result(line("skipped.png"), {{"timedOut", true}})},
      {"denied", run_arguments("blender"), run_result(line("skipped.png"), {{"sandbox", {{"denied", true}}}})},
      {"other", run_arguments("ffmpeg -i x"), run_result(line("skipped.png"))},
      {"read", core::Json{{"operation", "read"}, {"command", "blender"}}.dump(), run_result(line("skipped.png"))},
      {"tool", run_arguments("blender"), run_result(line("skipped.png")), "local_computer"},
      {"running", run_arguments("blender"), run_result(line("skipped.png")), "local_project", "running"},
  };
  for (const auto& c : passed_over) record(c.id, c.arguments, c.result, -1s, c.tool, c.status);

  auto answer = previews();
  ASSERT_TRUE(answer.ok) << answer.error();
  // The cache name is the lower-case hex SHA-256 of the content followed by the extension as the
  // file had it, so B.PNG keeps "PNG".
  const auto digest_name = [](const std::string& bytes, const std::string& extension) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    return core::to_hex_lower(core::sha256(std::span(data, bytes.size()))) + "." + extension;
  };
  const auto entry = [&](const std::string& id, const std::string& bytes, const std::string& extension,
                         const std::string& name) {
    return core::Json{
        {"id", id}, {"type", "image"}, {"path", (cache() / digest_name(bytes, extension)).string()}, {"name", name}};
  };
  // A file that fails its check leaves a gap in the ids instead of moving the later ones up: 0, 2
  // and 6 remain of the seven reports.
  const core::Json expected = core::Json::array({
      entry("newer:blender:0", image, "png", "a.png"),
      entry("newer:blender:2", png_bytes(5, 5, 10), "PNG", "B.PNG"),
      entry("newer:blender:6", png_bytes(3, 3, 4), "png", "edge.png"),
  });
  EXPECT_EQ(answer.value, expected);
  std::ifstream cached(cache() / digest_name(image, "png"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(cached), {}), image);

  // A second call finds its copies cached and leaves them alone.
  const auto first_write = std::filesystem::last_write_time(cache() / digest_name(image, "png"));
  // Set back an hour, because a rewrite would stamp the copy with the present time and so be
  // visible in the comparison below.
  std::filesystem::last_write_time(cache() / digest_name(image, "png"), first_write - 1h);
  auto again = previews();
  ASSERT_TRUE(again.ok) << again.error();
  EXPECT_EQ(again.value, expected);
  EXPECT_EQ(std::filesystem::last_write_time(cache() / digest_name(image, "png")), first_write - 1h);
}

TEST_F(BlenderPreviews, StopsAtEightAndReviewsAtMostTwoByName) {
  std::string out;
  for (int i = 0; i < 10; ++i) {
    const std::string name = "frame" + std::to_string(i) + ".png";
    // The shade follows the index, so the ten frames differ in content and none can be merged with
    // another as a duplicate.
    render(name, png_bytes(200, 100, static_cast<std::uint8_t>(i)));
    out += "Saved: '" + (work / name).string() + "'\n";
  }
  // Writes frame1.png again with the same bytes and reports it a second time, as the eleventh
  // line.
  out += "Saved: '" + render("frame1.png", png_bytes(200, 100, 1)).string() + "'\n";
  record("run", run_arguments("blender"), run_result(out));

  auto all = previews();
  ASSERT_TRUE(all.ok) << all.error();
  ASSERT_EQ(all.value.size(), 8u);
  // The limit keeps the first eight in the order of the reports, frame0 to frame7, and drops the
  // rest without an error.
  EXPECT_EQ(all.value[7]["name"], "frame7.png");

  // Giving reviewNames selects by file name and adds the picture itself as a JPEG data URL.
  auto reviewed = previews({{"reviewNames", core::Json::array({"frame1.png"})}});
  ASSERT_TRUE(reviewed.ok) << reviewed.error();
  ASSERT_EQ(reviewed.value.size(), 1u);  // the repeated report is the same file
  EXPECT_EQ(reviewed.value[0]["name"], "frame1.png");
  const std::string data = reviewed.value[0]["imageData"];
  const std::string prefix = "data:image/jpeg;base64,";
  ASSERT_EQ(data.substr(0, prefix.size()), prefix);
  auto jpeg = core::base64_decode(std::string_view(data).substr(prefix.size()));
  ASSERT_TRUE(jpeg.has_value());
  EXPECT_EQ(imaging::detect_image_format(*jpeg), imaging::ImageFormat::Jpeg);
  auto size = imaging::read_image_size(imaging::ImageFormat::Jpeg, *jpeg);
  ASSERT_TRUE(size.has_value());
  // The scale is the smaller of 1080/200 = 5.4 and 1080/100 = 10.8, so the width reaches the bound
  // and the height becomes 100 * 5.4 = 540.
  EXPECT_EQ(size->width, 1080u);  // enlarged to fit 1080 x 1080
  EXPECT_EQ(size->height, 540u);

  // An empty list filters nothing but still asks for a review, so the limit is two here and not
  // eight.
  auto unfiltered = previews({{"reviewNames", core::Json::array()}});
  ASSERT_TRUE(unfiltered.ok) << unfiltered.error();
  EXPECT_EQ(unfiltered.value.size(), 2u);

  // Refused as a whole are three names, a name with a slash or a backslash, an empty name and one
  // of 256 characters. Names are plain file names, not paths.
  for (const core::Json& names : {core::Json{"a.png", "b.png", "c.png"}, core::Json::array({"out/a.png"}),
                                  core::Json::array({"a\\b.png"}), core::Json::array({""}),
                                  core::Json::array({std::string(256, 'a')})}) {
    EXPECT_EQ(previews({{"reviewNames", names}}).error(), kReviewNamesText) << names.dump();
  }
}

TEST_F(BlenderPreviews, HomeFolderIsARootInFullModeOnly) {
  const auto outside = h.home / "r.png";
  std::ofstream(outside, std::ios::binary) << png_bytes(2, 2, 2);
  // Stamped with the run's start so that the time check is met and the folder alone decides.
  std::filesystem::last_write_time(outside, run_start);
  record("run", run_arguments("blender"), run_result("Saved: '" + outside.string() + "'\n"));
  auto workspace = previews();
  ASSERT_TRUE(workspace.ok) << workspace.error();
  EXPECT_EQ(workspace.value, core::Json::array());
  // The cache folder is not created when no render passes.
  EXPECT_FALSE(std::filesystem::exists(cache()));

  // Neither the recorded run nor the file changes between the two calls; the permission alone
  // turns the empty answer into one entry.
  h.app->call_ok("desktop_harness_permission", {{"conversationId", kConversation}, {"permission", "full"}});
  auto full = previews();
  ASSERT_TRUE(full.ok) << full.error();
  ASSERT_EQ(full.value.size(), 1u);
  EXPECT_EQ(full.value[0]["name"], "r.png");

  EXPECT_EQ(h.app->call("desktop_harness_blender_previews", {{"conversationId", kConversation}, {"messageId", "m1"}},
                        "note_1")
                .error(),
            conversations::kInvalidConversationText);
  // Asked in full mode, where r.png is acceptable, so the empty list comes from m2 having no runs.
  // A message without runs is not an error.
  auto other_message = h.app->call("desktop_harness_blender_previews",
                                   {{"conversationId", kConversation}, {"messageId", "m2"}});
  ASSERT_TRUE(other_message.ok) << other_message.error();
  EXPECT_EQ(other_message.value, core::Json::array());
}

}  // namespace
}  // namespace velmora::harness
