/*
 * Turns the format name a caller asks for into one fixed record of format, extension and MIME
 * type. The request is cleaned up, then compared with a constant table in which several names
 * share a record, so the answer carries the record's own extension, not the spelling requested.
 * The views in a result point at string literals and outlive the request.
 */
#include "chat_files/output_formats.hpp"

#include <array>
#include <string>

#include "core/text.hpp"

namespace velmora::chat_files {
namespace {

struct FormatName {
  std::string_view name;
  OutputFormatInfo info;
};

constexpr OutputFormatInfo kTxt{OutputFormat::Txt, "txt", "text/plain"};
constexpr OutputFormatInfo kMd{OutputFormat::Md, "md", "text/markdown"};
constexpr OutputFormatInfo kHtml{OutputFormat::Html, "html", "text/html; charset=utf-8"};
constexpr OutputFormatInfo kSvg{OutputFormat::Svg, "svg", "image/svg+xml"};
constexpr OutputFormatInfo kCsv{OutputFormat::Csv, "csv", "text/csv"};
constexpr OutputFormatInfo kJson{OutputFormat::Json, "json", "application/json"};
constexpr OutputFormatInfo kDocx{OutputFormat::Docx, "docx",
                                 "application/vnd.openxmlformats-officedocument.wordprocessingml.document"};
constexpr OutputFormatInfo kXlsx{OutputFormat::Xlsx, "xlsx",
                                 "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"};
constexpr OutputFormatInfo kPdf{OutputFormat::Pdf, "pdf", "application/pdf"};
constexpr OutputFormatInfo kPptx{OutputFormat::Pptx, "pptx",
                                 "application/vnd.openxmlformats-officedocument.presentationml.presentation"};

// The size is written out and must grow with the list: a surplus entry does not compile, while a
// missing one leaves a blank record at the end.
constexpr std::array<FormatName, 17> kFormatNames{{
    {"txt", kTxt},   {"text", kTxt},  {"md", kMd},          {"markdown", kMd},   {"html", kHtml},
    {"htm", kHtml},  {"html5", kHtml}, {"svg", kSvg},        {"csv", kCsv},       {"json", kJson},
    {"docx", kDocx}, {"word", kDocx}, {"xlsx", kXlsx},      {"excel", kXlsx},    {"pdf", kPdf},
    {"pptx", kPptx}, {"powerpoint", kPptx},
}};

}  // namespace

std::optional<OutputFormatInfo> find_output_format(std::string_view requested) {
  // Trimming comes before the full stops are dropped, so " .HTM " becomes "HTM" and matches "htm";
  // white space after a full stop stays and finds nothing.
  std::string_view name = core::trim_unicode(requested);
  while (name.starts_with('.')) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  const std::string lower = core::ascii_lower(name);
  for (const auto& entry : kFormatNames) {
    if (entry.name == lower) return entry.info;
  }
  return std::nullopt;
}

}  // namespace velmora::chat_files
