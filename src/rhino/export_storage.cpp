/*
 * Copies a finished kernel export into the export root and holds the small file operations used on
 * a workspace folder. store_rhino_export checks the receipt, opens the source and target folders,
 * and passes each listed file through open_source_file into StagingFolder::copy_in.
 * StagingFolder::commit then publishes the whole folder with one rename. An error before that
 * commit makes the StagingFolder destructor delete the partial copy. The returned receipt is built
 * last, because its paths depend on the name the commit ended up with.
 */
#include "rhino/export_storage.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "attachments/preview_paths.hpp"
#include "core/random.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "rhino/json_fields.hpp"
#include "rhino/update_store.hpp"
#include "storage/local_paths.hpp"

namespace velmora::rhino {

namespace {

constexpr std::string_view kFileRulesText = "原生导出文件类型、链接或大小无效";
// Buffer for one read, so memory use stays at 64 KiB whatever the file size.
constexpr std::size_t kCopyChunk = 65'536;


// Takes a null pointer as "not an id", so a failed json_find can be passed straight in. The check
// matters because the id becomes a file name and, for the first entry, the name of the final
// folder.
bool is_hex_id(const core::Json* id) { return id && id->is_string() && is_hex_text(id->get_ref<const std::string&>(), 32); }

// "\" separates like "/" in the paths kernels report.
std::filesystem::path reported_path(const std::string& text) {
  // On this platform a backslash is an ordinary character in a file name. Without the replacement,
  // filename() of "C:\w\ab.3dm" would be the whole text instead of "ab.3dm".
  std::string slashed = text;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return slashed;
}

// The digest of the whole file read from its start; `read` counts the bytes.
core::Result<core::Sha256Digest> digest_from_start(int fd, std::uint64_t* bytes_read = nullptr) {
  core::Sha256 digest;
  std::vector<std::uint8_t> chunk(kCopyChunk);
  off_t at = 0;
  for (;;) {
    // pread takes its own offset and leaves the descriptor's position alone, so a file that was
    // just written can be hashed from byte 0 without seeking, and the same descriptor can be read
    // repeatedly.
    const ssize_t n = ::pread(fd, chunk.data(), chunk.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::fail(platform::os_error_text(errno));
    if (n == 0) break;
    digest.update(std::span(chunk.data(), static_cast<std::size_t>(n)));
    at += n;
  }
  // At end of file the offset equals the number of bytes read. The count is set only on success.
  if (bytes_read) *bytes_read = static_cast<std::uint64_t>(at);
  return digest.finish();
}

// The staging folder inside the export root: copies go in by name, and on
// failure exactly those names and then the folder are removed.
class StagingFolder {
 public:
  // `root` is borrowed and must stay open for the life of this object; `folder` is owned.
  StagingFolder(int root, std::string name, platform::UniqueFd folder, core::Random& random)
      : root_(root), name_(std::move(name)), random_(&random), folder_(std::move(folder)) {}
  StagingFolder(StagingFolder&&) = default;
  ~StagingFolder() {
    // After a commit the folder belongs to the export root under its final name, so the cleanup
    // must not touch it.
    if (committed_) return;
    // The files go first because AT_REMOVEDIR removes only an empty folder. A file that was not
    // created here is not in the list; it makes that removal fail and stays where it is.
    for (const auto& file : written_) ::unlinkat(folder_.get(), file.c_str(), 0);
    ::unlinkat(root_, name_.c_str(), AT_REMOVEDIR);
  }

  // Copies the open source into a new file `name`, then compares digests.
  core::Result<void> copy_in(int source, const std::string& name, std::uint64_t size) {
    // O_EXCL makes a second file of the same name fail, so a receipt that lists one id twice ends
    // the transfer instead of overwriting the first copy. O_RDWR is needed because the copy is
    // read back for its digest.
    platform::UniqueFd copy(::openat(folder_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy) return core::fail(platform::os_error_text(errno));
    // Recorded right after creation and before the first write, so a copy that fails halfway is
    // still removed by the destructor.
    written_.push_back(name);
    std::vector<std::uint8_t> chunk(kCopyChunk);
    std::uint64_t copied = 0;
    for (;;) {
      const ssize_t n = ::pread(source, chunk.data(), chunk.size(), static_cast<off_t>(copied));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return core::fail(platform::os_error_text(errno));
      if (n == 0) break;
      VELMORA_TRY(platform::write_all(copy.get(), std::span(chunk.data(), static_cast<std::size_t>(n))));
      copied += static_cast<std::uint64_t>(n);
    }
    // Catches a source that grew or shrank after its size was taken. A file of 100,000 bytes
    // arrives as 65,536 and 34,464 and must add up to exactly `size`.
    if (copied != size) return core::fail(std::string("导出文件复制不完整"));
    VELMORA_TRY(platform::sync_file(copy.get()));
    // The source is read a second time rather than hashed inside the copy loop, so content that
    // changed while it was being copied shows up as a mismatch.
    auto source_digest = digest_from_start(source);
    VELMORA_TRY(source_digest);
    auto copy_digest = digest_from_start(copy.get());
    VELMORA_TRY(copy_digest);
    if (*source_digest != *copy_digest) return core::fail(std::string("导出文件副本校验失败"));
    return {};
  }

  // Renames the folder to `id`, or `id`-<random hex> while that is taken.
  core::Result<std::string> commit(const std::string& id) {
    std::string final_name = id;
    for (;;) {
      // RENAME_NOREPLACE joins the test for a free name and the rename in one step. The first try
      // uses the plain id; while a name is taken, another random suffix is tried. Any other error
      // leaves `committed_` false, so the staging folder is deleted.
      if (::renameat2(root_, name_.c_str(), root_, final_name.c_str(), RENAME_NOREPLACE) == 0) break;
      if (errno != EEXIST && errno != ENOTEMPTY) return core::fail(platform::os_error_text(errno));
      final_name = random_store_name(id + "-", *random_);
    }
    committed_ = true;
    return final_name;
  }

 private:
  int root_;
  std::string name_;
  core::Random* random_;
  platform::UniqueFd folder_;
  std::vector<std::string> written_;
  bool committed_ = false;
};

core::Result<StagingFolder> create_staging_folder(int root, core::Random& random) {
  // random_temp_name gives ".tmp" and the letters; only the letters are used.
  const std::string name = ".rhino-pending-" + platform::random_temp_name(random, 6).substr(4);
  if (::mkdirat(root, name.c_str(), 0700) != 0) return core::fail(platform::os_error_text(errno));
  platform::UniqueFd folder(::openat(root, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  // No StagingFolder exists yet at this point, so the new directory has to be removed by hand.
  if (!folder || ::fstat(folder.get(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    ::unlinkat(root, name.c_str(), AT_REMOVEDIR);
    return core::fail(std::string("暂存目录无效"));
  }
  return StagingFolder(root, name, std::move(folder), random);
}

// An opened source and the size seen when it was opened; copy_in holds the copy to that size.
struct SourceFile {
  platform::UniqueFd fd;
  std::uint64_t size = 0;
};

// The source file of one row: a plain, singly linked, non-empty file (of
// `size` bytes when given), open for reading.
core::Result<SourceFile> open_source_file(int folder, const std::string& name, std::optional<std::uint64_t> size) {
  // O_NOFOLLOW turns a symbolic link into ELOOP, reported below as a file rule failure. O_NONBLOCK
  // keeps the open from waiting when the name is a FIFO, which the type check then refuses.
  platform::UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return core::fail(errno == ELOOP ? std::string(kFileRulesText) : platform::os_error_text(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return core::fail(platform::os_error_text(errno));
  // The facts come from the open descriptor, not from the path, so they describe the very file
  // that is copied.
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_size <= 0 ||
      (size && static_cast<std::uint64_t>(info.st_size) != *size)) {
    return core::fail(std::string(kFileRulesText));
  }
  return SourceFile{std::move(file), static_cast<std::uint64_t>(info.st_size)};
}

// One kind of file an entry can name: its receipt key, its extension, and whether the receipt's
// `size` applies to it. That size describes the 3DM, so the preview is opened without an expected
// size.
struct Row {
  std::string_view key;
  std::string_view extension;
  bool sized;
};

}  // namespace

std::string export_transfer_error(std::string_view failure) {
  return "Rhino 成果转存失败，原工作区的导出文件已保留：" + std::string(failure);
}

core::Result<core::Json> store_rhino_export(const core::Json& receipt, const std::filesystem::path& source_folder,
                                            const std::filesystem::path& export_root, bool preview_required,
                                            core::Random& random) {
  const core::Json* readback = receipt.is_object() ? core::json_find(receipt, "readback") : nullptr;
  const core::Json* verified = readback && readback->is_object() ? core::json_find(*readback, "verified") : nullptr;
  const core::Json* files = receipt.is_object() ? core::json_find(receipt, "files") : nullptr;
  if (!verified || *verified != true || !files || !files->is_array() || files->empty()) {
    return core::fail(std::string(kExportReceiptText));
  }
  auto source = attachments::resolve_preview_file(source_folder.native(), false);
  VELMORA_TRY(source);
  // The path is kept beside the opened folder: the descriptor serves the file work, the path goes
  // into the returned receipt.
  auto root_path = attachments::normalize_preview_path(export_root.native());
  VELMORA_TRY(root_path);
  auto root = attachments::resolve_preview_file(root_path->native(), true);
  VELMORA_TRY(root);

  auto staging = create_staging_folder(root->last(), random);
  if (!staging) return core::fail(export_transfer_error(staging.error()));
  static constexpr Row kRows[] = {{"path", "3dm", true}, {"previewPath", "png", false}};
  for (const auto& entry : *files) {
    const core::Json* id = entry.is_object() ? core::json_find(entry, "id") : nullptr;
    const core::Json* format = entry.is_object() ? core::json_find(entry, "format") : nullptr;
    const core::Json* size = entry.is_object() ? core::json_find(entry, "size") : nullptr;
    // The sign is checked here so that the later unsigned read cannot turn a negative size into a
    // huge one. Zero passes this test but is refused by open_source_file.
    if (!is_hex_id(id) || !format || *format != "3dm" || !size || !size->is_number_integer() || size->get<std::int64_t>() < 0) {
      return core::fail(std::string(kExportReceiptText));
    }
    for (const auto& row : kRows) {
      const core::Json* value = core::json_find(entry, row.key);
      if (row.key == "previewPath" && !preview_required && !value) continue;
      const std::string name = id->get<std::string>() + "." + std::string(row.extension);
      // The reported path is only compared. The file itself is opened by the name built from the
      // id, relative to the source folder's descriptor, so a path pointing elsewhere is a receipt
      // failure.
      if (!value || !value->is_string() || !storage::same_path(reported_path(value->get<std::string>()), source_folder / name)) {
        return core::fail(std::string(kExportReceiptText));
      }
      auto file = open_source_file(source->last(), name,
                                   row.sized ? std::optional(size->get<std::uint64_t>()) : std::nullopt);
      if (!file) return core::fail(export_transfer_error(file.error()));
      if (auto copied = staging->copy_in(file->fd.get(), name, file->size); !copied) {
        return core::fail(export_transfer_error(copied.error()));
      }
    }
  }
  // The first entry's id names the folder for all files of the receipt. The checks above guarantee
  // that the entry exists and its id is valid.
  auto final_name = staging->commit((*files)[0]["id"].get<std::string>());
  if (!final_name) return core::fail(export_transfer_error(final_name.error()));
  const auto final_folder = *root_path / *final_name;
  // Starting from a full copy keeps every field other than the two paths as the kernel reported
  // it.
  core::Json stored = receipt;
  for (auto& entry : stored["files"]) {
    for (const auto& row : kRows) {
      const std::string key(row.key);
      if (entry.contains(key) && entry[key].is_string()) {
        entry[key] = (final_folder / reported_path(entry[key].get<std::string>()).filename()).string();
      }
    }
  }
  return stored;
}

core::Result<std::optional<platform::UniqueFd>> open_working_document(const std::filesystem::path& folder,
                                                                      const platform::KeptFromChildren& kept) {
  const auto file = folder / "working.3dm";
  struct stat info {};
  // lstat does not follow links, so a dangling link counts as present and goes on to the checked
  // open instead of passing for a missing document.
  if (::lstat(file.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::optional<platform::UniqueFd>();
    return core::fail(platform::os_error_text(errno));
  }
  auto opened = attachments::resolve_preview_path_entry(file.native(), kept);
  VELMORA_TRY(opened);
  return std::optional(std::move(*opened));
}

core::Result<platform::UniqueFd> acquire_workspace_lock(const std::filesystem::path& folder) {
  platform::UniqueFd lock(::open((folder / "kernel.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock && errno == EISDIR) return core::fail(std::string("Rhino 工作件锁无效。"));
  // LOCK_NB reports a held lock at once instead of waiting. The lock belongs to this open of the
  // file, so a second open conflicts even within the same process. Each error return below closes
  // the descriptor and so releases the lock.
  if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return core::fail(std::string(kWorkspaceBusyText));
  struct stat info {};
  if (::fstat(lock.get(), &info) != 0) return core::fail(platform::os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return core::fail(std::string("Rhino 工作件锁无效。"));
  return lock;
}

core::Result<core::Sha256Digest> hash_working_document(int fd) {
  std::uint64_t read = 0;
  auto digest = digest_from_start(fd, &read);
  VELMORA_TRY(digest);
  // An empty file also has a valid digest, so emptiness has to be told from the byte count.
  if (read == 0) return core::fail(std::string("Rhino 工作稿为空。"));
  return digest;
}

}  // namespace velmora::rhino
