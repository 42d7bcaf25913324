/*
 * Hands a stored knowledge file to the system's application as a copy, and deletes knowledge files
 * together with their folders. Both start from the file's metadata, which gives the folder, the
 * extension and the expected size. Opening builds the copy under a pending name and renames it
 * into place before the opener sees it. Removal runs in two passes, the first checking every
 * requested file and the second deleting, so a file that fails its check stops the command while
 * all are still intact.
 */
#include "knowledge/knowledge_maintenance.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "core/text.hpp"
#include "knowledge/managed_files.hpp"

namespace velmora::knowledge {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kOpenCopyChunk = 8 * 1024;

std::unexpected<std::string> fail_with(std::string_view text) { return core::fail(std::string(text)); }

// Fails unless the entry is absent or a plain file.
core::Result<void> absent_or_file(const fs::path& path) {
  auto entry = check_managed_knowledge_file(path, ManagedKind::File);
  VELMORA_TRY(entry);
  return {};
}

// Copies exactly `size` bytes of `from` into a new `pending` and flushes it.
core::Result<void> write_open_copy(int from, const fs::path& pending, std::uint64_t size) {
  platform::UniqueFd to(::open(pending.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!to) return fail_with(kBaseUnavailableText);
  char buffer[kOpenCopyChunk];
  std::uint64_t copied = 0;
  // Runs on at `copied == size` to look for one byte too many. For a size of 10,000, reads of
  // 8,192 and 1,808 bytes are followed by one that must find the end; in a file of 10,500 the
  // second read is cut to 1,809 bytes, and the total of 10,001 fails the comparison below.
  while (copied <= size) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail_with(kBaseUnavailableText);
    }
    if (got == 0) break;
    const auto keep = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(got), size + 1 - copied));
    if (!platform::write_all(to.get(), std::string_view(buffer, keep))) return fail_with(kBaseUnavailableText);
    copied += keep;
  }
  if (copied != size) return fail_with(kDamagedText);
  if (!platform::sync_file(to.get()) || !to.close()) return fail_with(kBaseUnavailableText);
  return {};
}

// The names a knowledge file's folder may hold.
std::array<std::string, 5> managed_names(const std::string& extension) {
  // `delete_stored` works through this list in order, so `metadata.json` must stay the last entry.
  // A name missing here makes `check_removable` refuse every folder that holds it.
  return {"original." + extension, "open." + extension, "open.pending", "text.utf8", "metadata.json"};
}

core::Result<void> check_removable(const StoredKnowledgeFile& stored) {
  const auto names = managed_names(stored.extension);
  std::error_code error;
  fs::directory_iterator entries(stored.folder, error);
  if (error) return fail_with(kBaseUnavailableText);
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return fail_with(kBaseUnavailableText);
    const std::string name = entries->path().filename().string();
    // An unknown entry is refused now because it would otherwise make the final `rmdir` fail after
    // the known files were already gone.
    if (!core::is_valid_utf8(name) || std::ranges::find(names, name) == names.end()) return fail_with(kDamagedText);
    auto entry = check_managed_knowledge_file(entries->path(), ManagedKind::File);
    VELMORA_TRY(entry);
  }
  // A failed `increment` turns the iterator into the end iterator, so the loop stops without
  // reaching its own check and the error is seen only here.
  if (error) return fail_with(kBaseUnavailableText);
  return {};
}

core::Result<void> delete_stored(const StoredKnowledgeFile& stored) {
  // metadata.json goes last: the file stays readable while anything else remains.
  for (const std::string& name : managed_names(stored.extension))
    if (auto removed = remove_knowledge_entry(stored.folder / name); !removed) return removed;
  if (::rmdir(stored.folder.c_str()) != 0) return fail_with(kBaseUnavailableText);
  return {};
}

}  // namespace

core::Result<void> open_knowledge_file(const fs::path& base, std::string_view id, platform::Opener& opener,
                                       platform::MayWait may_wait) {
  auto stored = read_knowledge_metadata(base, id);
  VELMORA_TRY(stored);
  // Opening needs the file to exist, whereas `remove_knowledge_files` passes over a missing one.
  if (!*stored) return fail_with(kDamagedText);
  const StoredKnowledgeFile& file = **stored;
  auto original = open_managed_knowledge_file(file.folder / ("original." + file.extension), file.record.size_bytes);
  VELMORA_TRY(original);
  const fs::path opened = file.folder / ("open." + file.extension);
  const fs::path pending = file.folder / "open.pending";
  if (auto checked = absent_or_file(opened); !checked) return checked;
  if (auto checked = absent_or_file(pending); !checked) return checked;
  // A pending copy left by an interrupted call would make the `O_EXCL` create in `write_open_copy`
  // fail.
  if (auto cleared = remove_knowledge_entry(pending); !cleared) return cleared;

  auto copied = write_open_copy(original->get(), pending, file.record.size_bytes);
  // The rename runs only after a complete, flushed copy. Until then an earlier `open.<ext>` stays
  // as it was, and any failure removes just the pending file.
  if (copied && platform::rename_replacing(pending, opened)) copied = fail_with(kBaseUnavailableText);
  if (!copied) {
    (void)::unlink(pending.c_str());
    return copied;
  }
  if (!opener.open(may_wait, opened.string())) return fail_with("无法用系统应用打开该知识文件");
  return {};
}

core::Result<void> remove_knowledge_files(const fs::path& base, std::span<const std::string> ids) {
  auto unique = dedupe_knowledge_file_ids(ids);
  VELMORA_TRY(unique);
  // All ids are validated before the first one is used to read from the base.
  for (const std::string& id : *unique)
    if (!is_valid_knowledge_file_id(id)) return fail_with(kInvalidIdText);
  std::vector<StoredKnowledgeFile> doomed;
  for (const std::string& id : *unique) {
    auto stored = read_knowledge_metadata(base, id);
    VELMORA_TRY(stored);
    // An id with no stored file is skipped, so removing the same file twice succeeds.
    if (!*stored) continue;
    if (auto removable = check_removable(**stored); !removable) return removable;
    doomed.push_back(std::move(**stored));
  }
  // Deletion stops at the first failure; files earlier in the list are already gone by then and
  // are not restored.
  for (const StoredKnowledgeFile& stored : doomed)
    if (auto deleted = delete_stored(stored); !deleted) return deleted;
  return {};
}

}  // namespace velmora::knowledge
