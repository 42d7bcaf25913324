// The file-system plug-in's whole-file and folder operations, within its
// scope (plugin_fs_scope.hpp). Writes are atomic.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/bind.hpp"
#include "core/text.hpp"
#include "platform/process_tree.hpp"
#include "platform/secret_guard.hpp"
#include "plugins/plugin_fs_scope.hpp"
#include "plugins/plugin_operations.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/file_scope.hpp"
#include "storage/atomic_write.hpp"
#include "storage/file_io.hpp"

namespace velmora::plugins {
// Named, not anonymous: the files of a target are compiled together.
namespace fs_ops {

namespace fs = std::filesystem;
using commands::Arm;
using commands::PathArg;
using Options = std::optional<core::Json>;

// Both paths must be absolute and normalized, as only their spelling is compared and the disk is
// not read. With folder /a/b, /a/b/c gives "c" and /a/b itself gives ".", both inside; /a/bc gives
// "../bc" and is outside, which a plain prefix test would miss.
bool inside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  // Empty means no relative path could be formed, so it counts as outside.
  return !relative.empty() && *relative.begin() != "..";
}

bool inside_app_folder(const shell::AppHandle& app, const fs::path& path) {
  for (auto folder : {shell::app_data_dir_strict(app), shell::local_data_folder(app)}) {
    std::error_code ignored;
    // A folder that cannot be determined is skipped, and the other one can still admit the path.
    if (folder && inside(path, fs::absolute(*folder, ignored).lexically_normal())) return true;
  }
  return false;
}

// "options"."baseDir": the folder a relative path starts from, when given.
core::Result<std::optional<fs::path>> base_folder(const Arm& arm, const Options& options) {
  // Missing options, options that are not an object, and a missing or null "baseDir" all mean no
  // base folder; a value of another type is an error.
  const core::Json* number = options && options->is_object() ? core::json_find(*options, "baseDir") : nullptr;
  if (!number || number->is_null()) return std::optional<fs::path>();
  if (!number->is_number_integer()) {
    return core::fail(arm.invalid_argument_text("options", "`baseDir` expects a folder number"));
  }
  auto folder = base_directory(arm.app(), number->get<int>());
  VELMORA_TRY(folder);
  return std::optional<fs::path>(std::move(*folder));
}

}  // namespace fs_ops

// Normalizes the text, joins it to the base folder if there is one, then tests the result against
// the scope. A base folder grants nothing by itself: the joined path must pass the same test as an
// absolute one.
core::Result<std::filesystem::path> fs_scoped_path(const commands::Arm& arm, const commands::PathArg& text,
                                                   const std::optional<core::Json>& options) {
  namespace fs = std::filesystem;
  auto base = fs_ops::base_folder(arm, options);
  VELMORA_TRY(base);
  const std::string refusal = "forbidden path: " + text.str();
  fs::path path = fs::path(text.str()).lexically_normal();
  if (*base) {
    // Normalizing has moved any surviving ".." to the front, so the first element tells whether
    // the path leaves the base: "a/../b" became "b" and passes, "a/../../x" became "../x" and is
    // refused. Absolute paths are refused too, since joining one would replace the base.
    if (path.is_absolute() || (!path.empty() && *path.begin() == "..")) return core::fail(refusal);
    path = (**base / path).lexically_normal();
  }
  // Without a base folder a relative path ends here, so it is never resolved against the process's
  // working directory.
  if (!path.is_absolute()) return core::fail(refusal);
  if (fs_ops::inside_app_folder(arm.app(), path)) return path;
  if (auto scope = arm.app().try_state<shell::FileSystemScope>(); scope && scope->allows(path)) return path;
  return core::fail(refusal);
}

// An empty string or empty list gives no bytes and is valid; missing data, or any other JSON type,
// is an error.
core::Result<std::vector<std::uint8_t>> fs_data_bytes(const commands::Arm& arm, const std::optional<core::Json>& data) {
  std::vector<std::uint8_t> bytes;
  if (data && data->is_string()) {
    const auto& text = data->get_ref<const std::string&>();
    bytes.assign(text.begin(), text.end());
    return bytes;
  }
  if (!data || !data->is_array()) {
    return core::fail(arm.invalid_argument_text("data", "expected text or bytes"));
  }
  bytes.reserve(data->size());
  for (const auto& value : *data) {
    // The type is tested before the value is read, and the range before the cast below, which
    // would otherwise turn 256 into 0. Fractions such as 1.5 are refused as well.
    if (!value.is_number_integer() || value.get<std::int64_t>() < 0 || value.get<std::int64_t>() > 255) {
      return core::fail(arm.invalid_argument_text("data", "expected bytes"));
    }
    bytes.push_back(static_cast<std::uint8_t>(value.get<std::int64_t>()));
  }
  return bytes;
}

namespace fs_ops {

// Returns the raw bytes in a string without checking their encoding; read_text_file does that
// itself.
core::Result<std::string> read_regular_file(const fs::path& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error) return core::fail(error.message() + ": " + path.string());
  // Tested before opening, because a pipe could block the read and a device might never end. The
  // status follows links, so a link to a regular file is accepted.
  if (!fs::is_regular_file(status)) return core::fail("not a regular file: " + path.string());
  // A file of exactly 67108864 bytes still passes. If the size cannot be read, file_size returns
  // the largest possible value, so the file is refused here too.
  if (fs::file_size(path, error) > kMaxPluginFileBytes) return core::fail("the file is too large: " + path.string());
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // Tests the input stream and not `bytes`: copying an empty file sets the fail bit on `bytes`,
  // yet an empty file is a valid answer.
  if (!in) return core::fail("cannot read " + path.string());
  return bytes.str();
}

core::Result<bool> exists(const Arm& arm, const PathArg& text, const Options& options) {
  auto path = fs_scoped_path(arm, text, options);
  VELMORA_TRY(path);
  std::error_code ignored;
  // A path outside the scope was already answered with an error; a failure to look up one inside
  // it answers false.
  return fs::exists(*path, ignored);
}

core::Result<void> mkdir(const Arm& arm, const PathArg& text, const Options& options) {
  auto path = fs_scoped_path(arm, text, options);
  VELMORA_TRY(path);
  const bool recursive = options && options->is_object() && options->value("recursive", false);
  // Made in a checked folder only: never among the secrets, whatever
  // links lie on the way.
  const platform::KeptFromChildren& kept = arm.app().process_tree().kept();
  if (recursive) {
    auto made = platform::open_write_folder(*path, true, kept);
    if (!made) return core::fail(made.error() + ": " + path->string());
    return {};
  }
  // Only the last folder is created on this branch, so the parent is opened first and the new
  // folder is made relative to that descriptor. Looking the whole path up again could lead to a
  // different place if a link changed in between.
  auto folder = platform::open_write_folder(path->parent_path(), false, kept);
  if (!folder) return core::fail(folder.error() + ": " + path->string());
  if (::mkdirat(folder->get(), path->filename().c_str(), 0777) != 0) {
    // Saved at once, since the fstatat below may overwrite errno.
    const int error = errno;
    struct stat existing {};
    // An existing folder is made already, as create_directory has it.
    const bool folder_there = error == EEXIST && ::fstatat(folder->get(), path->filename().c_str(), &existing, 0) == 0 &&
                              S_ISDIR(existing.st_mode);
    if (!folder_there) return core::fail(std::generic_category().message(error) + ": " + path->string());
  }
  return {};
}

// Lists one level, without descending. An error while opening or advancing drops the entries
// gathered so far and fails the call.
core::Result<core::Json> read_dir(const Arm& arm, const PathArg& text, const Options& options) {
  auto path = fs_scoped_path(arm, text, options);
  VELMORA_TRY(path);
  std::error_code error;
  core::Json entries = core::Json::array();
  for (fs::directory_iterator it(*path, error), end; !error && it != end; it.increment(error)) {
    // Describes the entry itself and not a link's target: a link to a folder has isSymlink true
    // and isDirectory false.
    const auto status = it->symlink_status(error);
    entries.push_back({{"name", it->path().filename().string()},
                       {"isDirectory", fs::is_directory(status)},
                       {"isFile", fs::is_regular_file(status)},
                       {"isSymlink", fs::is_symlink(status)}});
  }
  if (error) return core::fail(error.message() + ": " + path->string());
  return entries;
}

core::Result<core::Json> read_file(const Arm& arm, const PathArg& text, const Options& options) {
  auto path = fs_scoped_path(arm, text, options);
  VELMORA_TRY(path);
  auto bytes = read_regular_file(*path);
  VELMORA_TRY(bytes);
  core::Json out = core::Json::array();
  // The unsigned type matters: byte 0xFF must become 255, where a signed char would give -1.
  for (const unsigned char byte : *bytes) out.push_back(byte);
  return out;
}

core::Result<std::string> read_text_file(const Arm& arm, const PathArg& text, const Options& options) {
  auto path = fs_scoped_path(arm, text, options);
  VELMORA_TRY(path);
  auto bytes = read_regular_file(*path);
  VELMORA_TRY(bytes);
  // Answers are JSON text, which holds UTF-8 only.
  if (!core::is_valid_utf8(*bytes)) return core::fail(std::string(storage::kInvalidUtf8FileText));
  return std::move(*bytes);
}

// Serves both write operations, so each accepts text or a byte list. Path and data are both
// checked before the disk is touched, so a bad byte leaves the existing file as it was.
core::Result<void> write_file(const Arm& arm, const PathArg& text, const Options& options,
                              const std::optional<core::Json>& data) {
  auto path = fs_scoped_path(arm, text, options);
  VELMORA_TRY(path);
  auto bytes = fs_data_bytes(arm, data);
  VELMORA_TRY(bytes);
  return storage::replace_file_durably(*path, *bytes, "the path has no folder", arm.app().random(),
                                       arm.app().process_tree().kept());
}

}  // namespace fs_ops

// The strings name the page's arguments in the order of each function's parameters after `arm`, so
// the two must be changed together.
core::Result<void> bind_fs_operations(PluginOperationRegistry& registry) {
  using namespace fs_ops;
  using commands::bind_blocking;
  using Id = PluginOperationId;
  // The whole list is built before the loop starts, so every bind is attempted and the first
  // failure in list order is returned.
  for (const core::Result<void>& bound : {
           bind_blocking<Id::fs_exists>(registry, exists, "path", "options"),
           bind_blocking<Id::fs_mkdir>(registry, mkdir, "path", "options"),
           bind_blocking<Id::fs_read_dir>(registry, read_dir, "path", "options"),
           bind_blocking<Id::fs_read_file>(registry, read_file, "path", "options"),
           bind_blocking<Id::fs_read_text_file>(registry, read_text_file, "path", "options"),
           bind_blocking<Id::fs_write_file>(registry, write_file, "path", "options", "data"),
           bind_blocking<Id::fs_write_text_file>(registry, write_file, "path", "options", "data"),
       }) {
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::plugins
