#pragma once
// The result directory: where generated results are saved. By default the
// folder `generated` in the application-data directory; the user may choose
// another folder and return to the default. The choice lives in
// result-directories.json with the backup twin result-directories.backup.json,
// is read robustly (a damaged main file is kept aside as
// result-directories.damaged-<32 hex>.json and the state comes from the
// backup or the default) and changes under one process-wide lock.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "platform/secret_guard.hpp"

namespace velmora::storage {

inline constexpr std::string_view kResultDirectoriesFile = "result-directories.json";
inline constexpr std::string_view kResultDirectoriesBackupFile = "result-directories.backup.json";
inline constexpr std::string_view kDefaultResultFolder = "generated";
inline constexpr std::string_view kChatResultFolder = "chat";

struct ResultDirectoryState {
  std::optional<std::filesystem::path> current;  // none: the default folder
  std::vector<std::filesystem::path> previous;   // folders left, in that order, no duplicates added
  bool operator==(const ResultDirectoryState&) const = default;
};

// {"current":<string or null>,"previous":[<strings>]}, compact, in that order.
// Fails with "path contains invalid UTF-8 characters" for a path that is not UTF-8.
core::Result<std::string> serialize_result_directory_state(const ResultDirectoryState& state);

// An object with "current" (string or null, missing = none) and "previous"
// (array of strings, missing = empty), other keys skipped, or the array
// [current, previous]; white space around it and nothing else. A key given
// twice, a wrong type or malformed JSON fails with the JSON reader's text.
core::Result<ResultDirectoryState> deserialize_result_directory_state(std::string_view bytes);

// Writes a result-directory settings file with replace_file_durably;
// "结果目录设置路径无效" for a target without a file name.
core::Result<void> write_result_directories_file(const std::filesystem::path& target, std::string_view bytes,
                                                 const platform::KeptFromChildren& kept, core::Random& random);

// Checks a chosen folder and gives its canonical path, or the text the user
// sees. In the order checked:
//   not absolute, missing, not a folder, or a symbolic link: "请选择已有的本地文件夹。"
//   canonicalisation fails: "无法解析所选文件夹：" + the system's text
//   not a plain local path (absolute, UTF-8, at most 3072 bytes):
//     "请选择本地磁盘上的普通目录。"
//   the probe chat/session/rhino/workspace/bundle/file.3dm below it is not:
//     "所选文件夹层级过深，请选择更上层的本地目录。"
//   a system location (see is_system_location): "所选位置无法作为本地生成结果目录。"
//   a probe file ".tmp" + six random letters and digits cannot be created in
//   it: "所选文件夹无法写入：" + the error (the probe is removed again; a
//   folder among the secrets `kept` holds is refused so,
//   kSecretPlaceRefusedText).
core::Result<std::filesystem::path> validate_result_directory(const std::filesystem::path& chosen,
                                                              const platform::KeptFromChildren& kept,
                                                              core::Random& random);

// Locations that cannot hold generated results: the root folder, the
// system trees (/proc, /sys, /dev, /run, /boot, /etc, /usr, /bin, /sbin and
// the /lib folders) and anything on a pseudo file system (proc, sysfs,
// cgroup, debugfs and their kind). `canonical` has no links left.
bool is_system_location(const std::filesystem::path& canonical);

// The state as stored, repaired when needed (see the header comment): a
// main file without its backup is normalised once and gets the backup.
// Errors: "读取结果目录设置失败：" / "读取结果目录备份失败：" + the system's
// text for read failures other than "not found", and write failures.
// The caller holds the settings lock.
core::Result<ResultDirectoryState> read_result_directories(const std::filesystem::path& app_data_dir,
                                                           const platform::KeptFromChildren& kept,
                                                           core::Random& random);

// read_result_directories under the settings lock; a poisoned lock fails
// with "poisoned lock: another task failed inside". Like every reader
// below, it may repair the stored state, whose twins `random` names.
core::Result<ResultDirectoryState> load_result_directories_locked(const std::filesystem::path& app_data_dir,
                                                                  const platform::KeptFromChildren& kept,
                                                                  core::Random& random);

// Under the settings lock: with a folder, validates it and makes its
// canonical path current (the old current joins `previous` unless an equal
// path is there, entries equal to the new one leave it; nothing is written
// when it already is current); without one, returns to the default (the old
// current joins `previous`; nothing is written when there was none). Writes
// the main file and then the backup. The folder is the user's pick, checked
// against what `kept` holds.
core::Result<void> save_result_directories(const std::filesystem::path& app_data_dir,
                                           const std::optional<std::filesystem::path>& folder,
                                           const platform::KeptFromChildren& kept, core::Random& random);

struct ResultDirectoryChoice {
  std::filesystem::path directory;
  bool customized = false;
};

// The folder in use: the current choice, or `generated` in the
// application-data directory. Nothing is created.
core::Result<ResultDirectoryChoice> generated_result_dir(const std::filesystem::path& app_data_dir,
                                                         const platform::KeptFromChildren& kept, core::Random& random);

// The current choice, or none while the default is in use.
core::Result<std::optional<std::filesystem::path>> configured_result_dir(const std::filesystem::path& app_data_dir,
                                                                         const platform::KeptFromChildren& kept,
                                                                         core::Random& random);

// The `chat` folders that may hold results: that of the folder in use
// first, then those of the current choice, each previous folder and the
// default folder, without duplicates. Not checked, not created.
core::Result<std::vector<std::filesystem::path>> list_chat_result_dirs(const std::filesystem::path& app_data_dir,
                                                                       const platform::KeptFromChildren& kept,
                                                                       core::Random& random);

// The answer of the result-directory commands.
struct ResultDirectoryInfo {
  std::string directory;
  bool customized = false;
};

ResultDirectoryInfo result_directory_info(const ResultDirectoryChoice& choice);

}  // namespace velmora::storage

template <>
struct velmora::core::JsonRecord<velmora::storage::ResultDirectoryInfo> {
  static constexpr std::string_view name = "ResultDirectoryInfo";
  static constexpr auto fields = std::tuple{core::field("directory", &velmora::storage::ResultDirectoryInfo::directory),
                                            core::field("customized", &velmora::storage::ResultDirectoryInfo::customized)};
};
