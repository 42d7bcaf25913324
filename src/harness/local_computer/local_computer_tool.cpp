/*
 * Turns a JSON request into one operation on the local disks and answers with JSON or an error
 * text. local_computer_tool has read_request check the arguments against kOperations, looks at the
 * stop flag once and hands over to the operation's function. Every operation except volumes first
 * passes its paths through resolve and works on the path that returns. Reading and copying open
 * their source with open_for_reading, which applies the kept-secret check to the open descriptor.
 * Creating a text file and copying leave the writing to the functions of atomic_create.hpp.
 */
#include "harness/local_computer/local_computer_tool.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/deadline.hpp"
#include "core/text.hpp"
#include "core/utf8_units.hpp"
#include "harness/local_computer/atomic_create.hpp"
#include "harness/local_computer/directory_walk.hpp"
#include "harness/local_computer/local_path_rules.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"
#include "storage/file_names.hpp"
#include "platform/secret_guard.hpp"

namespace velmora::harness::local_computer {
namespace {

// Fields the operation does not take stay empty.
struct Request {
  std::string operation;
  std::string path;
  std::string content;      // create_text
  std::string destination;  // copy_file
};

// The flags tell which text fields of a request are required; read_request finds the row by
// operation name.
struct OperationFields {
  std::string_view operation;
  bool path;
  bool content;
  bool destination;
};

// Each name here needs its own branch in local_computer_tool: one without a branch would run as
// copy_file, the fall-through case there.
constexpr std::array kOperations = {
    OperationFields{"volumes", false, false, false},         OperationFields{"list", true, false, false},
    OperationFields{"inspect", true, false, false},          OperationFields{"read_text", true, false, false},
    OperationFields{"create_directory", true, false, false}, OperationFields{"create_text", true, true, false},
    OperationFields{"copy_file", true, false, true},
};

std::optional<Request> read_request(const core::Json& args) {
  const auto text = [&](const char* key) { return core::json_find_string(args, key); };
  const auto* operation = text("operation");
  if (!operation) return std::nullopt;
  const auto row = std::ranges::find(kOperations, *operation, &OperationFields::operation);
  if (row == kOperations.end()) return std::nullopt;
  Request request{*operation, {}, {}, {}};
  const auto field = [&](bool wanted, const char* key, std::string& into) {
    // A field the operation does not take passes unread, so a superfluous one in the request is
    // ignored, not refused.
    if (!wanted) return true;
    const auto* value = text(key);
    if (value) into = *value;
    return value != nullptr;
  };
  if (!field(row->path, "path", request.path) || !field(row->content, "content", request.content) ||
      !field(row->destination, "destination", request.destination)) {
    return std::nullopt;
  }
  return request;
}

// The mount table is read again on each call, so a disk mounted since the last request counts.
// With an empty table no mount holds the path and resolve_local_path refuses it.
core::Result<std::filesystem::path> resolve(std::string_view path, bool for_write,
                                            const LocalComputerOptions& options) {
  // A mount table that cannot be read leaves every disk unknown.
  auto table = read_mount_table(options.mounts_file);
  return resolve_local_path(path, for_write, table ? *table : std::vector<MountEntry>{});
}

std::string display(const std::filesystem::path& path) { return storage::display_path_string(path); }

// The length of `bytes` without an incomplete character at its very end, when
// everything before that character is valid UTF-8; none otherwise.
std::optional<std::size_t> without_cut_character(std::string_view bytes) {
  // Steps back over at most four bytes to the last one that is not a continuation byte. For text
  // ending in E4 BD, the first two of the three bytes E4 BD A0, it passes BD and stops at E4; the
  // invalid unit of length 2 there reaches the end, so the result is the size less 2.
  std::size_t lead = bytes.size();
  while (lead > 0 && bytes.size() - lead < 4) {
    --lead;
    if ((static_cast<unsigned char>(bytes[lead]) & 0xC0) != 0x80) break;
  }
  // Only empty input leaves lead at the end; bytes[lead] must not be read then.
  if (lead == bytes.size()) return std::nullopt;
  const auto first = static_cast<unsigned char>(bytes[lead]);
  const auto unit = core::decode_utf8_at(bytes, lead);
  // Cut: a byte that starts a multi-byte character and one maximal invalid
  // subpart from it to the end.
  if (first < 0xC2 || first > 0xF4 || unit.valid || lead + unit.length != bytes.size()) return std::nullopt;
  if (!core::is_valid_utf8(bytes.substr(0, lead))) return std::nullopt;
  return lead;
}

core::Result<core::Json> volumes(const LocalComputerOptions& options) {
  auto table = read_mount_table(options.mounts_file);
  VELMORA_TRY(table);
  // The last mount at a mount point is the one a user sees there.
  std::vector<const MountEntry*> shown;
  // Duplicates go before the type is looked at. If /mnt holds an ext4 mount and a later tmpfs one
  // covers it, the ext4 entry is dropped here and the tmpfs one below, so /mnt is not listed with
  // the hidden disk's numbers. The pointers lead into table, which must stay unchanged until the
  // list is built.
  for (const auto& entry : *table) {
    std::erase_if(shown, [&](const MountEntry* seen) { return seen->mount_point == entry.mount_point; });
    shown.push_back(&entry);
  }
  auto list = core::Json::array();
  for (const auto* entry : shown) {
    std::error_code ec;
    // Files bound over files (a container's /etc/hosts) are no volume.
    if (!is_local_disk_type(entry->type) || !std::filesystem::is_directory(entry->mount_point, ec)) continue;
    const auto root = display(entry->mount_point);
    struct statvfs space {};
    // One volume that cannot be queried is listed with its error and does not fail the others.
    if (::statvfs(entry->mount_point.c_str(), &space) != 0) {
      list.push_back({{"root", root}, {"error", platform::os_error_text(errno)}});
      continue;
    }
    // statvfs counts blocks in units of f_frsize: 4096 times 1,000,000 blocks gives 4,096,000,000
    // bytes. f_bavail leaves out blocks reserved for privileged users, so availableBytes can be
    // below freeBytes.
    const std::uint64_t unit = space.f_frsize;
    list.push_back({{"root", root},
                    {"availableBytes", unit * space.f_bavail},
                    {"totalBytes", unit * space.f_blocks},
                    {"freeBytes", unit * space.f_bfree}});
  }
  return core::Json{{"volumes", std::move(list)}};
}

core::Result<core::Json> list(const Request& request, const LocalStopFlag& stopped,
                              const LocalComputerOptions& options) {
  auto folder = resolve(request.path, false, options);
  VELMORA_TRY(folder);
  auto walk = OpenFolder::open(*folder);
  VELMORA_TRY(walk);
  auto entries = core::Json::array();
  std::size_t taken = 0, skipped = 0;
  bool truncated = false;
  while (auto next = walk->next()) {
    // Tested only once a further name has been read: a folder of exactly 120 entries is complete,
    // and the 121st name sets truncated.
    if (taken == kListEntryLimit) {
      truncated = true;
      break;
    }
    // Skipped entries count towards the limit too, so the work stays bounded even when no metadata
    // can be read.
    ++taken;
    auto go_on = check_local_stop(stopped);
    VELMORA_TRY(go_on);
    const auto info = walk->metadata(*next);
    // An entry can vanish between the reading of its name and this lookup; it is counted, and the
    // listing goes on.
    if (!info) {
      ++skipped;
      continue;
    }
    // Pipes, sockets and devices are reported as "file" as well.
    const char* kind = S_ISLNK(info->st_mode) ? "link" : S_ISDIR(info->st_mode) ? "directory" : "file";
    core::Json bytes = S_ISLNK(info->st_mode) || S_ISDIR(info->st_mode)
                           ? core::Json(nullptr)
                           : core::Json(static_cast<std::uint64_t>(info->st_size));
    // File names may be any bytes but JSON text must be UTF-8. A name altered here no longer leads
    // back to its entry.
    entries.push_back({{"name", core::utf8_lossy(*next)}, {"kind", kind}, {"bytes", std::move(bytes)}});
  }
  return core::Json{
      {"path", display(*folder)}, {"entries", std::move(entries)}, {"skipped", skipped}, {"truncated", truncated}};
}

core::Result<core::Json> inspect(const Request& request, const LocalStopFlag& stopped,
                                 const LocalComputerOptions& options) {
  auto target = resolve(request.path, false, options);
  VELMORA_TRY(target);
  struct stat own {};
  if (::lstat(target->c_str(), &own) != 0) return core::fail(platform::os_error_text(errno));
  const auto result = [&](std::uint64_t bytes, std::uint64_t files, std::uint64_t skipped, bool truncated) {
    return core::Json{
        {"path", display(*target)}, {"bytes", bytes}, {"files", files}, {"skipped", skipped}, {"truncated", truncated}};
  };
  if (S_ISLNK(own.st_mode)) return result(0, 0, 0, false);  // became a link after the rules looked
  if (!S_ISDIR(own.st_mode)) return result(static_cast<std::uint64_t>(own.st_size), 1, 0, false);

  auto top = OpenFolder::open(*target);
  VELMORA_TRY(top);
  // Depth first: the stack holds the open folders from the target down to the current one, one
  // descriptor per level, and each continues where it left off once its sub-folder is popped.
  std::vector<OpenFolder> stack;
  stack.push_back(std::move(*top));
  std::uint64_t bytes = 0, files = 0, skipped = 0;
  std::size_t examined = 0;
  bool truncated = false;
  const core::Stopwatch began;
  while (!stack.empty()) {
    // A raised stop flag ends the call with an error and drops the counts, while a spent limit
    // below returns them with truncated set.
    auto go_on = check_local_stop(stopped);
    VELMORA_TRY(go_on);
    // Cut to whole seconds: with a budget of 7, an elapsed 7.9 s counts as 7 and goes on; the walk
    // ends from 8 s.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(began.elapsed());
    if (examined >= options.inspect_entry_limit || elapsed > options.inspect_time_budget) {
      truncated = true;
      break;
    }
    // This reference points into the vector and may dangle after the push_back below, so folder
    // must not be used past that point.
    auto& folder = stack.back();
    const auto next = folder.next();
    if (!next) {
      stack.pop_back();
      continue;
    }
    // Folders, links and unreadable entries count as examined too, though only non-folders add to
    // files and bytes.
    ++examined;
    const auto info = folder.metadata(*next);
    // Links are not followed, so a link back to an upper folder cannot make the walk circle.
    if (!info || S_ISLNK(info->st_mode)) {
      ++skipped;
    } else if (S_ISDIR(info->st_mode)) {
      auto inner = folder.open_child(*next);
      if (inner) {
        stack.push_back(std::move(*inner));
      } else {
        ++skipped;
      }
    } else {
      ++files;
      const auto size = static_cast<std::uint64_t>(info->st_size);
      // The sum stays at the largest 64-bit value instead of wrapping round; the test subtracts
      // because adding first could itself overflow.
      bytes = size > std::numeric_limits<std::uint64_t>::max() - bytes ? std::numeric_limits<std::uint64_t>::max()
                                                                       : bytes + size;
    }
  }
  return result(bytes, files, skipped, truncated);
}

// Opens an existing object for reading without following a link at its last
// name and without waiting on a pipe or device that has no writer.
core::Result<platform::UniqueFd> open_for_reading(const std::filesystem::path& path, struct stat& info,
                                                  const platform::KeptFromChildren& kept) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return core::fail(platform::os_error_text(errno));
  // Taken from the descriptor, so info describes the object actually opened, even if the path
  // names another one by now.
  if (::fstat(fd.get(), &info) != 0) return core::fail(platform::os_error_text(errno));
  // Followed links on the way included: the model is handed no secret.
  if (auto refused = platform::refuse_kept_secret(kept, fd.get()); !refused) return std::unexpected(refused.error());
  return fd;
}

core::Result<core::Json> read_text(const Request& request, const platform::KeptFromChildren& kept,
                                   const LocalComputerOptions& options) {
  auto path = resolve(request.path, false, options);
  VELMORA_TRY(path);
  struct stat info {};
  auto fd = open_for_reading(*path, info, kept);
  VELMORA_TRY(fd);
  // A pipe, socket or device has no text to read as a file.
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return core::fail(std::string("请选择文本文件"));
  std::string bytes(kReadTextLimit, '\0');
  std::size_t got = 0;
  // One read may return less than asked for, so it repeats until the buffer is full or the file
  // ends.
  while (got < bytes.size()) {
    const auto n = ::read(fd->get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // A folder passes the type check above and ends here, with the system's own error text for
    // reading a directory.
    if (n < 0) return core::fail(platform::os_error_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  (void)fd->close();
  // Compares with the size at opening: 40,000 bytes on disk and 32,000 read is truncated, a file
  // of exactly 32,000 is not.
  const bool truncated = static_cast<std::uint64_t>(info.st_size) > got;
  if (!core::is_valid_utf8(bytes)) {
    // Only a character cut by the read limit may be dropped.
    const auto whole = truncated ? without_cut_character(bytes) : std::nullopt;
    if (!whole) return core::fail(std::string("请选择 UTF-8 文本文件"));
    bytes.resize(*whole);
  }
  // A zero byte is valid UTF-8, so the check above lets it through; it marks content that is not
  // plain text.
  if (bytes.find('\0') != std::string::npos) return core::fail(std::string("请选择文本文件"));
  return core::Json{{"path", display(*path)}, {"content", std::move(bytes)}, {"truncated", truncated}};
}

core::Result<core::Json> create_directory(const Request& request, const LocalComputerOptions& options) {
  auto path = resolve(request.path, true, options);
  VELMORA_TRY(path);
  // mkdir fails if anything already has this name, so success means the folder is new. The process
  // umask narrows the 0777.
  if (::mkdir(path->c_str(), 0777) != 0) return core::fail(platform::os_error_text(errno));
  return core::Json{{"path", display(*path)}, {"created", true}};
}

core::Result<core::Json> create_text(const Request& request, const LocalStopFlag& stopped,
                                     const platform::KeptFromChildren& kept, core::Random& random,
                                     const LocalComputerOptions& options) {
  auto path = resolve(request.path, true, options);
  VELMORA_TRY(path);
  // The limit counts bytes, not characters, and is checked before any file is made.
  if (request.content.size() > kCreateTextLimit) return core::fail(std::string("单次文本写入上限为 192 KB"));
  return write_text_atomically(*path, request.content, stopped, kept, random);
}

core::Result<core::Json> copy_file(const Request& request, const LocalStopFlag& stopped,
                                   const platform::KeptFromChildren& kept, core::Random& random,
                                   const LocalComputerOptions& options) {
  auto source = resolve(request.path, false, options);
  VELMORA_TRY(source);
  auto destination = resolve(request.destination, true, options);
  VELMORA_TRY(destination);
  struct stat info {};
  auto fd = open_for_reading(*source, info, kept);
  VELMORA_TRY(fd);
  // info goes on to the copy as the state the source is compared with at the end. fd must outlive
  // that call, which only borrows the descriptor.
  if (!S_ISREG(info.st_mode)) return core::fail(std::string("请选择要复制的单个文件"));
  return copy_file_atomically(fd->get(), info, *destination, stopped, kept, random);
}

}  // namespace

core::Result<core::Json> local_computer_tool(const core::Json& args, const LocalStopFlag& stopped,
                                             const platform::KeptFromChildren& kept, core::Random& random,
                                             const LocalComputerOptions& options) {
  const auto request = read_request(args);
  if (!request) return core::fail(std::string(kBadRequestText));
  // For volumes, read_text and create_directory this is the sole look at the flag; the other
  // operations receive it as well.
  auto go_on = check_local_stop(stopped);
  VELMORA_TRY(go_on);
  const auto& operation = request->operation;
  if (operation == "volumes") return volumes(options);
  if (operation == "list") return list(*request, stopped, options);
  if (operation == "inspect") return inspect(*request, stopped, options);
  if (operation == "read_text") return read_text(*request, kept, options);
  if (operation == "create_directory") return create_directory(*request, options);
  if (operation == "create_text") return create_text(*request, stopped, kept, random, options);
  // read_request admits only names from kOperations, so copy_file is what remains.
  return copy_file(*request, stopped, kept, random, options);
}

}  // namespace velmora::harness::local_computer
