/*
 * Turns an opened source document into a stored knowledge file, and clears staging folders that
 * earlier imports left behind. An import checks name, kind and size before it creates anything,
 * then copies the source into a staging folder, extracts the text from that copy, writes text and
 * record beside it and renames the folder to the new id. A guard object removes the staged files
 * on every early return until the rename has succeeded. The sweep finds abandoned folders by their
 * name prefix and by the age of the newest write in them.
 */
#include "knowledge/knowledge_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/text.hpp"
#include "knowledge/managed_files.hpp"
#include "knowledge/text_extraction.hpp"

namespace velmora::knowledge {

namespace {

namespace fs = std::filesystem;

// An id holds only hex digits, so no finished knowledge file's folder can start with this prefix
// and be swept.
constexpr std::string_view kImportStagingPrefix = ".import-";

constexpr std::string_view kChangedDuringImportText = "知识文件在导入过程中发生了更改，请重试";
constexpr std::string_view kNoTextText = "没有提取到可检索的正文。扫描版 PDF 需先识别文字。";
constexpr std::string_view kMoreWarningsText = "还有其他内容提取警告。";

std::unexpected<std::string> unavailable() { return core::fail(std::string(kBaseUnavailableText)); }

// Removes what an unfinished import staged; a committed import keeps it all.
class KnowledgeImportStaging {
 public:
  KnowledgeImportStaging(fs::path folder, std::string original_name)
      : folder_(std::move(folder)), original_name_(std::move(original_name)) {}
  KnowledgeImportStaging(const KnowledgeImportStaging&) = delete;
  KnowledgeImportStaging& operator=(const KnowledgeImportStaging&) = delete;
  // Deletes only the three names an import writes. `rmdir` refuses a folder that holds anything
  // else, which then stays for `sweep_import_staging`.
  ~KnowledgeImportStaging() {
    if (committed_) return;
    for (const std::string_view name : {std::string_view(original_name_), std::string_view("text.utf8"),
                                        std::string_view("metadata.json")})
      (void)remove_knowledge_entry(folder_ / name);
    (void)::rmdir(folder_.c_str());
  }
  void commit() { committed_ = true; }

 private:
  fs::path folder_;
  std::string original_name_;
  bool committed_ = false;
};

core::Result<std::string> display_name_of(const fs::path& source_path) {
  std::string name = source_path.filename().string();
  if (name.empty() || !core::is_valid_utf8(name) || !is_safe_knowledge_name(name))
    return core::fail(std::string(kInvalidNameText));
  return name;
}

core::Result<void> ensure_base_folder(const fs::path& base) {
  auto entry = check_managed_knowledge_file(base, ManagedKind::Folder);
  VELMORA_TRY(entry);
  if (*entry) return {};
  std::error_code error;
  fs::create_directories(base, error);
  if (error) return unavailable();
  // Creating the folders does not prove what now stands at the path, so the entry is checked again
  // and must be present as a folder.
  entry = check_managed_knowledge_file(base, ManagedKind::Folder);
  VELMORA_TRY(entry);
  if (!*entry) return unavailable();
  return {};
}

// Copies at most one byte more than the limit, so a source that grew shows.
core::Result<std::uint64_t> copy_source(int from, int to) {
  char buffer[64 * 1024];
  std::uint64_t copied = 0;
  // With full reads, 384 chunks of 64 KiB reach exactly 24 MiB, and the next read asks for a
  // single byte. If that byte exists the count is 25,165,825, which can't equal a size that passed
  // the import's limit, so the caller sees the mismatch.
  const std::uint64_t cap = kMaxSourceBytes + 1;
  while (copied < cap) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, cap - copied));
    const ssize_t got = ::read(from, buffer, want);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return unavailable();
    }
    if (got == 0) break;
    if (!platform::write_all(to, std::string_view(buffer, static_cast<std::size_t>(got)))) return unavailable();
    copied += static_cast<std::uint64_t>(got);
  }
  return copied;
}

std::vector<std::string> bounded_warnings(std::vector<std::string> warnings) {
  // Fifteen warnings pass unchanged; twenty become the first fifteen plus the closing notice,
  // sixteen in all. Cut to 256 characters each, they take at most 16,384 bytes of UTF-8 before
  // JSON escaping.
  if (warnings.size() > kKeptWarnings) {
    warnings.resize(kKeptWarnings);
    warnings.emplace_back(kMoreWarningsText);
  }
  for (std::string& warning : warnings) warning = std::string(core::take_scalars(warning, kMaxWarningChars));
  return warnings;
}

}  // namespace

core::Result<KnowledgeFile> import_knowledge_file(const fs::path& base, const fs::path& source_path,
                                                  chat::OpenAttachmentFile source, core::Random& random) {
  auto name = display_name_of(source_path);
  VELMORA_TRY(name);
  auto extension = knowledge_file_extension(*name);
  VELMORA_TRY(extension);
  struct stat source_info {};
  if (::fstat(source.fd.get(), &source_info) != 0) return core::fail("无法读取知识文件");
  const auto size = static_cast<std::uint64_t>(source_info.st_size);
  // Refused before the base folder or any staging exists, so an oversized source leaves nothing to
  // clean up.
  if (size > kMaxSourceBytes) return core::fail("知识文件原件最多 24 MiB，请拆分后重新导入");

  VELMORA_TRY(ensure_base_folder(base));
  const std::string id = new_knowledge_file_id(random);
  const fs::path target = base / id;
  auto taken = check_managed_knowledge_file(target, ManagedKind::Folder);
  VELMORA_TRY(taken);
  if (*taken) return unavailable();

  const fs::path staging = base / (std::string(kImportStagingPrefix) + id);
  if (::mkdir(staging.c_str(), 0755) != 0) return unavailable();
  const std::string original_name = "original." + *extension;
  // Created only once `mkdir` has succeeded: if the folder already existed, the guard would delete
  // files that this import did not stage.
  KnowledgeImportStaging guard(staging, original_name);

  const fs::path original = staging / original_name;
  {
    platform::UniqueFd copy(::open(original.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!copy) return unavailable();
    auto copied = copy_source(source.fd.get(), copy.get());
    VELMORA_TRY(copied);
    // Catches a source that shrank as well as one that grew since `fstat`; `size` also goes into
    // the record and must match the stored original.
    if (*copied != size) return core::fail(std::string(kChangedDuringImportText));
    VELMORA_TRY(chat::open_attachment_file(source_path, source));
    source.fd = platform::UniqueFd();
    // The copy is flushed and closed before anything builds on it, and a failure of either step
    // fails the import while the guard can still remove it.
    if (!platform::sync_file(copy.get()) || !copy.close()) return unavailable();
  }
  platform::UniqueFd stored(::open(original.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!stored) return unavailable();
  // The text comes from the stored copy, not from the source, so later changes to the source can't
  // make text and original disagree.
  auto extracted = extract_knowledge_text(std::move(stored), *extension);
  VELMORA_TRY(extracted);
  if (extracted->text.size() > kMaxTextBytes) return core::fail(std::string(kTextTooLargeText));
  if (core::trim_unicode(extracted->text).empty()) return core::fail(std::string(kNoTextText));

  // `text_bytes` counts the text exactly as written, surrounding blanks included, because search
  // skips a file whose text length differs from its record.
  KnowledgeFile record{id, std::move(*name), size, extracted->text.size(),
                       bounded_warnings(std::move(extracted->warnings))};
  VELMORA_TRY(write_new_knowledge_file(staging / "text.utf8", extracted->text));
  const std::string metadata = knowledge_file_json(record);
  if (metadata.size() > kMaxMetadataBytes) return core::fail("知识文件元数据超出大小限制");
  VELMORA_TRY(write_new_knowledge_file(staging / "metadata.json", metadata));
  // No-replace: an id that appeared meanwhile is never overwritten.
  if (platform::rename_no_replace(staging, target)) return unavailable();
  (void)platform::sync_directory(base);
  // From here the import counts as done; the result of the directory sync above is ignored and
  // does not undo it.
  guard.commit();
  return record;
}

std::uint64_t sweep_import_staging(const fs::path& base, std::chrono::seconds grace) {
  std::uint64_t removed = 0;
  std::error_code error;
  const fs::file_time_type now = fs::file_time_type::clock::now();
  // A base folder that does not exist sets `error` at once, so the loop is skipped and the answer
  // is 0.
  for (fs::directory_iterator it(base, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    if (!it->path().filename().native().starts_with(kImportStagingPrefix)) continue;
    // The link test is needed because `is_directory` follows links and would accept one that
    // points to a folder.
    if (it->is_symlink(ignored) || !it->is_directory(ignored)) continue;
    // The newest write in the folder: a live import keeps adding to it.
    fs::file_time_type newest = it->last_write_time(ignored);
    // Writing into an existing file does not change its folder's time, so the files are looked at
    // too. With a grace of 10 minutes, a folder last changed 50 minutes ago whose original was
    // written 5 minutes ago is kept.
    for (fs::directory_iterator inner(it->path(), ignored); !ignored && inner != fs::directory_iterator();
         inner.increment(ignored)) {
      std::error_code unread;
      const auto written = inner->symlink_status(unread).type() == fs::file_type::regular ? inner->last_write_time(unread)
                                                                                           : newest;
      if (!unread) newest = std::max(newest, written);
    }
    if (now - newest <= grace) continue;
    // Only a folder removed completely is counted; one that fails does not stop the sweep.
    if (fs::remove_all(it->path(), ignored) != static_cast<std::uintmax_t>(-1) && !ignored) ++removed;
  }
  return removed;
}

}  // namespace velmora::knowledge
