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

std::mutex& knowledge_base_lock() {
  static std::mutex lock;
  return lock;
}

core::Result<std::optional<std::uint64_t>> check_managed_knowledge_file(const std::filesystem::path& path,
                                                                        ManagedKind expect) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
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
  if (!*entry || **entry > max_bytes) return core::fail(std::string(kDamagedText));
  // O_NOFOLLOW: a link swapped in after the look above is still refused.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return core::fail(std::string(kBaseUnavailableText));
  return fd;
}

core::Result<std::string> read_knowledge_file_limited(platform::UniqueFd file, std::uint64_t limit,
                                                      std::string_view too_large_text) {
  std::string bytes;
  char buffer[64 * 1024];
  const std::uint64_t cap = limit + 1;
  while (bytes.size() < cap) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, cap - bytes.size()));
    const ssize_t got = ::read(file.get(), buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return core::fail(std::string(kBaseUnavailableText));
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  if (bytes.size() > limit) return core::fail(std::string(too_large_text));
  return bytes;
}

core::Result<void> write_new_knowledge_file(const std::filesystem::path& path, std::string_view bytes) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return base_unavailable();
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
  if (!record || record->id != id || record->size_bytes > kMaxSourceBytes || record->text_bytes == 0 ||
      record->text_bytes > kMaxTextBytes || !is_safe_knowledge_name(record->name))
    return core::fail(std::string(kDamagedText));
  auto extension = knowledge_file_extension(record->name);
  VELMORA_TRY(extension);
  return Found(StoredKnowledgeFile{folder, std::move(*record), std::move(*extension)});
}

}  // namespace velmora::knowledge
