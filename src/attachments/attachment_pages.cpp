/*
 * Serves an attachment as pages of text, each naming the offset where the next begins.
 * read_attachment_page looks up the stored row and picks one of four routes: hex digits, archive,
 * extracted office document or plain text. Each route opens the file with its expected version,
 * reads, and calls open_attachment_file again before it builds a page, so an error there discards
 * what was read. Offsets count units of the route's own text: file bytes, hex digits, or bytes of
 * the extracted text. Extracted documents stay in a process-wide cache guarded by a mutex, while
 * archives are read again for each page.
 */
#include "attachments/attachment_pages.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <list>
#include <memory>
#include <mutex>

#include "attachments/archive_members.hpp"
#include "attachments/document_text.hpp"
#include "attachments/office/spreadsheet_checks.hpp"
#include "attachments/utf8_pages.hpp"
#include "core/hex.hpp"

namespace velmora::attachments {

namespace {

constexpr std::size_t kDocumentCacheEntries = 4;
// Bounds the summed text sizes of the cached documents, not the sizes of their files.
constexpr std::uint64_t kDocumentCacheBytes = 32 * 1024 * 1024;

core::Result<AttachmentPage> fail_page(std::string_view text) { return core::fail(std::string(text)); }

// Reads exactly `count` bytes at `offset`; a short read means the file shrank.
core::Result<std::vector<std::uint8_t>> read_window(int fd, std::uint64_t offset, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t n = ::pread(fd, bytes.data() + filled, count - filled, static_cast<off_t>(offset + filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::fail(chat::attachment_io_error_text(errno));
    if (n == 0) return core::fail(std::string(chat::kAttachmentChangedText));
    filled += static_cast<std::size_t>(n);
  }
  return bytes;
}

// All fields but the last form the key. Since the version is among them, a changed file no longer
// matches its old entry, which stays until it is pushed out. The shared pointer keeps a document
// alive for a page in progress after its entry is gone.
struct CachedDocument {
  std::string conversation_id;
  std::string attachment_id;
  std::filesystem::path path;
  chat::AttachmentFileVersion version;
  std::shared_ptr<const ExtractedDocument> document;
};

// The extracted documents, most recently used first. A plain mutex: the
// holders only search and splice the list and cannot leave it half-changed.
struct DocumentCache {
  std::mutex mutex;
  std::list<CachedDocument> entries;
};

// A function-local static is built on first use, and the language makes that step thread-safe.
DocumentCache& document_cache() {
  static DocumentCache cache;
  return cache;
}

// The lock covers the search alone; the caller pages the text through its own shared pointer after
// the lock is released.
std::shared_ptr<const ExtractedDocument> cached_document(const PageRequest& request, const std::filesystem::path& path,
                                                         const chat::AttachmentFileVersion& version) {
  auto& cache = document_cache();
  std::lock_guard lock(cache.mutex);
  for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
    if (it->conversation_id == request.conversation_id && it->attachment_id == request.attachment_id &&
        it->path == path && it->version == version) {
      // splice relinks the node without copying the document and keeps the back of the list the
      // least recently used.
      cache.entries.splice(cache.entries.begin(), cache.entries, it);
      return cache.entries.front().document;
    }
  }
  return nullptr;
}

// Makes room first, then inserts, so the list never holds more than four entries. A text larger
// than the byte limit on its own empties the list and is stored all the same.
void remember_document(const PageRequest& request, const std::filesystem::path& path,
                       const chat::AttachmentFileVersion& version, std::shared_ptr<const ExtractedDocument> document) {
  auto& cache = document_cache();
  std::lock_guard lock(cache.mutex);
  std::uint64_t total = document->text.size();
  for (const auto& entry : cache.entries) total += entry.document->text.size();
  // Three cached texts of 10 MiB and a new one of 8 make 38 MiB: the oldest in use goes, 28 MiB
  // remain and the new entry fits. With four entries cached, one goes whatever the sizes.
  while (!cache.entries.empty() && (cache.entries.size() >= kDocumentCacheEntries || total > kDocumentCacheBytes)) {
    total -= cache.entries.back().document->text.size();
    cache.entries.pop_back();
  }
  cache.entries.push_front({request.conversation_id, request.attachment_id, path, version, std::move(document)});
}

core::Result<AttachmentPage> read_document_page(const std::filesystem::path& path, std::string_view extension,
                                                const PageRequest& request,
                                                const std::optional<chat::AttachmentFileVersion>& expected,
                                                const platform::KeptFromChildren& kept) {
  auto file = chat::open_attachment_checked(path, kept, expected);
  VELMORA_TRY(file);
  if (file->version.total_bytes > kMaxOfficeAttachmentBytes) return fail_page(kOfficeTooLargeText);
  // The lookup uses the version of the file just opened, so the open has to come first even when
  // the text is already cached.
  auto document = cached_document(request, path, file->version);
  if (!document) {
    // A second handle, so the page can still check the first one afterwards.
    platform::UniqueFd second(::fcntl(file->fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!second) return fail_page(chat::attachment_io_error_text(errno));
    // The extractor takes ownership of the second handle. Both handles share one file offset, as
    // duplicates do, so neither may count on its position afterwards.
    auto extracted = extract_document_text(std::move(second), extension);
    VELMORA_TRY(extracted);
    if (extracted->text.size() > kMaxExtractedTextBytes) return fail_page(kExtractedTooLargeText);
    // Must precede remember_document: if the check fails, text from a file that changed during
    // extraction is not cached under the earlier version.
    VELMORA_TRY(chat::open_attachment_file(path, *file));
    document = std::make_shared<const ExtractedDocument>(std::move(*extracted));
    remember_document(request, path, file->version, document);
  }
  // Also covers a cache hit, which skips the check above.
  VELMORA_TRY(chat::open_attachment_file(path, *file));
  auto name = chat::attachment_file_name(path);
  VELMORA_TRY(name);
  return page_extracted_text(*document, request.attachment_id, std::move(*name), request.offset);
}

core::Result<AttachmentPage> read_archive_page(const std::filesystem::path& path, ArchiveKind kind,
                                               const PageRequest& request,
                                               const std::optional<chat::AttachmentFileVersion>& expected,
                                               const platform::KeptFromChildren& kept) {
  auto file = chat::open_attachment_checked(path, kept, expected);
  VELMORA_TRY(file);
  // A bad member name is refused before the archive is scanned.
  if (request.archive_entry && !office::is_safe_relative_path(*request.archive_entry)) {
    return fail_page(kBadMemberNameText);
  }
  auto read = read_archive_member(kind, file->fd.get(), request.archive_entry);
  VELMORA_TRY(read);
  // Wraps the listing or member text as a document so that page_extracted_text can cut it by the
  // same rules. It lives for this call only, and a later page scans the archive anew.
  ExtractedDocument document{std::move(read->text), {}, std::move(read->warnings), false};
  VELMORA_TRY(chat::open_attachment_file(path, *file));
  auto name = chat::attachment_file_name(path);
  VELMORA_TRY(name);
  return page_extracted_text(document, request.attachment_id, std::move(*name), request.offset);
}

}  // namespace

// nextOffset is always present and null on the last page, while sections and warnings are left out
// when empty.
core::Json attachment_page_json(const AttachmentPage& page) {
  core::Json json = {{"attachmentId", page.attachment_id},
                     {"fileName", page.file_name},
                     {"offset", page.offset},
                     {"nextOffset", page.next_offset ? core::Json(*page.next_offset) : core::Json(nullptr)},
                     {"totalBytes", page.total_bytes},
                     {"text", page.text}};
  if (!page.sections.empty()) {
    core::Json sections = core::Json::array();
    for (const auto& section : page.sections) sections.push_back({{"label", section.label}, {"offset", section.offset}});
    json["sections"] = std::move(sections);
  }
  if (!page.warnings.empty()) json["warnings"] = page.warnings;
  return json;
}

// Pages the raw file bytes as UTF-8. Only the window is read and checked, so a later page can
// still fail on bytes that this one did not see.
core::Result<AttachmentPage> read_attachment_text_page(const std::filesystem::path& path,
                                                       std::string_view attachment_id, std::uint64_t offset,
                                                       const std::optional<chat::AttachmentFileVersion>& expected,
                                                       const platform::KeptFromChildren& kept) {
  auto name = chat::attachment_file_name(path);
  VELMORA_TRY(name);
  auto file = chat::open_attachment_checked(path, kept, expected);
  VELMORA_TRY(file);
  const std::uint64_t size = file->version.total_bytes;
  if (size >= kMaxPageOffset) return fail_page(kTextFileTooLargeText);
  // Offset 0 is allowed for an empty file, which gives one empty page; any other offset must lie
  // inside the file.
  if (offset != 0 && offset >= size) return fail_page(kOffsetOutOfFileText);
  const std::uint64_t remaining = size - offset;
  auto bytes = read_window(file->fd.get(), offset, static_cast<std::size_t>(std::min(remaining, kAttachmentPageBytes)));
  VELMORA_TRY(bytes);
  VELMORA_TRY(chat::open_attachment_file(path, *file));
  // A page may not start inside a character: "é" is C3 A9, so offset 1 would land on A9 and is
  // refused.
  if (offset != 0 && offset != size && !bytes->empty() && is_utf8_continuation(bytes->front())) {
    return fail_page(kBadPageOffsetText);
  }
  if (has_binary_control_byte(*bytes)) return fail_page(kNotUtf8TextAttachmentText);
  // The flag says whether the file goes on after this window. The length may come out shorter than
  // the window, and the next page then starts at the first byte left out.
  const auto length = utf8_window_length(*bytes, remaining > kAttachmentPageBytes);
  if (!length) return fail_page(kNotUtf8TextAttachmentText);
  const std::size_t skipped = offset == 0 ? utf8_bom_length(*bytes) : 0;
  AttachmentPage page;
  page.attachment_id = std::string(attachment_id);
  page.file_name = std::move(*name);
  page.offset = offset;
  page.total_bytes = size;
  // The byte order mark is dropped from the text but still counts in the offsets: EF BB BF 68 69
  // shows "hi" with a length of 5. The min keeps the subtraction from wrapping below zero.
  page.text.assign(reinterpret_cast<const char*>(bytes->data()) + skipped, *length - std::min(skipped, *length));
  const std::uint64_t next = offset + *length;
  if (next < size) page.next_offset = next;
  return page;
}

// Offsets and totals count hex digits, two per byte, so an odd offset would split a byte and is
// refused. For a 5-byte file the total is 10, and offset 4 starts at byte 2. The content is not
// checked, so this route works for binary files.
core::Result<AttachmentPage> read_attachment_hex_page(const std::filesystem::path& path, std::string_view attachment_id,
                                                      std::uint64_t offset,
                                                      const std::optional<chat::AttachmentFileVersion>& expected,
                                                      const platform::KeptFromChildren& kept) {
  auto file = chat::open_attachment_checked(path, kept, expected);
  VELMORA_TRY(file);
  const std::uint64_t size = file->version.total_bytes;
  // Halving the limit keeps the doubled size below kMaxPageOffset, the bound request offsets must
  // meet.
  if (size >= kMaxPageOffset / 2) return fail_page(kHexTooLargeText);
  const std::uint64_t total = size * 2;
  if (offset % 2 != 0 || (offset != 0 && offset >= total)) return fail_page(kBadPageOffsetText);
  const std::uint64_t digits = std::min(total - offset, kAttachmentPageBytes);
  auto bytes = read_window(file->fd.get(), offset / 2, static_cast<std::size_t>(digits / 2));
  VELMORA_TRY(bytes);
  VELMORA_TRY(chat::open_attachment_file(path, *file));
  auto name = chat::attachment_file_name(path);
  VELMORA_TRY(name);
  AttachmentPage page;
  page.attachment_id = std::string(attachment_id);
  page.file_name = std::move(*name);
  page.offset = offset;
  page.total_bytes = total;
  page.text = core::to_hex_lower(*bytes);
  const std::uint64_t next = offset + 2 * bytes->size();
  if (next < total) page.next_offset = next;
  return page;
}

core::Result<AttachmentPage> page_extracted_text(const ExtractedDocument& document, std::string_view attachment_id,
                                                 std::string file_name, std::uint64_t offset) {
  const std::string& text = document.text;
  const std::uint64_t length = text.size();
  const auto at = [&](std::uint64_t i) { return static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)]); };
  // Checked before the addition below, so `offset` is at most the text's length there.
  if (offset != 0 && (offset >= length || is_utf8_continuation(at(offset)))) return fail_page(kBadPageOffsetText);
  // The end moves back to a character's first byte: if it falls on the A9 of C3 A9, it steps to C3
  // and the whole character opens the next page. `end > offset` keeps the loop from running past
  // the page's start.
  std::uint64_t end = std::min(offset + kAttachmentPageBytes, length);
  while (end < length && end > offset && is_utf8_continuation(at(end))) --end;
  AttachmentPage page;
  page.attachment_id = std::string(attachment_id);
  page.file_name = std::move(file_name);
  page.offset = offset;
  page.total_bytes = length;
  page.text = text.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(end - offset));
  if (end < length) page.next_offset = end;
  // Sections and warnings describe the whole document, so they go out once, with the first page.
  // Extra sections are dropped from the end and a warning says so.
  if (offset == 0) {
    const std::size_t shown = std::min(document.sections.size(), kMaxPageSections);
    page.sections.assign(document.sections.begin(), document.sections.begin() + static_cast<std::ptrdiff_t>(shown));
    page.warnings = document.warnings;
    if (document.sections.size() > kMaxPageSections) page.warnings.emplace_back(kSectionsCutWarning);
  }
  return page;
}

core::Result<AttachmentPage> read_attachment_page(const std::filesystem::path& app_data_dir, const PageRequest& request,
                                                  const platform::KeptFromChildren& kept) {
  if (request.offset >= kMaxPageOffset) return fail_page(kBadPageOffsetText);
  auto row = chat::lookup_attachment_row(app_data_dir, request.conversation_id, request.attachment_id);
  VELMORA_TRY(row);
  // Hex is decided before the extension is looked at, so it works for any file type, but on the
  // file as a whole and not on an archive member. No encoding means the same as "text".
  if (request.encoding && *request.encoding != "text") {
    if (*request.encoding != "hex") return fail_page(kUnknownEncodingText);
    if (request.archive_entry) return fail_page(kHexWithEntryText);
    return read_attachment_hex_page(row->path, request.attachment_id, request.offset, row->expected, kept);
  }
  // A failed extension check gives an empty string, which matches no format below and ends in the
  // plain text route.
  const std::string extension = chat::check_attachment_extension(row->path).value_or("");
  const std::string file_name = row->path.filename().native();
  if (const auto kind = archive_kind_for(extension, file_name)) {
    return read_archive_page(row->path, *kind, request, row->expected, kept);
  }
  // Archives have returned by now, so a member name here belongs to a file that has no members.
  if (request.archive_entry) return fail_page(kEntryOnlyInArchivesText);
  if (extension == "docx" || extension == "pptx" || extension == "xlsx" || extension == "xls" || extension == "ods") {
    return read_document_page(row->path, extension, request, row->expected, kept);
  }
  if (extension == "doc" || extension == "ppt" || extension == "pdf") return fail_page(kNeedsDocumentReaderText);
  return read_attachment_text_page(row->path, request.attachment_id, request.offset, row->expected, kept);
}

}  // namespace velmora::attachments
