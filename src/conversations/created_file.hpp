#pragma once
// One entry of the `files` list every file-making command of a conversation
// answers with (generated chat files, prototypes, layered PSDs): one record,
// one JSON form.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.hpp"

namespace velmora::conversations {

struct CreatedFile {
  std::string id;
  std::string name;
  std::string path;
  std::string format;
  std::string mime_type;
  std::uint64_t size = 0;
  // Presentations only.
  std::optional<std::uint64_t> slide_count;
  std::optional<std::uint64_t> embedded_image_count;
};

}  // namespace velmora::conversations

namespace velmora::core {

// {"id","name","path","format","mimeType","size"} in that order, then the
// presentation counts when present.
template <>
struct JsonRecord<conversations::CreatedFile> {
  using T = conversations::CreatedFile;
  static constexpr std::string_view name = "ChatCreatedFile";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("name", &T::name),
      field("path", &T::path),
      field("format", &T::format),
      field("mimeType", &T::mime_type),
      field("size", &T::size),
      field("slideCount", &T::slide_count, skip_if_absent),
      field("embeddedImageCount", &T::embedded_image_count, skip_if_absent)};
};

}  // namespace velmora::core
