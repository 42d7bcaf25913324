// Publishing a locally rendered MP4: path rules, freshness and the box
// structure of small fixture files written here.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "conversations/conversation_id.hpp"
#include "harness/local_video.hpp"
#include "harness/mp4_boxes.hpp"
#include "harness_fixture.hpp"
#include "platform/system_services.hpp"

namespace velmora::harness {
namespace {

// Builds one MP4 box: a four-byte size with the highest byte first, the type, then the payload.
// The size counts its own 8-byte header, so the payload "frames" gives 14 and an empty payload
// gives 8. The type has to be four characters long, or the size no longer fits the content.
std::string box(std::string_view type, std::string_view payload) {
  const auto size = static_cast<std::uint32_t>(payload.size() + 8);
  std::string out{char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
  return out.append(type).append(payload);
}

// Puts together the smallest file the publisher accepts as a video. The handler type, "vide" for
// video or "soun" for sound, sits after 8 zero bytes of the hdlr payload and is what tells the
// tracks apart. The empty tkhd and mdhd boxes make the reader step over siblings to reach it.
std::string mp4(std::string_view handler, bool moov_last = false) {
  const std::string hdlr = box("hdlr", std::string(8, '\0') + std::string(handler) + std::string(12, '\0'));
  const std::string moov = box("moov", box("trak", box("tkhd", "") + box("mdia", box("mdhd", "") + hdlr)));
  const std::string ftyp = box("ftyp", "isom" + std::string(4, '\0'));
  const std::string mdat = box("mdat", "frames");
  // Both orders are valid in MP4 files. With moov last, the reader has to get past the media data
  // before it finds the track.
  return moov_last ? ftyp + mdat + moov : ftyp + moov + mdat;
}

// Wall-clock time, because it is compared with a file's modification time; a steady clock has no
// common zero point with that.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class LocalVideo : public ::testing::Test {
 protected:
  // Members are initialised in the order of their declaration, so `h` must stay above `workspace`,
  // whose path is taken from it.
  LocalVideo() : workspace(conversations::harness_working_directory(h.data.path(), "chat-conversation-1")) {
    std::filesystem::create_directories(workspace / "out");
  }
  void write(const std::string& relative, const std::string& bytes) {
    std::ofstream(workspace / relative, std::ios::binary) << bytes;
  }
  // `started_at` is the start of the round in milliseconds since the epoch. A file counts as fresh
  // when it was written after that.
  test::Answer publish(const std::string& path, std::int64_t started_at) {
    return h.app->call("desktop_harness_local_video", {{"conversationId", "chat-conversation-1"},
                                                       {"operation", "publish"},
                                                       {"path", path},
                                                       {"startedAt", started_at}});
  }
  testing::HarnessApp h;
  std::filesystem::path workspace;
};

TEST_F(LocalVideo, PublishesAFreshVideoOfTheWorkspace) {
  // Taken before the files are written, so both belong to the round that begins here.
  const auto started = now_ms();
  write("out/clip.MP4", mp4("vide"));
  auto answer = publish("out/clip.MP4", started);
  ASSERT_TRUE(answer.ok) << answer.error();
  // The answer carries the resolved absolute path, while the request gave a relative one. The
  // capital extension is accepted and stays as it is in the name.
  const auto file = std::filesystem::canonical(workspace / "out/clip.MP4").string();
  EXPECT_EQ(answer.value, (core::Json{{"media", core::Json::array({{{"name", "clip.MP4"}, {"path", file}, {"type", "video"}}})},
                                      {"source", "local-render"}}));
  write("late.mp4", mp4("vide", true));
  EXPECT_TRUE(publish("late.mp4", started).ok);
}

// The files differ in one respect each, so a row's error can be traced to a single rule.
TEST_F(LocalVideo, RefusesWhatIsNotThisRoundsVideo) {
  const auto started = now_ms();
  write("sound.mp4", mp4("soun"));
  // Three stray bytes after the last box are too few for another header. The file is refused
  // although its video track is intact.
  write("torn.mp4", mp4("vide") + "abc");
  write("empty.mp4", box("ftyp", "isom" + std::string(4, '\0')) + box("moov", ""));
  test::TempDir outside;
  // The target is a proper video, so the link to it is refused for where it leads and not for what
  // it holds.
  std::ofstream(outside / "x.mp4") << mp4("vide");
  std::filesystem::create_symlink(outside / "x.mp4", workspace / "link.mp4");
  const std::string kTrack(kNoVideoTrackText);
  // The path rules come first and share one message: parent and "./" steps, absolute and drive
  // paths, a bare extension and a longer suffix all fail there. The last two rows name a sound
  // file yet expect the freshness error, so age is checked before tracks. A start of 0 is refused
  // too, and so is one 60,000 ms after the file was written.
  const struct {
    std::string path;
    std::int64_t started_at;
    std::string error;
  } cases[] = {
      {"sound.mp4", started, kTrack},
      {"torn.mp4", started, kTrack},
      {"empty.mp4", started, kTrack},
      {"link.mp4", started, "只可交付工作区内的 MP4 文件。"},
      {"missing.mp4", started, "没找到渲染出的 MP4，请检查命令输出。"},
      {"../x.mp4", started, "请提供工作区内生成的 MP4 相对路径。"},
      {"./sound.mp4", started, "请提供工作区内生成的 MP4 相对路径。"},
      {"/sound.mp4", started, "请提供工作区内生成的 MP4 相对路径。"},
      {"C:sound.mp4", started, "请提供工作区内生成的 MP4 相对路径。"},
      {".mp4", started, "请提供工作区内生成的 MP4 相对路径。"},
      {"sound.mp4a", started, "请提供工作区内生成的 MP4 相对路径。"},
      {"sound.mp4", 0, "这个文件在本轮开始前已存在，请提供本轮实际渲染的 MP4。"},
      {"sound.mp4", started + 60'000, "这个文件在本轮开始前已存在，请提供本轮实际渲染的 MP4。"},
  };
  for (const auto& c : cases) {
    auto answer = publish(c.path, c.started_at);
    EXPECT_EQ(answer.error(), c.error) << c.path;
  }
}

TEST_F(LocalVideo, ReadOnlyConversationsGetNothing) {
  h.app->call_ok("desktop_harness_permission", {{"conversationId", "chat-conversation-1"}, {"permission", "read_only"}});
  // The publish request has no path and still gets the permission text, so the mode is checked
  // before the other arguments.
  for (const char* operation : {"environment", "publish"}) {
    EXPECT_EQ(h.app->call_error("desktop_harness_local_video",
                                {{"conversationId", "chat-conversation-1"}, {"operation", operation}}),
              "请允许在工作区内修改后再渲染并交付视频。");
  }
}

TEST_F(LocalVideo, EnvironmentReportsToolsOnAbsolutePathEntries) {
  test::TempDir bin;
  std::filesystem::create_directory(bin / "ffmpeg");  // a folder, not the program
  // Created without execute permission, and still reported below: being a regular file with the
  // right name is enough.
  std::ofstream(bin / "python3") << "#!/bin/sh\n";
  test::TempDir engines;
  const auto bundled = engines / "bin/ffmpeg";
  // The first entry is relative and has to be skipped; the second is the folder prepared above.
  const std::string path = "relative:" + bin.path().string();
  // `bundled` does not exist yet and the entry named ffmpeg is a folder, so ffmpeg is reported as
  // null and not as a path that cannot be run.
  const core::Json report = local_video_environment(path, bundled);
  EXPECT_EQ(report, (core::Json{{"ffmpeg", nullptr}, {"outputFormat", "mp4"}, {"python", (bin / "python3").string()}}));
  EXPECT_EQ(local_video_environment("bin", std::nullopt),
            (core::Json{{"ffmpeg", nullptr}, {"outputFormat", "mp4"}, {"python", nullptr}}));

  // The media engines' own ffmpeg stands in when PATH has none, never before it.
  std::filesystem::create_directories(bundled.parent_path());
  std::ofstream(bundled) << "#!/bin/sh\n";
  EXPECT_EQ(local_video_environment(path, bundled)["ffmpeg"], bundled.string());
  // Swaps the folder for a file of the same name. From here both candidates exist, and the one on
  // PATH has to win.
  std::filesystem::remove(bin / "ffmpeg");
  std::ofstream(bin / "ffmpeg") << "#!/bin/sh\n";
  EXPECT_EQ(local_video_environment(path, bundled)["ffmpeg"], (bin / "ffmpeg").string());
}

TEST_F(LocalVideo, EnvironmentCommandReadsTheAppPath) {
  test::TempDir bin;
  std::ofstream(bin / "ffmpeg") << "#!/bin/sh\n";
  // Replaces the app's view of the environment, so programs installed on the machine cannot change
  // the report. The lambda holds its own copy of the path and answers nothing for names other than
  // PATH.
  h.app->handle().services().set_environment(
      [path = bin.path().string()](std::string_view name) -> std::optional<std::string> {
        if (name == "PATH") return path;
        return std::nullopt;
      });
  const auto report = h.app->call_ok("desktop_harness_local_video",
                                     {{"conversationId", "chat-conversation-1"}, {"operation", "environment"}});
  EXPECT_EQ(report, (core::Json{{"ffmpeg", (bin / "ffmpeg").string()}, {"outputFormat", "mp4"}, {"python", nullptr}}));
}

TEST(Mp4Boxes, SizeZeroRunsToTheEndAndBadSizesFail) {
  test::TempDir dir;
  const auto file = dir / "boxes";
  // A size of 0 stretches mdat over "rest" to the end of the file, giving 2 boxes. Sizes 4 and 32
  // fail in a file of 8 bytes. A size of 1 means that a 64-bit size follows the type; here it is
  // 16, the whole file. The explicit lengths keep the zero bytes in the strings, and the split
  // literals stop "abcd" from being read as part of the hex escape.
  const struct {
    std::string bytes;
    bool ok;
    std::size_t count;
  } cases[] = {
      {box("ftyp", "12345678") + std::string("\0\0\0\0mdat", 8) + "rest", true, 2},
      {std::string("\0\0\0\x04" "abcd", 8), false, 0},      // smaller than its header
      {std::string("\0\0\0\x20" "abcd", 8), false, 0},      // larger than what remains
      {box("free", "") + "1234567", false, 0},              // a remainder under 8 bytes
      {std::string("\0\0\0\x01" "big " "\0\0\0\0\0\0\0\x10", 16), true, 1},
  };
  for (const auto& c : cases) {
    std::ofstream(file, std::ios::binary) << c.bytes;
    const int fd = ::open(file.c_str(), O_RDONLY);
    // Reads from offset 0 over the full size of the file. The descriptor is closed before the
    // checks, so a failed assertion does not leave it open.
    auto boxes = read_mp4_boxes(fd, 0, c.bytes.size());
    ::close(fd);
    ASSERT_EQ(boxes.has_value(), c.ok) << c.bytes.size();
    if (c.ok) {
      EXPECT_EQ(boxes->size(), c.count);
    }
  }
}

}  // namespace
}  // namespace velmora::harness
