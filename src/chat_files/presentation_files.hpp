#pragma once
// What chat_create_file hands the deck builder of src/presentation for
// "pptx": the deck, fed with the conversation's own pictures.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "chat_files/document_model.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "platform/kept_from_children.hpp"
#include "presentation/deck_types.hpp"

namespace velmora::chat_files {

struct PresentationFileRequest {
  const core::Json& presentation;  // the request's `presentation`, as received
  std::string_view conversation_id;
  std::filesystem::path app_data_dir;  // for the library database of the slide pictures
  const platform::KeptFromChildren& kept;  // the pictures' files are never among these
  std::chrono::sys_seconds modified;   // the package's time, from the application's clock
};

struct PresentationFileResult {
  std::uint64_t slide_count = 0;
  std::vector<std::string> warnings;
};

// Fills the open file with the deck built beforehand.
using DeckWriter = std::function<core::Result<PresentationFileResult>(int fd)>;

// Checks the deck and builds the whole package in memory before any file
// exists, so a deck the builder refuses leaves nothing behind; the returned
// writer then fills the open file. The builder's and the picture loader's
// texts are passed on unchanged.
core::Result<DeckWriter> prepare_pptx_file(const PresentationFileRequest& request);

// A picture the chat-file loader normalised, as the deck builder takes it.
presentation::TrustedImage trusted_image_of(const LoadedImage& image);

}  // namespace velmora::chat_files
