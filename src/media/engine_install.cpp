/*
 * Installs the external media programs on demand and reports whether they are present. An install
 * turns a fixed table entry and the environment settings into two URLs, a size and a digest,
 * brings the ZIP into "_downloads", checks it, unpacks it and then looks for the program itself.
 * One lock per kind is held for the whole install, and presence is tested both before and after
 * taking it. FFmpeg differs from the two engines: programs already on the system are preferred,
 * and the package is used only when one of the pair is missing.
 */
#include "media/engine_install.hpp"

#include <charconv>

#include "core/poisoned_mutex.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "media/engine_folders.hpp"
#include "platform/executable_lookup.hpp"
#include "platform/os_error.hpp"
#include "platform/program_names.hpp"
#include "platform/system_services.hpp"
#include "shell/app_handle.hpp"
#include "storage/file_digest.hpp"
#include "storage/file_names.hpp"
#include "platform/process_tree.hpp"

namespace velmora::media {
namespace fs = std::filesystem;

namespace {

// The digests of the published archives. Until an archive is published its
// digest is all zeros, which no download matches: nothing unverified runs.
constexpr std::string_view kUnpublishedDigest = "0000000000000000000000000000000000000000000000000000000000000000";

// The views point at string literals, so an entry owns nothing and can be copied freely. `file`
// serves both URLs and the local archive name, `tag` only the release URL, and `pin_name` is the
// key looked up in the pins setting.
struct ArchiveFacts {
  std::string_view label, file, tag, connecting, downloading, version;
  std::uint64_t size;
  std::string_view pin_name;
};

// The tag is the same as in the RIFE entry: on the release host this ZIP is looked up under the
// RIFE release. The tools have no version text.
constexpr ArchiveFacts kFfmpegFacts{"FFmpeg / FFprobe 工具", "ffmpeg-tools-n8.1-linux64-gpl.zip",
                                    "engine-rife-20221029", "connecting-ffmpeg-tools", "downloading-ffmpeg-tools", "",
                                    109205730, "ffmpeg"};
constexpr ArchiveFacts kRifeFacts{"RIFE 引擎", "rife-ncnn-vulkan-20221029-ubuntu-lite.zip", "engine-rife-20221029",
                                  "connecting-rife", "downloading-rife", "20221029", 123750542, "rife"};
constexpr ArchiveFacts kRealesrganFacts{"Real-ESRGAN 引擎", "realesrgan-ncnn-vulkan-20220424-ubuntu.zip",
                                        "engine-realesrgan-20220424", "connecting-realesrgan",
                                        "downloading-realesrgan", "20220424", 45474481, "realesrgan"};

const ArchiveFacts& facts(EngineKind kind) {
  switch (kind) {
    case EngineKind::ffmpeg_tools: return kFfmpegFacts;
    case EngineKind::rife: return kRifeFacts;
    case EngineKind::realesrgan: return kRealesrganFacts;
  }
  return kRifeFacts;
}

// The match is exact, so other addresses of the loopback range do not count, and the IPv6 form
// must carry its brackets.
bool is_loopback_base(const core::Url& url) {
  return url.host == "127.0.0.1" || url.host == "localhost" || url.host == "[::1]";
}

// The configured base when usable (https, or http on a loopback host),
// trailing slashes dropped; otherwise the built-in one.
std::string base_setting(const shell::AppHandle& app, std::string_view variable, std::string_view fallback,
                         bool* loopback = nullptr) {
  // Cleared first, so that a missing or rejected setting reports false. The caller accepts pins on
  // the strength of this flag.
  if (loopback) *loopback = false;
  if (auto text = app.services().environment()(variable)) {
    std::string_view base = core::trim_unicode(*text);
    while (base.ends_with('/')) base.remove_suffix(1);
    // A base with a user name or password in it is refused as a whole. What is returned is the
    // trimmed text that was checked, not a URL rebuilt from its parts.
    if (auto url = core::parse_url(base); url && url->has_host() && !url->has_credentials() &&
                                          (url->scheme == "https" || (url->scheme == "http" && is_loopback_base(*url)))) {
      if (loopback) *loopback = is_loopback_base(*url);
      return std::string(base);
    }
  }
  return std::string(fallback);
}

// "rife=SIZE:SHA256" out of the pins setting, when it names this engine.
std::optional<std::pair<std::uint64_t, std::string>> pinned(std::string_view pins, std::string_view name) {
  while (!pins.empty()) {
    const std::string_view item = pins.substr(0, pins.find(','));
    // The extra 1 drops the comma, and the min covers the last item, which has none. With
    // "rife=12:ab,ffmpeg=7:cd" the first round takes 10 characters and removes 11; the second
    // takes the remaining 11 and removes just those.
    pins.remove_prefix(std::min(pins.size(), item.size() + 1));
    const auto equals = item.find('=');
    const auto colon = item.find(':');
    // A malformed item is passed over rather than ending the search, so one bad entry does not
    // disable those after it. The first usable item with the right name wins.
    if (equals == std::string_view::npos || colon == std::string_view::npos || colon < equals) continue;
    if (core::trim_unicode(item.substr(0, equals)) != name) continue;
    const std::string_view size_text = item.substr(equals + 1, colon - equals - 1);
    std::uint64_t size = 0;
    // from_chars takes no leading space, and an empty size or one too large for 64 bits is an
    // error, so such an item is skipped.
    if (std::from_chars(size_text.data(), size_text.data() + size_text.size(), size).ec != std::errc()) continue;
    // Digests are later compared as plain text in upper case, so a pin written in lower case has
    // to be raised here.
    return std::pair{size, core::ascii_upper(core::trim_unicode(item.substr(colon + 1)))};
  }
  return std::nullopt;
}

// Symbolic links are followed: a link to a file counts, a link to nothing does not. A path that
// cannot be examined is reported as absent.
bool exists_as_file(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

// One lock per installation: the FFmpeg tools as the callers rely on, the
// engines so that two installs never share "download.tmp" or unpack over
// each other.
core::PoisonableMutex& install_lock(EngineKind kind) {
  // The enum value is the index, so a new kind needs a larger array as well as its own entry in
  // `facts`.
  static core::PoisonableMutex locks[3];
  return locks[static_cast<int>(kind)];
}

// Reuse, or download, then verify the archive at `archive`.
core::Result<void> fetch_verified(const shell::AppHandle& app, const fs::path& archive, const ProgressId& id,
                                  const EngineArchive& wanted, std::string_view digest_prefix) {
  std::error_code ignored;
  auto existing = exists_as_file(archive) ? storage::sha256_file_hex(archive, app.process_tree().kept())
                                          : core::Result<std::string>(std::string());
  // A matching archive left by an earlier attempt is reused without any network access. One that
  // is unreadable or differs is deleted before the download starts.
  if (!existing || *existing != wanted.spec.expected_digest) {
    fs::remove(archive, ignored);
    auto downloaded = download_engine_archive(app, archive, id, wanted.spec);
    VELMORA_TRY(downloaded);
  }
  // The digest is taken from the file at its final path on both routes, so a reused archive is
  // read twice. On a mismatch the file is deleted and the next attempt downloads afresh.
  auto digest = storage::sha256_file_hex(archive, app.process_tree().kept());
  VELMORA_TRY(digest);
  if (*digest != wanted.spec.expected_digest) {
    fs::remove(archive, ignored);
    return core::fail(std::string(digest_prefix) + " 校验失败: 期望 " + wanted.spec.expected_digest + "，实际 " + *digest);
  }
  return {};
}

// Any kind other than `rife` is treated as Real-ESRGAN here, so `ffmpeg_tools` must not be passed.
core::Result<EngineInstallStatus> engine_status(const shell::AppHandle& app, EngineKind kind) {
  auto root = program_install_dir(app);
  VELMORA_TRY(root);
  auto folder = kind == EngineKind::rife ? rife_engine_folder(app) : realesrgan_engine_folder(app);
  VELMORA_TRY(folder);
  auto exe = kind == EngineKind::rife ? rife_exe_path(app) : realesrgan_exe_path(app);
  VELMORA_TRY(exe);
  const EngineArchive archive = engine_archive(app, kind);
  EngineInstallStatus status;
  // Presence of the program file is the whole test. The version below comes from the table and is
  // not asked of the installed program.
  status.installed = exists_as_file(*exe);
  status.version = archive.version;
  status.install_dir = storage::display_path_string(*root);
  status.engine_dir = storage::display_path_string(*folder);
  status.exe_path = storage::display_path_string(*exe);
  status.asset_url = archive.spec.sources[0].url;
  status.zip_sha256 = archive.spec.expected_digest;
  status.zip_size = archive.spec.expected_size;
  return status;
}


core::Result<EngineInstallStatus> install_engine(const shell::AppHandle& app, const ProgressId& id, EngineKind kind) {
  auto status = engine_status(app, kind);
  VELMORA_TRY(status);
  // Tested before locking, so that an engine already in place is reported without waiting for the
  // lock.
  if (status->installed) return status;
  auto lock = install_lock(kind).lock();
  VELMORA_TRY(lock);
  // Another thread may have finished the same install while this one waited, so the status read
  // before the lock is stale.
  status = engine_status(app, kind);
  VELMORA_TRY(status);
  if (status->installed) return status;

  const bool rife = kind == EngineKind::rife;
  const std::string name = rife ? "RIFE" : "Real-ESRGAN";
  const std::string stage = rife ? "rife" : "realesrgan";
  const std::string exe_name(rife ? kRifeExecutable : kRealesrganExecutable);
  auto root = rife ? frame_interpolation_engine_dir(app) : upscaling_engine_dir(app);
  VELMORA_TRY(root);
  auto folder = rife ? rife_engine_folder(app) : realesrgan_engine_folder(app);
  VELMORA_TRY(folder);
  const EngineArchive wanted = engine_archive(app, kind);

  std::error_code ec;
  fs::create_directories(*root / "_downloads", ec);
  if (ec) return core::fail("创建 " + name + " 下载目录失败: " + platform::os_error_text(ec));
  const fs::path archive = *root / "_downloads" / wanted.file_name;
  auto fetched = fetch_verified(app, archive, id, wanted, name + " 引擎");
  VELMORA_TRY(fetched);

  // A folder without its program is the remains of an incomplete install. It is cleared so that
  // old files do not mix with the new ones.
  if (fs::exists(*folder, ec) && !exists_as_file(*folder / exe_name)) {
    fs::remove_all(*folder, ec);
    if (ec) return core::fail("清理旧 " + name + " 引擎失败: " + platform::os_error_text(ec));
  }
  fs::path destination = *root;
  // The two ZIPs are laid out differently. RIFE is unpacked into the parent, so its archive must
  // bring the engine folder along; Real-ESRGAN needs the folder made first, with its program at
  // the top of the archive.
  if (!rife) {
    fs::create_directories(*folder, ec);
    if (ec) return core::fail("创建 Real-ESRGAN 引擎目录失败: " + platform::os_error_text(ec));
    destination = *folder;
  }
  emit_rife_engine_progress(app, id, "extracting-" + stage, "解压 " + name + " 引擎", 0, 0);
  auto extracted = extract_engine_archive(archive, destination);
  VELMORA_TRY(extracted);
  // Deleted only after unpacking succeeded; after a failed extraction the ZIP stays and the next
  // attempt can reuse it. A failure to delete does not fail the install.
  fs::remove(archive, ec);
  status = engine_status(app, kind);
  VELMORA_TRY(status);
  if (!status->installed) return core::fail(name + " 引擎解压完成，但没有找到 " + exe_name);
  emit_rife_engine_progress(app, id, stage + "-ready", name + " 引擎已就绪", 1, 1);
  return status;
}

bool answers_version(platform::ProcessTree& tree, std::string_view tool) {
  // The output is not looked at: the tool counts as present when the run yields a result instead
  // of an error.
  auto run = run_hidden_process(tree, ToolCommand{std::string(tool), {"-version"}, {}}, tool);
  return run.has_value();
}

}  // namespace

EngineArchive engine_archive(const shell::AppHandle& app, EngineKind kind) {
  const ArchiveFacts& f = facts(kind);
  bool loopback = false;
  const std::string mirror = base_setting(app, kEngineMirrorVariable, kDefaultEngineMirror, &loopback);
  const std::string release = base_setting(app, kEngineReleaseVariable, kDefaultEngineRelease);
  EngineArchive archive;
  archive.file_name = f.file;
  archive.version = f.version;
  archive.spec.label = f.label;
  archive.spec.connecting_stage = f.connecting;
  archive.spec.downloading_stage = f.downloading;
  // The order matters, as the mirror is tried before the release host, and the first URL is also
  // the one shown in the engine status.
  archive.spec.sources = {EngineDownloadSource{"COS 主源", mirror + "/client-assets/" + std::string(f.file)},
                          EngineDownloadSource{"GitHub 备用源", release + "/releases/download/" + std::string(f.tag) +
                                                                   "/" + std::string(f.file)}};
  archive.spec.expected_size = f.size;
  archive.spec.expected_digest = kUnpublishedDigest;
  // Pins count only while the mirror is on a loopback host; a loopback release base does not
  // enable them. Size and digest are replaced together, and an engine not named in the pins keeps
  // its built-in values.
  if (loopback) {
    if (auto pins = app.services().environment()(kEnginePinsVariable)) {
      if (auto pin = pinned(*pins, f.pin_name)) {
        archive.spec.expected_size = pin->first;
        archive.spec.expected_digest = pin->second;
      }
    }
  }
  return archive;
}

core::Json engine_status_json(const EngineInstallStatus& status) {
  core::Json out = core::Json::object();
  out["installed"] = status.installed;
  out["version"] = status.version;
  out["installDir"] = status.install_dir;
  out["engineDir"] = status.engine_dir;
  out["exePath"] = status.exe_path;
  out["assetUrl"] = status.asset_url;
  out["zipSha256"] = status.zip_sha256;
  out["zipSize"] = status.zip_size;
  return out;
}

std::optional<fs::path> find_tool_on_path(platform::ProcessTree& tree, std::string_view tool) {
  if (auto found = platform::find_executable_in_path(tool)) return found;
  // Here the result is the bare tool name rather than a full path, so callers must start it in a
  // way that looks names up.
  if (answers_version(tree, tool)) return fs::path(std::string(tool));
  return std::nullopt;
}

core::Result<FfmpegToolPaths> ensure_ffmpeg_tools(const shell::AppHandle& app, const ProgressId& id) {
  auto ffmpeg = find_tool_on_path(app.process_tree(), "ffmpeg");
  auto ffprobe = find_tool_on_path(app.process_tree(), "ffprobe");
  // System programs are used only as a pair; if one is missing, both come from the package, so the
  // two are not mixed.
  if (ffmpeg && ffprobe) return FfmpegToolPaths{*ffmpeg, *ffprobe};
  auto package_ffmpeg = ffmpeg_package_tool_path(app, "ffmpeg");
  VELMORA_TRY(package_ffmpeg);
  auto package_ffprobe = ffmpeg_package_tool_path(app, "ffprobe");
  VELMORA_TRY(package_ffprobe);
  if (!exists_as_file(*package_ffmpeg) || !exists_as_file(*package_ffprobe)) {
    auto lock = install_lock(EngineKind::ffmpeg_tools).lock();
    if (!lock) return core::fail("FFmpeg tools install lock is poisoned");
    // Repeated under the lock, since another thread may have installed the package in the
    // meantime.
    if (!exists_as_file(*package_ffmpeg) || !exists_as_file(*package_ffprobe)) {
      auto root = media_tools_dir(app);
      VELMORA_TRY(root);
      std::error_code ec;
      fs::create_directories(*root / "_downloads", ec);
      if (ec) return core::fail("创建 FFmpeg 工具下载目录失败: " + platform::os_error_text(ec));
      const EngineArchive wanted = engine_archive(app, EngineKind::ffmpeg_tools);
      const fs::path archive = *root / "_downloads" / wanted.file_name;
      auto fetched = fetch_verified(app, archive, id, wanted, "FFmpeg 工具");
      VELMORA_TRY(fetched);
      const fs::path package = *root / platform::kFfmpegPackageFolder;
      // Even if only one program is missing the whole package folder goes, so both come from the
      // same ZIP. That ZIP is unpacked into the parent and must contain the folder itself.
      if (fs::exists(package, ec)) {
        fs::remove_all(package, ec);
        if (ec) return core::fail("清理旧 FFmpeg 工具失败: " + platform::os_error_text(ec));
      }
      emit_rife_engine_progress(app, id, "extracting-ffmpeg-tools", "解压 FFmpeg / FFprobe", 0, 0);
      auto extracted = extract_engine_archive(archive, *root);
      VELMORA_TRY(extracted);
      fs::remove(archive, ec);
      if (!exists_as_file(*package_ffmpeg) || !exists_as_file(*package_ffprobe)) {
        return core::fail("FFmpeg / FFprobe 工具解压完成，但没有找到可执行文件");
      }
      emit_rife_engine_progress(app, id, "ffmpeg-tools-ready", "FFmpeg / FFprobe 已就绪", 1, 1);
    }
  }
  // Reached both when the package was already there and after a fresh install, so the paths are
  // checked once more before they are handed out.
  if (exists_as_file(*package_ffmpeg) && exists_as_file(*package_ffprobe)) {
    return FfmpegToolPaths{*package_ffmpeg, *package_ffprobe};
  }
  return core::fail("没有找到 FFmpeg / FFprobe，也无法安装内置工具包");
}

core::Result<EngineInstallStatus> rife_engine_status(const shell::AppHandle& app) {
  return engine_status(app, EngineKind::rife);
}
core::Result<EngineInstallStatus> realesrgan_engine_status(const shell::AppHandle& app) {
  return engine_status(app, EngineKind::realesrgan);
}
// When the engine is already installed this returns its status without sending any progress event,
// so a caller must rely on the result and not wait for the "-ready" stage.
core::Result<EngineInstallStatus> download_rife_engine(const shell::AppHandle& app, const ProgressId& id) {
  return install_engine(app, id, EngineKind::rife);
}
core::Result<EngineInstallStatus> download_realesrgan_engine(const shell::AppHandle& app, const ProgressId& id) {
  return install_engine(app, id, EngineKind::realesrgan);
}

}  // namespace velmora::media
