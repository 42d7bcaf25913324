/*
 * Finds the file behind a chat attachment and checks that it is still the one the user attached. A
 * lookup opens the library database, picks one row and takes from it the path and, where the
 * metadata holds one, the recorded file version. The path is then opened and compared with that
 * version. The document route goes on to read the bytes through the same open handle and checks
 * the version once more after the last byte. A failed lookup, open or read ends the chain with an
 * error text, so no partial content is returned.
 */
#include "chat/attachment_lookup.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "core/json/parse.hpp"
#include "core/text.hpp"
#include "library/library_database.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/row.hpp"
#include "sqlite/statement.hpp"
#include "storage/file_names.hpp"

namespace velmora::chat {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// The row of the attachment: the exact id wins, then the newest message,
// then the newest attachment.
constexpr std::string_view kFindAttachmentSql =
    "SELECT a.path, a.metadata_json FROM chat_attachments a JOIN chat_messages m ON m.id = a.message_id "
    "WHERE m.conversation_id = ?2 AND m.role = 'user' AND a.type = 'file' AND (a.id = ?1 OR (?1 GLOB 'sha256:*' "
    "AND json_valid(a.metadata_json) AND json_extract(a.metadata_json, '$.zandelFile.attachmentId') = ?1)) "
    "ORDER BY (a.id = ?1) DESC, m.created_at DESC, a.created_at DESC, a.id DESC LIMIT 1";

// Takes whole numbers from zero up, whether held as signed or unsigned; a negative number, a
// fraction or a string gives nothing. The sign is tested before the conversion because -1 read as
// unsigned would become a huge count.
std::optional<std::uint64_t> unsigned_of(const core::Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

// Null is a valid value here and becomes -1, the marker for "no time", while `ok` turns false for
// a malformed one. For example, [1700000000, 5] gives 1700000000000000005.
std::optional<std::int64_t> modified_at_of(const core::Json& value, bool& ok) {
  ok = true;
  if (value.is_null()) return std::int64_t{-1};
  if (!value.is_array() || value.size() != 2) {
    ok = false;
    return std::nullopt;
  }
  const auto seconds = unsigned_of(value[0]);
  const auto nanos = unsigned_of(value[1]);
  // The bound on the seconds keeps the sum below within int64: INT64_MAX / kNanosPerSecond is
  // 9223372036, so 9223372035 is the largest value accepted, and it still fits with 999999999
  // nanoseconds added. The nanoseconds must stay under one second.
  if (!seconds || !nanos || *nanos >= static_cast<std::uint64_t>(kNanosPerSecond) ||
      *seconds > static_cast<std::uint64_t>(INT64_MAX / kNanosPerSecond) - 1) {
    ok = false;
    return std::nullopt;
  }
  return static_cast<std::int64_t>(*seconds) * kNanosPerSecond + static_cast<std::int64_t>(*nanos);
}

// Times before 1970 all read as "no time" (null), as the stored form has none.
std::int64_t comparable_time(std::int64_t nanos) { return nanos < 0 ? -1 : nanos; }

}  // namespace

std::string attachment_io_error_text(int error) {
  if (error == ENOENT || error == ENOTDIR) return std::string(kAttachmentMissingText);
  return std::string(kAttachmentUnreadableText);
}

core::Json file_version_json(const AttachmentFileVersion& version) {
  core::Json modified = nullptr;
  // Splits 1700000000123456789 into [1700000000, 123456789]. A negative time stays null, because
  // division truncates toward zero and would give negative parts that parse_file_version refuses.
  if (version.modified_at >= 0) {
    modified = core::Json::array({version.modified_at / kNanosPerSecond, version.modified_at % kNanosPerSecond});
  }
  return core::Json{{"totalBytes", version.total_bytes}, {"modifiedAt", std::move(modified)}};
}

std::optional<AttachmentFileVersion> parse_file_version(const core::Json& value) {
  const core::Json* total = nullptr;
  const core::Json* modified = nullptr;
  if (value.is_object()) {
    total = core::json_find(value, "totalBytes");
    modified = core::json_find(value, "modifiedAt");
  } else if (value.is_array() && value.size() == 2) {
    total = &value[0];
    modified = &value[1];
  }
  // `total` is still null when the value has neither shape or the object lacks its size. The size
  // is required, but an object without "modifiedAt" is accepted below and reads as -1, just like
  // null.
  if (!total) return std::nullopt;
  const auto bytes = unsigned_of(*total);
  if (!bytes) return std::nullopt;
  bool ok = true;
  const auto time = modified ? modified_at_of(*modified, ok) : std::optional<std::int64_t>(-1);
  if (!ok || !time) return std::nullopt;
  return AttachmentFileVersion{*bytes, *time};
}

core::Result<std::string> attachment_file_name(const std::filesystem::path& path) {
  // The last component is empty for a path that ends in a separator, such as "/a/b/".
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == ".." || !core::is_valid_utf8(name)) {
    return core::fail(std::string(kAttachmentNameInvalidText));
  }
  return name;
}

core::Result<std::string> check_attachment_extension(const std::filesystem::path& path) {
  const auto extension = storage::path_extension(path);
  if (!extension || extension->empty()) return core::fail(std::string(kNoSupportedExtensionText));
  return core::ascii_lower(*extension);
}

core::Result<sqlite::Connection> open_attachment_database(const std::filesystem::path& app_data_dir) {
  return sqlite::Connection::open(app_data_dir / library::kLibraryDbFileName, {.create = false, .read_only = true});
}

core::Result<AttachmentRow> find_conversation_attachment(const sqlite::Connection& db,
                                                         std::string_view conversation_id,
                                                         std::string_view attachment_id) {
  auto statement = db.prepare(kFindAttachmentSql);
  VELMORA_TRY(statement);
  // The values are bound in the order of ?1 and ?2 in the query, so the attachment id comes first,
  // the reverse of this function's parameters. Both are string views, so a swap would compile and
  // simply match the wrong rows.
  if (auto bound = statement->bind_all(attachment_id, conversation_id); !bound) return core::fail(bound.error());
  auto row = statement->first_row([](const sqlite::Row& r) -> core::Result<std::pair<std::string, std::optional<std::string>>> {
    auto path = r.string(0);
    VELMORA_TRY(path);
    auto metadata = r.optional_string(1);
    VELMORA_TRY(metadata);
    return std::pair{std::move(*path), std::move(*metadata)};
  });
  VELMORA_TRY(row);
  if (!*row) return core::fail(std::string(kAttachmentNotFoundText));
  AttachmentRow found{std::filesystem::path((*row)->first), std::nullopt};
  // The metadata is optional at each step: absent text, text that is not JSON, or a missing or
  // malformed "fileVersion" leaves `expected` empty and does not fail the lookup.
  // open_attachment_checked then has no recorded version to compare.
  if ((*row)->second) {
    if (auto metadata = core::parse_json(*(*row)->second); metadata) {
      if (const core::Json* version = core::json_find(*metadata, "fileVersion")) {
        found.expected = parse_file_version(*version);
      }
    }
  }
  return found;
}

core::Result<AttachmentRow> lookup_attachment_row(const std::filesystem::path& app_data_dir,
                                                  std::string_view conversation_id, std::string_view attachment_id) {
  auto db = open_attachment_database(app_data_dir);
  VELMORA_TRY(db);
  return find_conversation_attachment(*db, conversation_id, attachment_id);
}

core::Result<ResolvedAttachment> resolve_conversation_attachment(const std::filesystem::path& app_data_dir,
                                                                 std::string_view conversation_id,
                                                                 std::string_view attachment_id,
                                                                 const platform::KeptFromChildren& kept) {
  auto row = lookup_attachment_row(app_data_dir, conversation_id, attachment_id);
  VELMORA_TRY(row);
  auto file = open_attachment_checked(row->path, kept, row->expected);
  VELMORA_TRY(file);
  return ResolvedAttachment{std::move(row->path), std::move(*file)};
}

core::Result<OpenAttachmentFile> open_attachment_checked(const std::filesystem::path& path,
                                                         const platform::KeptFromChildren& kept,
                                                         const std::optional<AttachmentFileVersion>& expected) {
  // `expected` is not passed on here, so that the times can be compared below with everything
  // before 1970 treated as equal. A file dated -5000000000 thus matches a stored null, since both
  // become -1.
  auto opened = read_attachment_file_meta(path, kept);
  VELMORA_TRY(opened);
  if (expected && comparable_time(expected->modified_at) != comparable_time(opened->version.modified_at)) {
    return core::fail(std::string(kAttachmentChangedText));
  }
  if (expected && expected->total_bytes != opened->version.total_bytes) {
    return core::fail(std::string(kAttachmentChangedText));
  }
  return opened;
}

core::Result<std::vector<std::uint8_t>> read_whole_attachment(const std::filesystem::path& path,
                                                              const OpenAttachmentFile& file, std::uint64_t limit) {
  // One byte more than the expected size shows growth without reading on to the end. For a 10-byte
  // file the buffer holds 11, and a file that has grown to 12 fills all 11 and fails the count
  // check.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(file.version.total_bytes, limit) + 1));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // pread takes an explicit offset and leaves the handle's own position alone, so a short read
    // simply continues at `filled`. An interrupted call is repeated, and a return of 0 means the
    // end of the file.
    const ssize_t n = ::pread(file.fd.get(), bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::fail(attachment_io_error_text(errno));
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled != file.version.total_bytes) return core::fail(std::string(kAttachmentChangedText));
  bytes.resize(filled);
  // A matching count does not rule out a rewrite of the same length, so the version of the handle
  // and of the path is checked after the last byte. Checking earlier would miss a change made
  // during the read.
  VELMORA_TRY(open_attachment_file(path, file));
  return bytes;
}

core::Result<AttachmentSnapshot> load_attachment_for_pdf(const std::filesystem::path& app_data_dir,
                                                         std::string_view conversation_id,
                                                         std::string_view attachment_id,
                                                         const platform::KeptFromChildren& kept) {
  auto row = lookup_attachment_row(app_data_dir, conversation_id, attachment_id);
  VELMORA_TRY(row);
  // A missing extension becomes an empty string and so ends in the same refusal as an unsupported
  // one. The extension is already lower-case, so "Report.PDF" takes the "pdf" branch.
  const std::string extension = check_attachment_extension(row->path).value_or("");
  std::uint64_t limit = 0;
  if (extension == "pdf") {
    limit = kPdfAttachmentLimit;
  } else if (extension == "doc" || extension == "ppt") {
    limit = kLegacyOfficeAttachmentLimit;
  } else {
    return core::fail(std::string(kNotPdfChannelText));
  }
  auto file = open_attachment_checked(row->path, kept, row->expected);
  VELMORA_TRY(file);
  // Tested before the read, so an oversized file costs no buffer. A file of exactly `limit` bytes
  // passes.
  if (file->version.total_bytes > limit) return core::fail(std::string(kPdfChannelTooLargeText));
  auto bytes = read_whole_attachment(row->path, *file, limit);
  VELMORA_TRY(bytes);
  auto name = attachment_file_name(row->path);
  VELMORA_TRY(name);
  return AttachmentSnapshot{std::move(*name), extension, std::move(*bytes)};
}

}  // namespace velmora::chat
