#pragma once
// chat_create_file: an agent hands the user a finished file. The request is
// checked, a unique stored name ‹ms›-‹8 hex›-‹name› is chosen in the
// conversation's generated-files folder, the format's writer fills a twin of
// it that is then moved into place without ever replacing a file, and the
// answer describes the file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat_files/document_model.hpp"
#include "chat_files/spreadsheet_records.hpp"
#include "conversations/created_file.hpp"
#include "core/clock.hpp"
#include "core/json/record.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::chat_files {

inline constexpr std::size_t kMaxContentBytes = 2'000'000;
inline constexpr std::size_t kMaxSheetsJsonBytes = 2'000'000;
inline constexpr std::uint64_t kMaxStoredFileBytes = 25'000'000;
inline constexpr std::size_t kMaxDisplayNameChars = 96;

struct ChatCreateFileRequest {
  std::string conversation_id;
  std::string file_name;
  std::string format;
  std::optional<std::string> content;
  std::optional<std::vector<ChatDocumentImage>> document_images;
  std::optional<std::vector<ChatSpreadsheetSheet>> sheets;
  std::optional<core::Json> presentation;
};

using ChatCreatedFile = conversations::CreatedFile;

struct ChatCreatedFiles {
  std::vector<ChatCreatedFile> files;
  std::vector<std::string> warnings;
};

// What the command needs of the running application.
struct CreateFileEnv {
  std::filesystem::path app_data_dir;
  // The process tree's: pictures named in a request and the result folder
  // the user chose are checked against it.
  const platform::KeptFromChildren& kept;
  std::shared_ptr<const core::Clock> clock;
  core::Random* random = nullptr;
  // The PDF writer's font candidates; empty: the system's list.
  std::vector<std::filesystem::path> pdf_fonts;
};

// The blocking work of the command.
core::Result<ChatCreatedFiles> create_chat_file(const CreateFileEnv& env, const ChatCreateFileRequest& request);

// The display name for a wished name and the format's extension.
std::string display_file_name(std::string_view file_name, std::string_view extension);

}  // namespace velmora::chat_files

namespace velmora::core {

template <>
struct JsonRecord<chat_files::ChatCreateFileRequest> {
  using T = chat_files::ChatCreateFileRequest;
  static constexpr std::string_view name = "ChatCreateFileRequest";
  static constexpr auto fields =
      std::tuple{field("conversationId", &T::conversation_id), field("fileName", &T::file_name),
                 field("format", &T::format),                  field("content", &T::content),
                 field("documentImages", &T::document_images), field("sheets", &T::sheets),
                 field("presentation", &T::presentation)};
};

template <>
struct JsonRecord<chat_files::ChatCreatedFiles> {
  using T = chat_files::ChatCreatedFiles;
  static constexpr std::string_view name = "ChatCreatedFiles";
  static constexpr auto fields = std::tuple{field("files", &T::files), field("warnings", &T::warnings, skip_if_empty)};
};

}  // namespace velmora::core
