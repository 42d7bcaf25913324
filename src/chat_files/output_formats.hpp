#pragma once
// The formats chat_create_file writes: the names an agent may ask for, and
// each format's extension and MIME type.
#include <optional>
#include <string_view>

namespace velmora::chat_files {

enum class OutputFormat { Txt, Md, Html, Svg, Csv, Json, Docx, Xlsx, Pdf, Pptx };

struct OutputFormatInfo {
  OutputFormat format;
  std::string_view extension;
  std::string_view mime_type;
};

// The format for a requested name: trimmed of white space, leading full
// stops dropped, ASCII lower-cased, then looked up ("word" is docx, "excel"
// xlsx...). None for an empty or unknown name.
std::optional<OutputFormatInfo> find_output_format(std::string_view requested);

}  // namespace velmora::chat_files
