/*
 * Checks path text first and the file system second. Normalising is purely textual and yields a
 * list of valid names; opening then walks from "/" to the parent folder and opens the last name
 * relative to it. Later checks and the read use that same descriptor, so renaming or replacing the
 * path in between cannot swap the file. Nearly all refusals share one text, while size, change
 * during reading and kept secrets have their own.
 */
#include "attachments/preview_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/control_characters.hpp"
#include "core/text.hpp"
#include "core/utf16.hpp"
#include "platform/beneath_root.hpp"
#include "platform/secret_guard.hpp"

namespace velmora::attachments {

namespace {

template <class T>
core::Result<T> refuse_path() {
  return core::fail(std::string(kPreviewPathText));
}

bool is_reserved_device_stem(std::string_view name) {
  // Only the part before the first dot counts, so "con.tar.gz" is refused like "CON", and "aux
  // .md" is caught after trimming. A name such as ".txt" has an empty stem and passes this test.
  std::string_view stem = name.substr(0, name.find('.'));
  stem = core::trim_unicode_end(stem);
  if (stem.empty()) return false;
  const std::string upper = core::ascii_upper(stem);
  for (const std::string_view reserved : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"}) {
    if (upper == reserved) return true;
  }
  if (upper.size() < 4 || !(upper.starts_with("COM") || upper.starts_with("LPT"))) return false;
  const std::string_view tail = std::string_view(upper).substr(3);
  // Exactly one digit, 0 included: "COM1" and "lpt0" are reserved, "COM10" is not.
  if (tail.size() == 1 && tail[0] >= '0' && tail[0] <= '9') return true;
  return tail == "\xC2\xB9" || tail == "\xC2\xB2" || tail == "\xC2\xB3";  // ¹ ² ³
}

// Splits at "/" and "\", refusing empty and invalid names and a 49th name.
core::Result<std::vector<std::string_view>> split_segments(std::string_view rest) {
  // The pieces are views into the caller's text, which must outlive them.
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = rest.find_first_of("/\\", start);
    const std::string_view piece = rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // An empty piece is an invalid name, so "a//b", a leading separator and a trailing one all
    // fail here. The count is tested before adding, so 48 names pass.
    if (segments.size() == kMaxPreviewSegments || !is_valid_file_name(piece)) return refuse_path<std::vector<std::string_view>>();
    segments.push_back(piece);
    if (end == std::string_view::npos) return segments;
    start = end + 1;
  }
}

// A file must be a regular file with one name.
bool is_plain_file(int fd) {
  struct stat info {};
  // A second hard link could be a name outside the permitted folder, which the path checks would
  // not see, so more than one link is refused.
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
}

}  // namespace

bool is_valid_file_name(std::string_view name) {
  if (name.empty() || !core::is_valid_utf8(name) || core::utf16_length(name) > kMaxFileNameUnits) return false;
  // This also rejects "." and "..", which is what keeps every accepted path from climbing out of
  // its folder.
  if (name.back() == ' ' || name.back() == '.') return false;
  if (core::has_control_character(name) || name.find_first_of("\\/:*?\"<>|") != std::string_view::npos) return false;
  return !is_reserved_device_stem(name);
}

// Trailing separators are dropped, so "/a/b//" becomes "/a/b" and "///" becomes "/", but "/a//b"
// and "//a" are refused. Running it on its own result changes nothing, which lets callers
// normalise again freely.
core::Result<std::filesystem::path> normalize_preview_path(std::string_view text) {
  if (text.size() > kMaxPreviewPathBytes || !core::is_valid_utf8(text) || !text.starts_with('/')) {
    return refuse_path<std::filesystem::path>();
  }
  std::string_view rest = text.substr(1);
  while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
  std::filesystem::path result("/");
  if (rest.empty()) return result;
  auto segments = split_segments(rest);
  VELMORA_TRY(segments);
  for (const auto segment : *segments) result /= std::string(segment);
  return result;
}

// Stricter than the absolute form: nothing is trimmed, so both "/a" and "a/" are refused.
core::Result<std::filesystem::path> sanitize_preview_segment(std::string_view text) {
  if (text.empty() || text.size() > kMaxRelativePreviewPathBytes) return refuse_path<std::filesystem::path>();
  auto segments = split_segments(text);
  VELMORA_TRY(segments);
  std::filesystem::path result;
  for (const auto segment : *segments) result /= std::string(segment);
  return result;
}

// Despite the name, this opens a folder, creating missing ones only on request. The descriptor of
// "/" is needed just for the walk and closes on return; the chain owns the one it found.
core::Result<DirectoryChain> resolve_preview_file(std::string_view directory, bool create_missing) {
  auto normalised = normalize_preview_path(directory);
  VELMORA_TRY(normalised);
  DirectoryChain chain;
  chain.path = *normalised;
  platform::UniqueFd root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return refuse_path<DirectoryChain>();
  auto folder = platform::open_folder_beneath(root.get(), chain.path.relative_path(), create_missing);
  if (!folder) return refuse_path<DirectoryChain>();
  chain.folder = std::move(*folder);
  return chain;
}

core::Result<platform::UniqueFd> resolve_preview_path_entry(std::string_view file,
                                                            const platform::KeptFromChildren& kept) {
  auto normalised = normalize_preview_path(file);
  VELMORA_TRY(normalised);
  // "/" itself has no last name to open.
  if (normalised->relative_path().empty()) return refuse_path<platform::UniqueFd>();
  auto chain = resolve_preview_file(normalised->parent_path().native(), false);
  VELMORA_TRY(chain);
  // O_NOFOLLOW makes a symbolic link in the last place fail. O_NONBLOCK keeps the open from
  // hanging on a named pipe, which the next check then refuses.
  platform::UniqueFd opened(
      ::openat(chain->last(), normalised->filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!opened || !is_plain_file(opened.get())) return refuse_path<platform::UniqueFd>();
  // Asked of the open descriptor, not of the name, so the answer concerns the very file that will
  // be read.
  if (platform::is_kept_secret(kept, opened.get())) return core::fail(std::string(platform::kSecretRefusedText));
  return opened;
}

// Takes ownership of the descriptor and closes it on return. It reads from the current offset, so
// the file must still be at its start.
core::Result<std::vector<std::uint8_t>> read_held_file(platform::UniqueFd file, std::uint64_t max_bytes) {
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return refuse_path<std::vector<std::uint8_t>>();
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > max_bytes) return core::fail(std::string(kPreviewTooLargeText));
  // The extra byte reveals growth. With a size of 10 the buffer holds 11: reading 11 means the
  // file grew, 9 that it shrank, and either one is reported as changed. An empty file reads
  // nothing and gives an empty result.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse_path<std::vector<std::uint8_t>>();
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled != size) return core::fail(std::string(kPreviewChangedText));
  bytes.resize(filled);
  return bytes;
}

core::Result<std::vector<std::uint8_t>> resolve_preview_path(std::string_view file, std::uint64_t max_bytes,
                                                             const platform::KeptFromChildren& kept,
                                                             const PreviewPathRule& rule) {
  auto normalised = normalize_preview_path(file);
  VELMORA_TRY(normalised);
  // An empty rule is skipped. The rule sees the same normalised path that is opened next.
  if (rule && !rule(*normalised)) return refuse_path<std::vector<std::uint8_t>>();
  auto opened = resolve_preview_path_entry(normalised->native(), kept);
  VELMORA_TRY(opened);
  return read_held_file(std::move(*opened), max_bytes);
}

// Compares whole components, so "/a/bc" does not start with "/a/b" as it would by plain text.
// Equal paths count as a match, and a base longer than the path does not.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto p = path.begin();
  for (const auto& component : base) {
    if (p == path.end() || *p != component) return false;
    ++p;
  }
  return true;
}

}  // namespace velmora::attachments
