/*
 * Makes one file in the requested format and describes it to the caller. create_chat_file turns
 * the request into a FileFill, whose builder does the format's validation up front, and store_file
 * then runs its closure on the temporary twin. The closures own or share what they write, since
 * they run after their builder has returned. Facts known early, such as the picture count, travel
 * as plain fields, while the deck's slide count and warnings sit in a shared record that is filled
 * during the write and may be read only after store_file has succeeded.
 */
#include "chat_files/create_file.hpp"

#include <sys/stat.h>

#include <system_error>

#include "chat_files/document_request.hpp"
#include "chat_files/docx_writer.hpp"
#include "chat_files/image_sources.hpp"
#include "chat_files/json_content.hpp"
#include "chat_files/output_formats.hpp"
#include "chat_files/package_parts.hpp"
#include "chat_files/pdf_writer.hpp"
#include "chat_files/presentation_files.hpp"
#include "chat_files/xlsx_writer.hpp"
#include "conversations/generated_names.hpp"
#include "conversations/output_folders.hpp"
#include "core/text.hpp"
#include "library/library_database.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "presentation/graphics/svg_validator.hpp"
#include "presentation/records.hpp"
#include "storage/atomic_write.hpp"

namespace velmora::chat_files {
namespace {

constexpr std::string_view kUnsupportedFormatText =
    "暂不支持该文件格式，可使用 TXT、Markdown、CSV、JSON、DOCX、XLSX、HTML、SVG、PDF 或 PPTX";
constexpr std::string_view kDefaultStem = "AI生成文件";
constexpr std::size_t kMaxPresentationJsonBytes = 2'000'000;
constexpr std::size_t kMaxSlides = 40;

// The format's writer, made ready before any file exists: it fills the open
// stored file and reports the pictures placed or the slides written.
struct FileFill {
  std::string failure_prefix;  // before the system's text when the file itself cannot be made
  std::function<core::Result<void>(int fd)> fill;
  // Empty for formats that take no pictures; a DOCX or PDF without pictures reports 0 instead.
  std::optional<std::uint64_t> embedded_images;
  // Filled by the deck writer: its slide count and layout warnings.
  std::shared_ptr<PresentationFileResult> deck;
  // Known before the file is written (the PDF's characters without a font).
  std::vector<std::string> warnings = {};
};

library::LibraryEnv library_env_of(const CreateFileEnv& env) {
  return library::LibraryEnv{env.app_data_dir, env.kept, env.clock, {}};
}

// The closure takes ownership of the bytes, because the builder's local strings are gone by the
// time it runs.
FileFill bytes_fill(std::string prefix, std::string bytes) {
  return FileFill{std::move(prefix),
                  [bytes = std::move(bytes)](int fd) { return platform::write_all(fd, bytes); },
                  std::nullopt, nullptr};
}

// The two formats do their work at different times. A PDF is rendered completely here, so font and
// layout errors appear before a file exists; a DOCX is prepared here but its package is written
// when the closure runs.
core::Result<FileFill> document_fill(const CreateFileEnv& env, const ChatCreateFileRequest& request, OutputFormat format,
                                     std::shared_ptr<const ImageTable> table) {
  // The conditional yields a temporary vector, and binding it to the reference keeps it alive
  // until the function ends.
  const auto& images = request.document_images ? *request.document_images : std::vector<ChatDocumentImage>{};
  const bool pdf = format == OutputFormat::Pdf;
  // The last argument keeps the decoded pixels, which the PDF writer needs; for DOCX they are
  // dropped after the check.
  auto prepared = prepare_chat_document(request.file_name, request.content.value_or(""), images, *table, pdf);
  VELMORA_TRY(prepared);
  auto document = std::make_shared<PreparedDocument>(std::move(*prepared));
  // This counts placements, not distinct pictures: one picture used in two places counts as 2.
  const std::uint64_t placed = document->placed_images;
  if (pdf) {
    auto written = write_pdf_document(*document, env.pdf_fonts.empty() ? pdf_font_candidates() : env.pdf_fonts);
    VELMORA_TRY(written);
    FileFill fill = bytes_fill("写入 PDF 文件失败：", std::move(written->bytes));
    fill.embedded_images = placed;
    fill.warnings = std::move(written->warnings);
    return fill;
  }
  const std::int64_t now = env.clock->now_unix_millis();
  // The document holds bare pointers to the pictures in the table. Capturing the table, though the
  // body does not name it, keeps those pictures alive until the package is written.
  return FileFill{"创建 Word 文件失败：",
                  [document, table, now](int fd) {
                    FdSink sink(fd);
                    return write_docx_package(*document, sink, now);
                  },
                  placed, nullptr};
}

core::Result<FileFill> xlsx_fill(const CreateFileEnv& env, const ChatCreateFileRequest& request) {
  const auto& sheets = request.sheets ? *request.sheets : std::vector<ChatSpreadsheetSheet>{};
  // The limit is measured on the sheets written back as JSON, before the workbook is built.
  // Exactly 2,000,000 bytes still pass.
  if (sheets_to_json_text(sheets).size() > kMaxSheetsJsonBytes) return core::fail("Excel 数据不能超过 2 MB");
  auto workbook = prepare_xlsx_workbook(sheets);
  VELMORA_TRY(workbook);
  const std::int64_t now = env.clock->now_unix_millis();
  // std::function requires a copyable closure, so the workbook is held through a shared pointer
  // and a copy of the closure does not duplicate it.
  return FileFill{"创建 Excel 文件失败：",
                  [workbook = std::make_shared<XlsxWorkbook>(std::move(*workbook)), now](int fd) {
                    FdSink sink(fd);
                    return write_xlsx_package(*workbook, sink, now);
                  },
                  std::nullopt, nullptr};
}

core::Result<FileFill> text_fill(const ChatCreateFileRequest& request, OutputFormat format) {
  const std::string content = request.content.value_or("");
  switch (format) {
    case OutputFormat::Html: {
      // Trimming serves the test alone, so a code fence is found behind leading blanks; the
      // content is written exactly as received.
      const std::string_view trimmed = core::trim_unicode(content);
      if (trimmed.empty() || trimmed.starts_with("```")) {
        return core::fail("HTML 需要完整的非空源代码，不要在 content 中包裹 Markdown 代码围栏");
      }
      return bytes_fill("写入文本文件失败：", content);
    }
    case OutputFormat::Svg: {
      VELMORA_TRY(presentation::graphics::validate_svg_document(content));
      return bytes_fill("写入 SVG 文件失败：", content);
    }
    case OutputFormat::Csv:
      // The UTF-8 byte order mark lets spreadsheet programs recognize the encoding; without it
      // some read Chinese text in a local code page.
      return bytes_fill("写入 CSV 文件失败：", "\xEF\xBB\xBF" + content);
    case OutputFormat::Json: {
      // JSON is stored in its pretty-printed form, so the size on disk can exceed that of the
      // content received.
      auto pretty = pretty_print_json_content(content);
      if (!pretty) return core::fail("JSON 内容格式无效：" + pretty.error());
      return bytes_fill("写入 JSON 文件失败：", std::move(*pretty));
    }
    default:
      return bytes_fill("写入文本文件失败：", content);
  }
}

// The deck's own checks, before any folder or file is made. The deck is
// read first, in either of its forms (an object, or an array in field
// order), so a deck the reader refuses gets the reader's text, and its
// slides are counted as read.
core::Result<void> check_presentation_request(const ChatCreateFileRequest& request) {
  // Runs twice for a deck: from create_chat_file before the folder is made, and again from
  // presentation_fill, which therefore does not depend on its caller having checked.
  constexpr std::string_view kNoDeckText = "生成 PPT 需要 presentation 和非空 slides，不能只提供大纲正文";
  if (!request.presentation) return core::fail(std::string(kNoDeckText));
  auto deck = presentation::deserialize_chat_presentation(*request.presentation);
  VELMORA_TRY(deck);
  // The reader can succeed and still yield no deck; that gets the same answer as a missing field.
  if (!*deck) return core::fail(std::string(kNoDeckText));
  // The deck is measured in its compact written form, so spacing and the form it arrived in do not
  // affect the limit.
  auto compact = presentation::serialize_chat_presentation(**deck);
  VELMORA_TRY(compact);
  if (compact->size() > kMaxPresentationJsonBytes) return core::fail("PPT 结构化内容不能超过 2MB");
  const std::size_t slide_count = (*deck)->slides.size();
  if (slide_count < 1 || slide_count > kMaxSlides) return core::fail("PPT 需要 1～40 个页面，请减少页数或拆分文件");
  return {};
}

// Prepares the writer now and leaves its result for later. The clock's milliseconds are rounded
// down to whole seconds, so 5,999 ms becomes 5 s.
core::Result<FileFill> presentation_fill(const CreateFileEnv& env, const ChatCreateFileRequest& request) {
  auto checked = check_presentation_request(request);
  VELMORA_TRY(checked);
  auto writer = prepare_pptx_file(PresentationFileRequest{
      *request.presentation, request.conversation_id, env.app_data_dir, env.kept,
      std::chrono::floor<std::chrono::seconds>(
          std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(env.clock->now_unix_millis())))});
  VELMORA_TRY(writer);
  // The closure and the returned FileFill share this record. It holds default values until the
  // closure has run without error.
  auto result = std::make_shared<PresentationFileResult>();
  return FileFill{"",
                  [writer = std::move(*writer), result](int fd) -> core::Result<void> {
                    auto written = writer(fd);
                    VELMORA_TRY(written);
                    *result = std::move(*written);
                    return {};
                  },
                  std::nullopt, result};
}

// Moves the filled twin into place; the filler's own texts pass unchanged,
// failures of the file itself get the format's prefix.
core::Result<std::filesystem::path> store_file(const CreateFileEnv& env, const std::filesystem::path& target,
                                               const FileFill& fill) {
  // The atomic writer reports a single error for either cause. Noting the filler's own text on the
  // side is what lets the two be told apart afterwards.
  std::optional<std::string> fill_failure;
  auto stored = storage::write_generated_file_atomically(
      target,
      [&](int fd) -> core::Result<void> {
        auto filled = fill.fill(fd);
        if (!filled) fill_failure = filled.error();
        return filled;
      },
      *env.random, env.kept);
  if (stored) return stored;
  if (fill_failure) return core::fail(std::move(*fill_failure));
  return core::fail(fill.failure_prefix + stored.error());
}

}  // namespace

std::string display_file_name(std::string_view file_name, std::string_view extension) {
  const std::string fallback = std::string(kDefaultStem) + "." + std::string(extension);
  const std::string cleaned = conversations::sanitize_output_file_name(file_name, fallback, kMaxDisplayNameChars);
  const auto dot = cleaned.rfind('.');
  if (dot != std::string::npos && core::equals_ignore_ascii_case(std::string_view(cleaned).substr(dot + 1), extension)) {
    return cleaned;
  }
  std::string_view stem = dot == std::string::npos ? std::string_view(cleaned) : std::string_view(cleaned).substr(0, dot);
  // A name such as .md has nothing before its dot, so the default stem takes its place.
  if (core::trim_unicode(stem).empty()) stem = kDefaultStem;
  return std::string(stem) + "." + std::string(extension);
}

// The order of the steps decides which error a request with several problems gets: result folder,
// format, pictures or deck, then the folder's creation, the size limits and the format's own
// checks.
core::Result<ChatCreatedFiles> create_chat_file(const CreateFileEnv& env, const ChatCreateFileRequest& request) {
  auto root = conversations::conversation_output_dir(env.app_data_dir, env.kept, *env.random);
  VELMORA_TRY(root);
  const auto info = find_output_format(request.format);
  if (!info) return core::fail(std::string(kUnsupportedFormatText));
  const bool document = info->format == OutputFormat::Docx || info->format == OutputFormat::Pdf;
  const bool has_images = request.document_images && !request.document_images->empty();

  // The table exists for every format and stays empty without pictures, so document_fill can
  // dereference it unconditionally.
  auto table = std::make_shared<ImageTable>();
  if (document && has_images) {
    // The request is checked before the database is opened, so malformed picture ids are never
    // looked up. A document without pictures gets the same check later, inside document_fill.
    auto checked = check_document_request(request.content.value_or(""), *request.document_images);
    VELMORA_TRY(checked);
    auto db = library::open_library_db(library_env_of(env));
    VELMORA_TRY(db);
    auto loaded = load_document_images(*db, request.conversation_id, *request.document_images, env.kept);
    VELMORA_TRY(loaded);
    *table = std::move(*loaded);
  }

  if (info->format == OutputFormat::Pptx) {
    auto checked = check_presentation_request(request);
    VELMORA_TRY(checked);
  }

  const std::string name = display_file_name(request.file_name, info->extension);
  const std::filesystem::path folder = *root / conversations::output_scope_dir(request.conversation_id);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return core::fail("创建文件目录失败：" + platform::os_error_text(error));

  // One stamp serves both the stored name and the returned id, which ties the two together.
  const std::string stamp = conversations::new_generated_file_stamp(*env.clock, *env.random);
  const std::filesystem::path target = folder / (stamp + "-" + name);

  if (has_images && !document) return core::fail("documentImages 仅适用于 DOCX 和 PDF");
  // A deck does not use content, so the limit does not apply to it.
  if (info->format != OutputFormat::Pptx && request.content && request.content->size() > kMaxContentBytes) {
    return core::fail("文件内容不能超过 2 MB");
  }
  // The builder runs before store_file, so a request it refuses leaves no file behind, at most the
  // empty folder.
  core::Result<FileFill> fill = document                               ? document_fill(env, request, info->format, table)
                                : info->format == OutputFormat::Xlsx   ? xlsx_fill(env, request)
                                : info->format == OutputFormat::Pptx   ? presentation_fill(env, request)
                                                                       : text_fill(request, info->format);
  VELMORA_TRY(fill);
  auto stored = store_file(env, target, *fill);
  VELMORA_TRY(stored);

  // The closures do not report how much they wrote, so the size is taken from the finished file.
  struct stat metadata {};
  if (::stat(stored->c_str(), &metadata) != 0) return core::fail("读取生成文件信息失败：" + platform::os_error_text(errno));
  const auto size = static_cast<std::uint64_t>(metadata.st_size);
  if (size > kMaxStoredFileBytes) {
    // By now the file is already in place under its final name, so an oversized one has to be
    // removed. Exactly 25,000,000 bytes are still accepted.
    std::filesystem::remove(*stored, error);
    return core::fail("生成文件不能超过 25 MB");
  }
  ChatCreatedFile file{"file-" + stamp,
                       stored->filename().string().substr(stamp.size() + 1),
                       core::utf8_lossy(stored->string()),
                       std::string(info->extension),
                       std::string(info->mime_type),
                       size,
                       std::nullopt,
                       fill->embedded_images};
  std::vector<std::string> warnings = std::move(fill->warnings);
  // The deck's record has been filled by the write above. Its warnings replace those of the
  // FileFill, which presentation_fill leaves empty.
  if (fill->deck) {
    file.slide_count = fill->deck->slide_count;
    warnings = std::move(fill->deck->warnings);
  }
  return ChatCreatedFiles{{std::move(file)}, std::move(warnings)};
}

}  // namespace velmora::chat_files
