/*
 * Extracts one JPEG frame with FFmpeg into a private temporary folder and returns it as a data
 * URL. Up to three seek positions are tried, and the first run that exits with 0 and leaves a file
 * wins. The folder is removed on return, so the image is read into memory before that.
 */
#include "media/video_thumb.hpp"

#include <stdlib.h>

#include <filesystem>

#include "core/base64.hpp"
#include "core/bytes.hpp"
#include "core/text.hpp"
#include "media/engine_folders.hpp"
#include "media/tool_runner.hpp"
#include "platform/os_error.hpp"
#include "shell/app_handle.hpp"
#include "storage/file_io.hpp"
#include "storage/file_names.hpp"
#include "platform/process_tree.hpp"

namespace velmora::media {
namespace fs = std::filesystem;

namespace {

// Tried in this order: the later positions serve clips shorter than a second, and the last takes
// the very first frame.
constexpr std::string_view kSeekPositions[] = {"00:00:01.000", "00:00:00.250", "00:00:00.000"};

// A folder only this user can enter (mkdtemp makes it 0700), so the still
// is never written under a name another user could have prepared.
core::Result<fs::path> private_temporary_folder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "velmora-thumb-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable string, and `pattern` holds
  // the real folder name afterwards.
  if (!::mkdtemp(pattern.data())) return core::fail(platform::os_error_text(errno));
  return fs::path(pattern);
}

}  // namespace

core::Result<std::string> get_video_thumb(const shell::AppHandle& app, const std::string& path) {
  return make_video_thumb(app.process_tree(), local_input_path(path), app.clock());
}

core::Result<std::string> make_video_thumb(platform::ProcessTree& tree, const fs::path& given,
                                           const core::Clock& clock) {
  const fs::path video = tool_input_path(given);
  std::error_code ec;
  if (!fs::is_regular_file(video, ec)) return core::fail("video file not found: " + storage::display_path_string(video));
  auto folder = private_temporary_folder();
  VELMORA_TRY(folder);
  // A clock before 1970 gives a negative time, which is raised to 0 so the name holds digits only.
  const fs::path still = *folder / ("thumb_" + std::to_string(std::max<std::int64_t>(clock.now_unix_millis(), 0)) + ".jpg");
  RemovedFolder cleanup{*folder};

  std::string last_error;
  bool made = false;
  for (const std::string_view seek : kSeekPositions) {
    // Clears what an earlier attempt may have left, so that finding the file below proves this
    // attempt wrote it.
    fs::remove(still, ec);
    // "-ss" ahead of "-i" seeks in the input before decoding. The height -2 keeps the aspect ratio
    // and an even number: 1920x1080 becomes 360x202.
    auto tool = RunningTool::start(tree,
                                   ToolCommand{"ffmpeg",
                                               {"-y", "-hide_banner", "-loglevel", "error", "-ss", std::string(seek), "-i",
                                                video.string(), "-frames:v", "1", "-vf", "scale=360:-2", "-q:v", "6",
                                                still.string()},
                                               {},
                                               {*folder}});
    // A tool that cannot start ends the loop at once, as another seek position would not change
    // that.
    if (!tool) return core::fail(start_failure("FFmpeg", tool.error()));
    auto run = (*tool)->wait();
    // FFmpeg can exit with 0 without writing a frame when the seek lies past the end, hence the
    // test for the file.
    if (run && run->exit_code == 0 && fs::exists(still, ec)) {
      made = true;
      break;
    }
    // Each finished attempt overwrites the text, so the final error comes from the last one that
    // finished. Tool output may be invalid UTF-8 and is converted before trimming.
    if (run) {
      last_error = core::trim_unicode(core::utf8_lossy(run->errors));
      if (last_error.empty()) last_error = core::trim_unicode(core::utf8_lossy(run->output));
    }
  }
  if (!made) {
    return core::fail(last_error.empty() ? std::string("video thumbnail generation failed")
                                         : "video thumbnail generation failed: " + last_error);
  }
  auto bytes = storage::read_file_bytes(still, tree.kept());
  if (!bytes) return core::fail(platform::os_error_text(bytes.error()));
  return "data:image/jpeg;base64," + core::base64_encode(core::byte_span(*bytes));
}

}  // namespace velmora::media
