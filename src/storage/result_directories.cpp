/*
 * Keeps the chosen result folder and the earlier ones in a JSON settings file with a backup twin,
 * and answers from it where results go and where to look for them. Reading can also write: it
 * creates a missing backup, restores a damaged main file and sets the damaged bytes aside. So
 * loading and saving both take one process-wide lock around read_result_directories. A new choice
 * passes validate_result_directory before it is stored, and the folder it replaces moves to the
 * previous list, so chat results there are still found.
 */
#include "storage/result_directories.hpp"

#include <sys/statfs.h>

#include <array>
#include <linux/magic.h>
#include <system_error>

#include "core/poisoned_mutex.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "storage/atomic_write.hpp"
#include "storage/file_io.hpp"
#include "storage/file_names.hpp"
#include "storage/local_paths.hpp"

namespace velmora::storage {
namespace {

// The stored form: paths as text.
struct StoredState {
  std::optional<std::string> current;
  std::vector<std::string> previous;
};

}  // namespace
}  // namespace velmora::storage

template <>
struct velmora::core::JsonRecord<velmora::storage::StoredState> {
  static constexpr std::string_view name = "ResultDirectoryState";
  static constexpr auto fields =
      std::tuple{core::field("current", &velmora::storage::StoredState::current),
                 core::field("previous", &velmora::storage::StoredState::previous, core::default_if_missing)};
};

namespace velmora::storage {
namespace {

constexpr std::string_view kInvalidSettingsPathText = "结果目录设置路径无效";
constexpr std::string_view kInvalidUtf8PathText = "path contains invalid UTF-8 characters";
constexpr std::size_t kMaxResultPathBytes = 3072;
// Only measured, never created: its 44 bytes and a separator reserve room below a result folder,
// so a canonical path of 3027 bytes just fits the limit of 3072.
constexpr std::string_view kDepthProbe = "chat/session/rhino/workspace/bundle/file.3dm";

core::PoisonableMutex& settings_lock() {
  static core::PoisonableMutex lock;
  return lock;
}

// UTF-8 is required because the path is stored as JSON text, and serialisation refuses anything
// else.
bool is_plain_local_path(const std::filesystem::path& path) {
  const std::string& text = path.native();
  return path.is_absolute() && text.size() <= kMaxResultPathBytes && core::is_valid_utf8(text);
}

// Adds `path` at the end unless an equal path is listed already.
void remember(std::vector<std::filesystem::path>& previous, const std::filesystem::path& path) {
  for (const auto& known : previous) {
    if (same_path(known, path)) return;
  }
  previous.push_back(path);
}

core::Result<void> write_both(const std::filesystem::path& app_data_dir, const ResultDirectoryState& state,
                              const platform::KeptFromChildren& kept, core::Random& random) {
  // Serialised once, so both files get the same bytes and a path that cannot be stored fails
  // before either file is touched.
  auto bytes = serialize_result_directory_state(state);
  VELMORA_TRY(bytes);
  // The main file goes first; if that fails, the backup has not been touched and still holds the
  // earlier state.
  if (auto main = write_result_directories_file(app_data_dir / kResultDirectoriesFile, *bytes, kept, random); !main) {
    return main;
  }
  return write_result_directories_file(app_data_dir / kResultDirectoriesBackupFile, *bytes, kept, random);
}

// Replaces each stored path by its canonical form when validation accepts it.
bool normalise_paths(ResultDirectoryState& state, const platform::KeptFromChildren& kept, core::Random& random) {
  bool changed = false;
  auto normalise = [&](std::filesystem::path& path) {
    // Stored by an earlier save, whose choice was checked then; a probe
    // here writes nothing that stays.
    auto canonical = validate_result_directory(path, kept, random);
    // A path that fails validation, such as a folder on an unmounted disk, stays as stored. A link
    // among the parents is resolved: with /home/link pointing to /data, /home/link/out becomes
    // /data/out.
    if (canonical && !same_path(*canonical, path)) {
      path = std::move(*canonical);
      changed = true;
    }
  };
  if (state.current) normalise(*state.current);
  for (auto& path : state.previous) normalise(path);
  return changed;
}

bool on_pseudo_file_system(const std::filesystem::path& path) {
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) return false;
  static constexpr std::array<long, 15> pseudo = {
      PROC_SUPER_MAGIC, SYSFS_MAGIC,     DEVPTS_SUPER_MAGIC, CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC,
      DEBUGFS_MAGIC,    TRACEFS_MAGIC,   SECURITYFS_MAGIC,   BPF_FS_MAGIC,       PSTOREFS_MAGIC,
      EFIVARFS_MAGIC,   HUGETLBFS_MAGIC, 0x62656570 /* configfs */, 0x65735543 /* fusectl */, 0x19800202 /* mqueue */};
  for (const long magic : pseudo) {
    if (static_cast<long>(info.f_type) == magic) return true;
  }
  return false;
}

}  // namespace

core::Result<std::string> serialize_result_directory_state(const ResultDirectoryState& state) {
  auto text_of = [](const std::filesystem::path& path) -> core::Result<std::string> {
    if (!core::is_valid_utf8(path.native())) return core::fail(std::string(kInvalidUtf8PathText));
    return path.native();
  };
  core::Json json = core::Json::object();
  // Both keys are written in every case: null for no choice, an empty array for no earlier
  // folders.
  json["current"] = nullptr;
  if (state.current) {
    auto text = text_of(*state.current);
    if (!text) return text;
    json["current"] = std::move(*text);
  }
  json["previous"] = core::Json::array();
  for (const auto& path : state.previous) {
    auto text = text_of(path);
    if (!text) return text;
    json["previous"].push_back(std::move(*text));
  }
  return core::write_json(json);
}

core::Result<ResultDirectoryState> deserialize_result_directory_state(std::string_view bytes) {
  auto stored = core::decode_json_text<StoredState>(bytes);
  VELMORA_TRY(stored);
  ResultDirectoryState state;
  if (stored->current) state.current = std::filesystem::path(*stored->current);
  for (auto& path : stored->previous) state.previous.emplace_back(std::move(path));
  return state;
}

core::Result<void> write_result_directories_file(const std::filesystem::path& target, std::string_view bytes,
                                                 const platform::KeptFromChildren& kept, core::Random& random) {
  return replace_file_durably(target, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                              kInvalidSettingsPathText, random, kept);
}

// Expects a canonical path, because the trees are compared by components and a link leading into
// /etc would not be seen by that. /etc/app is refused, /etcetera is not.
bool is_system_location(const std::filesystem::path& canonical) {
  static const std::array<std::filesystem::path, 13> system_trees = {
      "/proc", "/sys", "/dev", "/run", "/boot", "/etc", "/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};
  // Tested by equality, since every absolute path lies within "/".
  if (same_path(canonical, "/")) return true;
  for (const auto& tree : system_trees) {
    if (path_is_within(canonical, tree)) return true;
  }
  // Finds kernel file systems mounted outside the trees listed above.
  return on_pseudo_file_system(canonical);
}

core::Result<std::filesystem::path> validate_result_directory(const std::filesystem::path& chosen,
                                                              const platform::KeptFromChildren& kept,
                                                              core::Random& random) {
  // Tested on the path as given: canonical() resolves links, so a chosen link could no longer be
  // told apart afterwards.
  if (!chosen.is_absolute() || !is_plain_directory(chosen)) return core::fail("请选择已有的本地文件夹。");
  std::error_code error;
  const auto canonical = std::filesystem::canonical(chosen, error);
  if (error) return core::fail("无法解析所选文件夹：" + platform::os_error_text(error));
  if (!is_plain_local_path(canonical)) return core::fail("请选择本地磁盘上的普通目录。");
  if (!is_plain_local_path(canonical / kDepthProbe)) return core::fail("所选文件夹层级过深，请选择更上层的本地目录。");
  if (is_system_location(canonical)) return core::fail("所选位置无法作为本地生成结果目录。");
  // Creating a real file also finds read-only mounts, which the folder's permission bits do not
  // show.
  auto probe = platform::create_temp_file(canonical, random, kept);
  if (!probe) return core::fail("所选文件夹无法写入：" + probe.error());
  // Assigning an empty descriptor closes the probe before it is removed; a failed removal does not
  // reject the folder.
  probe->fd = platform::UniqueFd();
  std::filesystem::remove(probe->path, error);
  return canonical;
}

// The callers here hold settings_lock, as the repairs below write files. A good main file with a
// backup is returned at once; without a backup it is normalised and the backup made. A missing or
// damaged main file is rebuilt from the backup, or from an empty state when a damaged main file
// has no usable backup. With neither file present, the empty state is returned unwritten.
core::Result<ResultDirectoryState> read_result_directories(const std::filesystem::path& app_data_dir,
                                                           const platform::KeptFromChildren& kept,
                                                           core::Random& random) {
  const auto main_path = app_data_dir / kResultDirectoriesFile;
  const auto backup_path = app_data_dir / kResultDirectoriesBackupFile;

  std::optional<std::string> damaged_bytes;
  auto main = read_file_bytes(main_path, kept);
  // Only a missing file may lead on to the backup. With another error, such as denied permission,
  // going on could overwrite settings that are intact.
  if (!main && main.error() != std::errc::no_such_file_or_directory) {
    return core::fail("读取结果目录设置失败：" + platform::os_error_text(main.error()));
  }
  if (main) {
    auto state = deserialize_result_directory_state(*main);
    if (state) {
      std::error_code error;
      const bool backup_exists = std::filesystem::exists(backup_path, error);
      if (error) return core::fail(platform::os_error_text(error));
      if (backup_exists) return state;
      // A main file from before the backup existed: normalised once, then twinned.
      const bool changed = normalise_paths(*state, kept, random);
      auto bytes = serialize_result_directory_state(*state);
      VELMORA_TRY(bytes);
      // The backup is written last because its presence marks this step as done: if the main write
      // fails, the next read finds no backup and repeats it.
      if (changed) {
        VELMORA_TRY(write_result_directories_file(main_path, *bytes, kept, random));
      }
      VELMORA_TRY(write_result_directories_file(backup_path, *bytes, kept, random));
      return state;
    }
    damaged_bytes = std::move(*main);
  }

  ResultDirectoryState state;
  auto backup = read_file_bytes(backup_path, kept);
  if (!backup) {
    if (backup.error() != std::errc::no_such_file_or_directory) {
      return core::fail("读取结果目录备份失败：" + platform::os_error_text(backup.error()));
    }
    if (!damaged_bytes) return state;  // a fresh installation: nothing is written
  } else if (auto restored = deserialize_result_directory_state(*backup)) {
    state = std::move(*restored);
  }

  if (damaged_bytes) {
    // Saved before the main file is replaced; if this copy fails, the function returns with the
    // damaged original still in place. The random part keeps earlier copies from being
    // overwritten.
    const auto damaged_copy = app_data_dir / ("result-directories.damaged-" + random.hex(16) + ".json");
    VELMORA_TRY(write_result_directories_file(damaged_copy, *damaged_bytes, kept, random));
  }
  VELMORA_TRY(write_both(app_data_dir, state, kept, random));
  return state;
}

// The guard is released on return, so the caller gets a snapshot that a later save does not
// change.
core::Result<ResultDirectoryState> load_result_directories_locked(const std::filesystem::path& app_data_dir,
                                                                  const platform::KeptFromChildren& kept,
                                                                  core::Random& random) {
  auto guard = settings_lock().lock();
  VELMORA_TRY(guard);
  return read_result_directories(app_data_dir, kept, random);
}

// Reads, changes and writes under one hold of the lock, so two saves cannot drop each other's
// change. It calls read_result_directories directly because load_result_directories_locked would
// take the same lock again.
core::Result<void> save_result_directories(const std::filesystem::path& app_data_dir,
                                           const std::optional<std::filesystem::path>& folder,
                                           const platform::KeptFromChildren& kept, core::Random& random) {
  auto guard = settings_lock().lock();
  VELMORA_TRY(guard);
  auto state = read_result_directories(app_data_dir, kept, random);
  VELMORA_TRY(state);
  if (!folder) {
    if (!state->current) return {};
    remember(state->previous, *state->current);
    state->current.reset();
  } else {
    auto canonical = validate_result_directory(*folder, kept, random);
    VELMORA_TRY(canonical);
    if (state->current && same_path(*state->current, *canonical)) return {};
    if (state->current) remember(state->previous, *state->current);
    // Keeps the new folder out of the earlier ones: with current /a and previous /b, choosing /b
    // gives current /b and previous /a.
    std::erase_if(state->previous, [&](const auto& path) { return same_path(path, *canonical); });
    state->current = std::move(*canonical);
  }
  return write_both(app_data_dir, *state, kept, random);
}

core::Result<ResultDirectoryChoice> generated_result_dir(const std::filesystem::path& app_data_dir,
                                                         const platform::KeptFromChildren& kept, core::Random& random) {
  auto state = load_result_directories_locked(app_data_dir, kept, random);
  VELMORA_TRY(state);
  if (state->current) return ResultDirectoryChoice{*state->current, true};
  return ResultDirectoryChoice{app_data_dir / kDefaultResultFolder, false};
}

core::Result<std::optional<std::filesystem::path>> configured_result_dir(const std::filesystem::path& app_data_dir,
                                                                         const platform::KeptFromChildren& kept,
                                                                         core::Random& random) {
  auto state = load_result_directories_locked(app_data_dir, kept, random);
  VELMORA_TRY(state);
  return state->current;
}

// The order is current folder, earlier ones as stored, default folder, without repeats: current /a
// and previous /b, /c give the chat folders of /a, /b, /c and the default.
core::Result<std::vector<std::filesystem::path>> list_chat_result_dirs(const std::filesystem::path& app_data_dir,
                                                                       const platform::KeptFromChildren& kept,
                                                                       core::Random& random) {
  auto state = load_result_directories_locked(app_data_dir, kept, random);
  VELMORA_TRY(state);
  const auto default_dir = app_data_dir / kDefaultResultFolder;
  std::vector<std::filesystem::path> dirs{(state->current ? *state->current : default_dir) / kChatResultFolder};
  auto add = [&](const std::filesystem::path& dir) {
    const auto chat = dir / kChatResultFolder;
    for (const auto& known : dirs) {
      if (same_path(known, chat)) return;
    }
    dirs.push_back(chat);
  };
  if (state->current) add(*state->current);
  for (const auto& dir : state->previous) add(dir);
  // Added in every case, so chats stored before a folder was first chosen are still listed; with
  // no current folder it is already first and add drops it.
  add(default_dir);
  return dirs;
}

ResultDirectoryInfo result_directory_info(const ResultDirectoryChoice& choice) {
  return {display_path_string(choice.directory), choice.customized};
}

}  // namespace velmora::storage
