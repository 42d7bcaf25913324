// The file-system plug-in's whole-file and folder operations, within its
// scope (plugin_fs_scope.hpp). Writes are atomic.
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "plugins/plugin_fs_scope.hpp"
#include "plugins/plugin_operations.hpp"
#include "core/text.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/file_scope.hpp"
#include "storage/atomic_write.hpp"
#include "storage/file_io.hpp"

namespace velmora::plugins {
// Named, not anonymous: the files of a target are compiled together.
namespace fs_ops {

namespace fs = std::filesystem;

bool inside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

bool inside_app_folder(const PluginCall& call, const fs::path& path) {
  for (auto folder : {shell::app_data_dir_strict(call.app), shell::local_data_folder(call.app)}) {
    std::error_code ignored;
    if (folder && inside(path, fs::absolute(*folder, ignored).lexically_normal())) return true;
  }
  return false;
}

// "options"."baseDir": the folder a relative path starts from, when given.
core::Result<std::optional<fs::path>> base_folder(const PluginCall& call) {
  const core::Json* options = core::json_find(call.args, "options");
  const core::Json* number = options ? core::json_find(*options, "baseDir") : nullptr;
  if (!number || number->is_null()) return std::optional<fs::path>();
  if (!number->is_number_integer()) {
    return core::fail("invalid args `options` for command `" + call.call.command + "`: `baseDir` expects a folder number");
  }
  auto folder = base_directory(call, number->get<int>());
  VELMORA_TRY(folder);
  return std::optional<fs::path>(std::move(*folder));
}

}  // namespace fs_ops

core::Result<std::filesystem::path> fs_scoped_path(const PluginCall& call) {
  namespace fs = std::filesystem;
  auto text = string_arg(call, "path");
  VELMORA_TRY(text);
  if (text->find('\0') != std::string::npos) return core::fail("the path contains a NUL character");
  auto base = fs_ops::base_folder(call);
  VELMORA_TRY(base);
  const std::string refusal = "forbidden path: " + *text;
  fs::path path = fs::path(*text).lexically_normal();
  if (*base) {
    if (path.is_absolute() || (!path.empty() && *path.begin() == "..")) return core::fail(refusal);
    path = (**base / path).lexically_normal();
  }
  if (!path.is_absolute()) return core::fail(refusal);
  if (fs_ops::inside_app_folder(call, path)) return path;
  if (auto scope = call.app.try_state<shell::FileSystemScope>(); scope && scope->allows(path)) return path;
  return core::fail(refusal);
}

core::Result<std::vector<std::uint8_t>> fs_data_bytes(const PluginCall& call) {
  const core::Json* data = core::json_find(call.args, "data");
  std::vector<std::uint8_t> bytes;
  if (data && data->is_string()) {
    const auto& text = data->get_ref<const std::string&>();
    bytes.assign(text.begin(), text.end());
    return bytes;
  }
  if (!data || !data->is_array()) {
    return core::fail("invalid args `data` for command `" + call.call.command + "`: expected text or bytes");
  }
  bytes.reserve(data->size());
  for (const auto& value : *data) {
    if (!value.is_number_integer() || value.get<std::int64_t>() < 0 || value.get<std::int64_t>() > 255) {
      return core::fail("invalid args `data` for command `" + call.call.command + "`: expected bytes");
    }
    bytes.push_back(static_cast<std::uint8_t>(value.get<std::int64_t>()));
  }
  return bytes;
}

namespace fs_ops {

core::Result<std::string> read_regular_file(const fs::path& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error) return core::fail(error.message() + ": " + path.string());
  if (!fs::is_regular_file(status)) return core::fail("not a regular file: " + path.string());
  if (fs::file_size(path, error) > kMaxPluginFileBytes) return core::fail("the file is too large: " + path.string());
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in) return core::fail("cannot read " + path.string());
  return bytes.str();
}

core::Result<core::Json> exists(const PluginCall& call) {
  auto path = fs_scoped_path(call);
  VELMORA_TRY(path);
  std::error_code ignored;
  return core::Json(fs::exists(*path, ignored));
}

core::Result<core::Json> mkdir(const PluginCall& call) {
  auto path = fs_scoped_path(call);
  VELMORA_TRY(path);
  const bool recursive = call.args.value("options", core::Json::object()).value("recursive", false);
  std::error_code error;
  if (recursive) fs::create_directories(*path, error);
  else fs::create_directory(*path, error);
  if (error) return core::fail(error.message() + ": " + path->string());
  return core::Json(nullptr);
}

core::Result<core::Json> read_dir(const PluginCall& call) {
  auto path = fs_scoped_path(call);
  VELMORA_TRY(path);
  std::error_code error;
  core::Json entries = core::Json::array();
  for (fs::directory_iterator it(*path, error), end; !error && it != end; it.increment(error)) {
    const auto status = it->symlink_status(error);
    entries.push_back({{"name", it->path().filename().string()},
                       {"isDirectory", fs::is_directory(status)},
                       {"isFile", fs::is_regular_file(status)},
                       {"isSymlink", fs::is_symlink(status)}});
  }
  if (error) return core::fail(error.message() + ": " + path->string());
  return entries;
}

core::Result<core::Json> read_file(const PluginCall& call) {
  auto path = fs_scoped_path(call);
  VELMORA_TRY(path);
  auto bytes = read_regular_file(*path);
  VELMORA_TRY(bytes);
  core::Json out = core::Json::array();
  for (const unsigned char byte : *bytes) out.push_back(byte);
  return out;
}

core::Result<core::Json> read_text_file(const PluginCall& call) {
  auto path = fs_scoped_path(call);
  VELMORA_TRY(path);
  auto bytes = read_regular_file(*path);
  VELMORA_TRY(bytes);
  // Answers are JSON text, which holds UTF-8 only.
  if (!core::is_valid_utf8(*bytes)) return core::fail(std::string(storage::kInvalidUtf8FileText));
  return core::Json(std::move(*bytes));
}

core::Result<core::Json> write_file(const PluginCall& call) {
  auto path = fs_scoped_path(call);
  VELMORA_TRY(path);
  auto bytes = fs_data_bytes(call);
  VELMORA_TRY(bytes);
  auto written = storage::replace_file_durably(*path, *bytes, "the path has no folder");
  VELMORA_TRY(written);
  return core::Json(nullptr);
}

constexpr std::array kFsOperations = {
    PluginOperation{"fs", "exists", exists, RunsOn::BlockingPool},
    PluginOperation{"fs", "mkdir", mkdir, RunsOn::BlockingPool},
    PluginOperation{"fs", "read_dir", read_dir, RunsOn::BlockingPool},
    PluginOperation{"fs", "read_file", read_file, RunsOn::BlockingPool},
    PluginOperation{"fs", "read_text_file", read_text_file, RunsOn::BlockingPool},
    PluginOperation{"fs", "write_file", write_file, RunsOn::BlockingPool},
    PluginOperation{"fs", "write_text_file", write_file, RunsOn::BlockingPool},
};

}  // namespace fs_ops

std::span<const PluginOperation> fs_plugin_operations() { return fs_ops::kFsOperations; }

}  // namespace velmora::plugins
