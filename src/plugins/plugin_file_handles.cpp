// The file-system plug-in's handles, which a page holds by resource id
// between calls: files opened with `open` and written with `write`, and
// line readers (`read_text_file_lines`, then `read_text_file_lines_next`).
// "plugin:resources|close" ends either; so does the window's destruction.
//
// A handle that writes never touches the file itself: it fills a twin in
// the file's folder (starting from the file's bytes unless told to
// truncate), and closing it flushes the twin and renames it over the file.
// Whatever happens meanwhile, the file holds its old content or the new.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <mutex>
#include <optional>

#include "commands/bind.hpp"
#include "core/text.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "platform/process_tree.hpp"
#include "plugins/plugin_fs_scope.hpp"
#include "plugins/plugin_operations.hpp"
#include "plugins/plugin_resources.hpp"
#include "shell/desktop.hpp"
#include "storage/atomic_write.hpp"
#include "storage/file_io.hpp"

namespace velmora::plugins {
// Named, not anonymous: the files of a target are compiled together.
namespace file_handles {

namespace fs = std::filesystem;
using commands::Arm;
using commands::Managed;
using commands::PathArg;
using Options = std::optional<core::Json>;

std::string os_failure(int code, const fs::path& path) { return platform::os_error_text(code) + ": " + path.string(); }

class FileHandle final : public PluginResource {
 public:
  static constexpr std::string_view kKind = "file handle";
  // A handle that only reads.
  explicit FileHandle(platform::UniqueFd fd) : fd_(std::move(fd)) {}
  // A handle that writes into `twin`, put in place of `target` on close.
  FileHandle(platform::TempFile twin, fs::path target, bool create_new)
      : fd_(std::move(twin.fd)), twin_(std::move(twin)), target_(std::move(target)), create_new_(create_new) {}

  ~FileHandle() override {
    // Only a handle that never reached the table ends here open: nothing of
    // it may show.
    if (!closed_ && target_) platform::drop_twin(twin_);
  }

  core::Result<std::size_t> write(PluginResources::Id id, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (closed_) return core::fail(PluginResources::invalid_id_text(id));
    if (!target_) return core::fail("resource id " + std::to_string(id) + " was opened for reading only");
    auto written = platform::write_all(fd_.get(), bytes);
    VELMORA_TRY(written);
    return bytes.size();
  }

  core::Result<void> close() override {
    std::lock_guard lock(mutex_);
    if (closed_) return {};
    closed_ = true;
    if (!target_) return fd_.close();
    auto finished = platform::sync_file(fd_.get());
    if (finished) finished = fd_.close();
    if (finished) finished = put_in_place();
    if (!finished) platform::drop_twin(twin_);
    return finished;
  }

 private:
  // Relative to the folder the twin was made in, checked then: never
  // among the secrets, whatever link its path goes through now.
  core::Result<void> put_in_place() {
    const std::error_code error =
        create_new_ ? platform::move_twin_no_replace(twin_, *target_) : platform::move_twin_replacing(twin_, *target_);
    if (error) return core::fail(platform::os_error_text(error) + ": " + target_->string());
    (void)platform::sync_folder(twin_.folder.get());
    return {};
  }

  std::mutex mutex_;
  platform::UniqueFd fd_;
  platform::TempFile twin_;
  std::optional<fs::path> target_;
  bool create_new_ = false;
  bool closed_ = false;
};

// Lines end at "\n" or "\r\n", which are not part of them; a last line
// without an ending still counts, and an empty file has no lines.
class LineReader final : public PluginResource {
 public:
  static constexpr std::string_view kKind = "line reader";
  explicit LineReader(platform::UniqueFd fd) : fd_(std::move(fd)) {}

  // The next line; none at the end. Once the end or a failure is reached
  // the file is closed, and every later call answers the same.
  core::Result<std::optional<std::string>> next(PluginResources::Id id) {
    std::lock_guard lock(mutex_);
    if (closed_) return core::fail(PluginResources::invalid_id_text(id));
    if (failure_) return core::fail(*failure_);
    auto line = read_line();
    if (!line) {
      failure_ = line.error();
      (void)fd_.close();
    } else if (!*line) {
      (void)fd_.close();
    }
    return line;
  }

  core::Result<void> close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
    if (fd_) (void)fd_.close();
    return {};
  }

 private:
  static constexpr std::size_t kChunkBytes = 64 * 1024;

  core::Result<std::optional<std::string>> read_line() {
    std::size_t scanned = 0;
    while (true) {
      const std::size_t end = buffer_.find('\n', scanned);
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (line.ends_with('\r')) line.pop_back();
        return checked(std::move(line));
      }
      scanned = buffer_.size();
      if (!fd_) {  // the end: what is left is the last line
        if (buffer_.empty()) return std::optional<std::string>();
        return checked(std::exchange(buffer_, {}));
      }
      if (buffer_.size() > kMaxPluginFileBytes) return core::fail("a line of the file is longer than 64 MiB");
      auto more = read_chunk();
      VELMORA_TRY(more);
    }
  }

  core::Result<void> read_chunk() {
    char chunk[kChunkBytes];
    while (true) {
      const ssize_t got = ::read(fd_.get(), chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return core::fail(platform::os_error_text(errno));
      if (got == 0) return fd_.close();
      buffer_.append(chunk, static_cast<std::size_t>(got));
      return {};
    }
  }

  static core::Result<std::optional<std::string>> checked(std::string line) {
    // Lines are answered as JSON text, which holds UTF-8 only.
    if (!core::is_valid_utf8(line)) return core::fail(std::string(storage::kInvalidUtf8FileText));
    return std::optional<std::string>(std::move(line));
  }

  std::mutex mutex_;
  platform::UniqueFd fd_;
  std::string buffer_;
  std::optional<std::string> failure_;
  bool closed_ = false;
};

// The window whose page called: its resources are its own.
const std::string& calling_window(const Arm& arm) {
  const auto& webview = arm.call().webview;
  return webview.window_label.empty() ? webview.label : webview.window_label;
}

// A whole number that is not negative.
std::optional<std::uint64_t> count_of(const core::Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// "rid", or for raw bytes the "rid" header.
core::Result<PluginResources::Id> resource_id(const Arm& arm, const std::optional<core::Json>& rid) {
  if (auto id = rid ? count_of(*rid) : std::nullopt) return *id;
  for (const auto& [name, value] : arm.headers()) {
    if (!core::equals_ignore_ascii_case(name, "rid")) continue;
    PluginResources::Id id = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), id);
    if (error == std::errc() && end == value.data() + value.size()) return id;
  }
  return core::fail(arm.invalid_argument_text("rid", "expected a resource id"));
}

core::Result<PluginResources::Id> added(const Arm& arm, PluginResources& resources,
                                        std::shared_ptr<PluginResource> resource) {
  return resources.add(arm.app(), calling_window(arm), std::move(resource));
}

// ---- open

struct OpenOptions {
  bool read = false;
  bool write = false;
  bool append = false;
  bool truncate = false;
  bool create = false;
  bool create_new = false;
  std::optional<mode_t> mode;
};

core::Result<OpenOptions> open_options(const Arm& arm, const Options& options_given) {
  OpenOptions options;
  const core::Json* given = options_given ? &*options_given : nullptr;
  const auto invalid = [&](std::string_view why) { return core::fail(arm.invalid_argument_text("options", why)); };
  if (given && !given->is_null() && !given->is_object()) return invalid("expected an object");
  const auto flag = [&](std::string_view key, bool& into) -> bool {
    const core::Json* value = given ? core::json_find(*given, key) : nullptr;
    if (!value || value->is_null()) return true;
    if (!value->is_boolean()) return false;
    into = value->get<bool>();
    return true;
  };
  for (const auto& [key, into] : {std::pair<std::string_view, bool*>{"read", &options.read},
                                  {"write", &options.write},
                                  {"append", &options.append},
                                  {"truncate", &options.truncate},
                                  {"create", &options.create},
                                  {"createNew", &options.create_new}}) {
    if (!flag(key, *into)) return invalid("`" + std::string(key) + "` expects a boolean");
  }
  if (const core::Json* mode = given ? core::json_find(*given, "mode") : nullptr; mode && !mode->is_null()) {
    const auto bits = count_of(*mode);
    if (!bits || *bits > 0777) return invalid("`mode` expects permission bits");
    options.mode = static_cast<mode_t>(*bits);
  }
  const bool writes = options.write || options.append;
  if (!options.read && !writes) options.read = true;
  if ((options.create || options.create_new) && !writes) return invalid("creating a file needs `write` or `append`");
  if (options.truncate && (!options.write || options.append)) return invalid("`truncate` needs `write` without `append`");
  return options;
}

core::Result<std::shared_ptr<FileHandle>> open_for_reading(const shell::AppHandle& app, const fs::path& path) {
  auto fd = storage::open_regular_file(path, app.process_tree().kept());
  if (!fd) return core::fail(os_failure(fd.error().value(), path));
  return std::make_shared<FileHandle>(std::move(*fd));
}

core::Result<std::shared_ptr<FileHandle>> open_for_writing(const shell::AppHandle& app, const fs::path& path,
                                                           const OpenOptions& options) {
  struct stat existing {};
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) return core::fail(os_failure(errno, path));
  if (exists && options.create_new) return core::fail(os_failure(EEXIST, path));
  if (exists && S_ISDIR(existing.st_mode)) return core::fail(os_failure(EISDIR, path));
  if (exists && !S_ISREG(existing.st_mode)) return core::fail(os_failure(EINVAL, path));
  if (!exists && !options.create && !options.create_new) return core::fail(os_failure(ENOENT, path));
  struct stat folder {};
  if (::stat(path.parent_path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
    return core::fail(os_failure(ENOENT, path));
  }

  // The plug-in names the place: never among the secrets.
  const platform::KeptFromChildren& kept = app.process_tree().kept();
  auto twin = platform::create_temp_file(path.parent_path(), app.random(), kept);
  VELMORA_TRY(twin);
  const auto discard = [&](std::string failure) -> core::Result<std::shared_ptr<FileHandle>> {
    platform::drop_twin(*twin);
    return core::fail(std::move(failure));
  };
  const mode_t mode = exists ? (existing.st_mode & 07777) : options.mode.value_or(0644);
  if (::fchmod(twin->fd.get(), mode) != 0) return discard(os_failure(errno, path));
  if (exists && !options.truncate) {
    auto source = storage::open_regular_file(path, kept);
    if (!source) return discard(os_failure(source.error().value(), path));
    if (auto copied = storage::copy_file_contents(source->get(), twin->fd.get(), kept); !copied) {
      return discard(copied.error());
    }
    // Writing without appending starts at the first byte, over the old ones.
    if (!options.append && ::lseek(twin->fd.get(), 0, SEEK_SET) != 0) return discard(os_failure(errno, path));
  }
  return std::make_shared<FileHandle>(std::move(*twin), path, options.create_new);
}

// The calling window is checked before the file is touched, so a call from
// a window that is gone creates nothing.
core::Result<PluginResources::Id> open(const Arm& arm, Managed<PluginResources> resources, const PathArg& text,
                                       const Options& given) {
  auto path = fs_scoped_path(arm, text, given);
  VELMORA_TRY(path);
  auto options = open_options(arm, given);
  VELMORA_TRY(options);
  if (!arm.app().desktop().window(calling_window(arm))) return core::fail("window not found");
  auto handle = options->write || options->append ? open_for_writing(arm.app(), *path, *options)
                                                  : open_for_reading(arm.app(), *path);
  VELMORA_TRY(handle);
  return added(arm, *resources, std::move(*handle));
}

// "data" (text or bytes) and "rid", or raw bytes with a "rid" header; the
// answer is the number of bytes written.
core::Result<std::size_t> write(const Arm& arm, Managed<PluginResources> resources, const Options& rid,
                                const Options& data) {
  auto id = resource_id(arm, rid);
  VELMORA_TRY(id);
  auto handle = resources->find<FileHandle>(calling_window(arm), *id);
  VELMORA_TRY(handle);
  if (const auto* raw = std::get_if<shell::RawBody>(&arm.payload())) return (*handle)->write(*id, *raw);
  auto bytes = fs_data_bytes(arm, data);
  VELMORA_TRY(bytes);
  return (*handle)->write(*id, *bytes);
}

// ---- lines

core::Result<PluginResources::Id> read_text_file_lines(const Arm& arm, Managed<PluginResources> resources,
                                                       const PathArg& text, const Options& options) {
  auto path = fs_scoped_path(arm, text, options);
  VELMORA_TRY(path);
  if (!arm.app().desktop().window(calling_window(arm))) return core::fail("window not found");
  auto fd = storage::open_regular_file(*path, arm.app().process_tree().kept());
  if (!fd) return core::fail(os_failure(fd.error().value(), *path));
  return added(arm, *resources, std::make_shared<LineReader>(std::move(*fd)));
}

// {"line": the next line, "done": false}, then {"line": null, "done": true}.
core::Result<core::Json> read_text_file_lines_next(const Arm& arm, Managed<PluginResources> resources,
                                                   const Options& rid) {
  auto id = resource_id(arm, rid);
  VELMORA_TRY(id);
  auto reader = resources->find<LineReader>(calling_window(arm), *id);
  VELMORA_TRY(reader);
  auto line = (*reader)->next(*id);
  VELMORA_TRY(line);
  if (!*line) return core::Json{{"line", nullptr}, {"done", true}};
  return core::Json{{"line", std::move(**line)}, {"done", false}};
}

// ---- resources

core::Result<void> close_resource(const Arm& arm, Managed<PluginResources> resources, const Options& rid) {
  auto id = resource_id(arm, rid);
  VELMORA_TRY(id);
  return resources->close(calling_window(arm), *id);
}

}  // namespace file_handles

core::Result<void> bind_handle_operations(PluginOperationRegistry& registry) {
  using namespace file_handles;
  using commands::bind_blocking;
  using Id = PluginOperationId;
  for (const core::Result<void>& bound : {
           bind_blocking<Id::fs_open>(registry, open, "path", "options"),
           bind_blocking<Id::fs_write>(registry, write, "rid", "data"),
           bind_blocking<Id::fs_read_text_file_lines>(registry, read_text_file_lines, "path", "options"),
           bind_blocking<Id::fs_read_text_file_lines_next>(registry, read_text_file_lines_next, "rid"),
           bind_blocking<Id::resources_close>(registry, close_resource, "rid"),
       }) {
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::plugins
