/*
 * Wraps the POSIX file calls in checked steps that end in a validated metadata record.
 * read_knowledge_metadata looks at the base and the entry's folder, opens metadata.json, reads it
 * whole and holds the parsed record against the id and the size limits. Failures reach the caller
 * as one of a few fixed texts, while absence is an empty optional. No function here takes
 * knowledge_base_lock() itself, so that stays with the caller.
 */
#include "knowledge/managed_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace velmora::knowledge {

namespace {

core::Result<void> base_unavailable() { return core::fail(std::string(kBaseUnavailableText)); }

}  // namespace

// The function-local static is built on the first call, which C++ makes thread-safe. std::mutex is
// not recursive, so a holder must not call anything that locks it again.
std::mutex& knowledge_base_lock() {
  static std::mutex lock;
  return lock;
}

core::Result<std::optional<std::uint64_t>> check_managed_knowledge_file(const std::filesystem::path& path,
                                                                        ManagedKind expect) {
  // lstat describes a link itself, so a link to a regular file is neither a folder nor a regular
  // file and ends in the damaged text below.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    // ENOTDIR means that a parent in the path is not a folder, so the entry cannot exist and
    // counts as absent.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::uint64_t>();
    return core::fail(std::string(kBaseUnavailableText));
  }
  const bool is_folder = S_ISDIR(info.st_mode);
  const bool is_file = S_ISREG(info.st_mode);
  if (expect == ManagedKind::Folder ? !is_folder : !is_file) return core::fail(std::string(kDamagedText));
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(info.st_size));
}

core::Result<platform::UniqueFd> open_managed_knowledge_file(const std::filesystem::path& path,
                                                             std::uint64_t max_bytes) {
  auto entry = check_managed_knowledge_file(path, ManagedKind::File);
  VELMORA_TRY(entry);
  // Here absence is damage, not an empty answer: the caller already counts on this file being
  // there.
  if (!*entry || **entry > max_bytes) return core::fail(std::string(kDamagedText));
  // O_NOFOLLOW: a link swapped in after the look above is still refused.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return core::fail(std::string(kBaseUnavailableText));
  return fd;
}

core::Result<std::string> read_knowledge_file_limited(platform::UniqueFd file, std::uint64_t limit,
                                                      std::string_view too_large_text) {
  std::string bytes;
  auto read = read_knowledge_file_limited_into(std::move(file), limit, too_large_text, bytes);
  VELMORA_TRY(read);
  return bytes;
}

namespace {

// Reads into data[got, size) until it is full, the file ends or a read fails.
enum class ReadEnd { Full, Ended, Failed };
// `got` is both input and output: reading resumes at data + got, and the count stays correct on
// Ended and Failed too. A signal (EINTR) only repeats the read. When got already equals size, the
// result is Full without a read.
ReadEnd read_until_full(int fd, char* data, std::size_t size, std::size_t& got) {
  while (got < size) {
    const ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadEnd::Failed;
    if (n == 0) return ReadEnd::Ended;
    got += static_cast<std::size_t>(n);
  }
  return ReadEnd::Full;
}

}  // namespace

// With limit 100000 and a 10-byte file, cap is 100001 and room is 11: the first read returns 10,
// the second 0, and the loop ends. `limit` must be below the largest uint64, or limit + 1 wraps to
// 0.
core::Result<void> read_knowledge_file_limited_into(platform::UniqueFd file, std::uint64_t limit,
                                                    std::string_view too_large_text, std::string& out) {
  // One byte past the limit tells a larger file. The file's size, when
  // known, sizes the buffer, so a file read whole takes two reads and no copy.
  const std::uint64_t cap = limit + 1;
  struct stat info {};
  std::uint64_t room = ::fstat(file.get(), &info) == 0 && info.st_size >= 0
                           ? std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size) + 1, cap)
                           : std::min<std::uint64_t>(cap, 64 * 1024);
  std::size_t got = 0;
  ReadEnd end = ReadEnd::Full;
  out.clear();
  while (end == ReadEnd::Full && got < cap) {
    // Reached only when the file outgrew the size fstat gave, or when fstat failed. Room of 11
    // bytes then jumps to 64 KiB, later rounds double it, and cap bounds it.
    if (got == room) room = std::min<std::uint64_t>(cap, std::max<std::uint64_t>(room * 2, 64 * 1024));
    // resize_and_overwrite keeps the bytes of earlier rounds and leaves the new room unfilled. The
    // returned `got` becomes the string's length, so unread room never shows in `out`.
    out.resize_and_overwrite(static_cast<std::size_t>(room), [&](char* data, std::size_t size) {
      end = read_until_full(file.get(), data, size, got);
      return got;
    });
  }
  if (end == ReadEnd::Failed) return core::fail(std::string(kBaseUnavailableText));
  if (out.size() > limit) return core::fail(std::string(too_large_text));
  return {};
}

core::Result<std::size_t> read_knowledge_file_into(platform::UniqueFd file, std::span<char> buffer,
                                                   std::string_view too_large_text) {
  std::size_t got = 0;
  const ReadEnd end = read_until_full(file.get(), buffer.data(), buffer.size(), got);
  if (end == ReadEnd::Failed) return core::fail(std::string(kBaseUnavailableText));
  // Full means that the extra byte was filled too. With a 101-byte buffer, a 100-byte file ends in
  // Ended and passes, while 101 bytes fail.
  if (end == ReadEnd::Full) return core::fail(std::string(too_large_text));
  return got;
}

core::Result<void> write_new_knowledge_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL makes an existing path an error. A failure after this point leaves the new file in
  // place, so another try at the same path fails until it is removed.
  platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return base_unavailable();
  // The order matters: bytes are flushed only once written, and close comes last because it can
  // still report an error.
  if (!platform::write_all(fd.get(), bytes) || !platform::sync_file(fd.get()) || !fd.close()) return base_unavailable();
  return {};
}

core::Result<void> remove_knowledge_entry(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return core::fail(std::string(kRemoveFailedText));
}

core::Result<std::optional<StoredKnowledgeFile>> read_knowledge_metadata(const std::filesystem::path& base,
                                                                         std::string_view id) {
  using Found = std::optional<StoredKnowledgeFile>;
  // The id is checked before it becomes part of a path; base / id with an absolute id would drop
  // base altogether.
  if (!is_valid_knowledge_file_id(id)) return core::fail(std::string(kInvalidIdText));
  auto base_entry = check_managed_knowledge_file(base, ManagedKind::Folder);
  VELMORA_TRY(base_entry);
  if (!*base_entry) return Found();
  const std::filesystem::path folder = base / id;
  auto folder_entry = check_managed_knowledge_file(folder, ManagedKind::Folder);
  VELMORA_TRY(folder_entry);
  if (!*folder_entry) return Found();
  auto file = open_managed_knowledge_file(folder / "metadata.json", kMaxMetadataBytes);
  VELMORA_TRY(file);
  auto text = read_knowledge_file_limited(std::move(*file), kMaxMetadataBytes, kDamagedText);
  VELMORA_TRY(text);
  auto record = parse_knowledge_file(*text);
  // The id in the record must equal the folder's id, so a folder copied under another name is
  // refused. An original of 0 bytes passes, a text of 0 bytes does not.
  if (!record || record->id != id || record->size_bytes > kMaxSourceBytes || record->text_bytes == 0 ||
      record->text_bytes > kMaxTextBytes || !is_safe_knowledge_name(record->name))
    return core::fail(std::string(kDamagedText));
  auto extension = knowledge_file_extension(record->name);
  VELMORA_TRY(extension);
  return Found(StoredKnowledgeFile{folder, std::move(*record), std::move(*extension)});
}

}  // namespace velmora::knowledge
