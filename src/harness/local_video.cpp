/*
 * Decides whether a rendered video may be handed to the chat, and reports which media programs a
 * search path offers. The check narrows step by step: the shape of the relative path, its resolved
 * place in the workspace, then the opened file's secrecy, age and video track, and the first
 * failure ends it. From the opening on, each file check uses one descriptor, so they judge the
 * same file even if the path is replaced meanwhile.
 */
#include "harness/local_video.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/text.hpp"
#include "harness/mp4_boxes.hpp"
#include "platform/os_error.hpp"
#include "platform/process_info.hpp"
#include "platform/program_names.hpp"
#include "platform/unique_fd.hpp"
#include "storage/file_names.hpp"
#include "platform/secret_guard.hpp"

namespace velmora::harness {
namespace {

// Judges the text alone, before the disk is touched. "out/clip.MP4" passes; "/clip.mp4",
// "../clip.mp4", "./clip.mp4" and "clip.mov" do not.
bool is_plain_relative_mp4(std::string_view relative) {
  if (relative.empty() || relative.front() == '/' || relative.front() == '\\') return false;
  if (relative.size() >= 2 && relative[1] == ':') return false;  // a drive prefix
  std::filesystem::path path(relative);
  bool first = true;
  std::string last;
  for (const auto& part : path) {
    const std::string text = part.string();
    // A trailing slash yields an empty last component, which must not replace the file name
    // already found.
    if (text.empty()) continue;
    if (text == "..") return false;
    // Only a leading "." is refused; a later one, as in "out/./clip.mp4", is skipped and never
    // becomes the file name.
    if (text == "." && first) return false;
    first = false;
    if (text != ".") last = text;
  }
  // For "clip.mp4" the dot is at 4 and the size 8, so 8 - 4 - 1 = 3 characters follow it. A bare
  // ".mp4" has its dot at 0 and is refused for having no stem.
  const auto dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0 || last.size() - dot - 1 != 3) return false;
  return core::ascii_lower(last.substr(dot + 1)) == "mp4";
}

// Compares whole components, so "/work/ab" is not inside "/work/a" as a plain string prefix would
// suggest. Both paths must already be canonical, since ".." and links are not resolved here; equal
// paths count as inside.
bool lies_inside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}


std::optional<std::filesystem::path> find_tool(const std::optional<std::string>& search_path, std::string_view name) {
  if (!search_path) return std::nullopt;
  std::string_view rest = *search_path;
  while (true) {
    const auto colon = rest.find(':');
    // Without a further colon the count is npos, so substr takes all that is left: the last
    // directory is tried before the loop ends.
    const std::filesystem::path dir(rest.substr(0, colon));
    if (dir.is_absolute()) {
      std::error_code ec;
      const auto candidate = dir / name;
      if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

core::Json path_or_null(const std::optional<std::filesystem::path>& path) {
  return path ? core::Json(storage::display_path_string(*path)) : core::Json();
}

}  // namespace

core::Result<core::Json> check_video_deliverable(const std::filesystem::path& workspace,
                                                 const platform::KeptFromChildren& kept, std::string_view relative,
                                                 std::uint64_t started_at_ms,
                                                 std::chrono::system_clock::time_point now) {
  if (!is_plain_relative_mp4(relative)) return core::fail(std::string("请提供工作区内生成的 MP4 相对路径。"));
  std::error_code ec;
  const auto root = std::filesystem::canonical(workspace, ec);
  if (ec) return core::fail(std::string("无法读取当前工作区"));
  // Resolves symbolic links too, so a link in the workspace that points elsewhere becomes its real
  // target and fails the containment test below. The file must exist for this to succeed.
  const auto file = std::filesystem::canonical(root / std::filesystem::path(relative), ec);
  if (ec) return core::fail(std::string("没找到渲染出的 MP4，请检查命令输出。"));
  if (!lies_inside(file, root) || !std::filesystem::is_regular_file(file, ec)) {
    return core::fail(std::string("只可交付工作区内的 MP4 文件。"));
  }
  const platform::UniqueFd video_file(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (video_file.get() < 0) return core::fail(platform::os_error_text(errno));
  if (auto refused = platform::refuse_kept_secret(kept, video_file.get()); !refused)
    return std::unexpected(refused.error());
  struct stat info {};
  if (::fstat(video_file.get(), &info) != 0) return core::fail(platform::os_error_text(errno));

  // A start beyond what the clock can hold lies after now, and so fails.
  constexpr std::uint64_t kLatestStart = 1ULL << 53;
  // The subtraction is unsigned, so a start below the slack is clamped to 0 instead of wrapping:
  // 1500 gives 0, 10000 gives 8000.
  const std::uint64_t threshold_ms =
      started_at_ms < static_cast<std::uint64_t>(kFreshnessSlack.count()) ? 0 : started_at_ms - kFreshnessSlack.count();
  const auto threshold = std::chrono::system_clock::time_point(std::chrono::milliseconds(threshold_ms));
  const auto written = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  // With a start of 10000 ms, a file last written at 8000 ms still passes and one from 7999 ms
  // does not. A start of 0 is refused outright, as otherwise its threshold of 0 would let old
  // files through.
  if (started_at_ms == 0 || started_at_ms > kLatestStart || threshold > now || written < threshold) {
    return core::fail(std::string("这个文件在本轮开始前已存在，请提供本轮实际渲染的 MP4。"));
  }
  // A structure that cannot be read and a file without a video track give the same text.
  auto video = mp4_has_video_track(video_file.get(), static_cast<std::uint64_t>(info.st_size));
  if (!video || !*video) return core::fail(std::string(kNoVideoTrackText));
  const std::string name = file.filename().string();
  // Linux file names may hold arbitrary bytes, but JSON strings must be UTF-8.
  if (!core::is_valid_utf8(name)) return core::fail(std::string("视频文件名无效"));
  core::Json media = core::Json::object();
  media["name"] = name;
  media["path"] = storage::display_path_string(file);
  media["type"] = "video";
  core::Json answer = core::Json::object();
  answer["media"] = core::Json::array({media});
  answer["source"] = "local-render";
  return answer;
}

core::Result<std::filesystem::path> ffmpeg_tools_executable(std::string_view tool) {
  auto program = platform::current_executable_path();
  VELMORA_TRY(program);
  return program->parent_path() / "engines" / "media-tools" / platform::kFfmpegPackageFolder / "bin" / tool;
}

core::Json local_video_environment(const std::optional<std::string>& search_path,
                                   const std::optional<std::filesystem::path>& bundled_ffmpeg) {
  auto ffmpeg = find_tool(search_path, platform::kFfmpegExecutable);
  std::error_code ec;
  // The search path wins over the bundled copy. The error code keeps a failed lookup from
  // throwing; it just leaves the value null.
  if (!ffmpeg && bundled_ffmpeg && std::filesystem::is_regular_file(*bundled_ffmpeg, ec)) ffmpeg = bundled_ffmpeg;
  core::Json report = core::Json::object();
  report["ffmpeg"] = path_or_null(ffmpeg);
  report["outputFormat"] = "mp4";
  report["python"] = path_or_null(find_tool(search_path, platform::kPythonExecutable));
  return report;
}

}  // namespace velmora::harness
