#pragma once
// The hand-over to the presentation engine for the two formats it owns:
// "pptx" (deck building and the package writer) and "svg" (the SVG check).
// The engine installs its entry points once at start-up; until it has,
// chat_create_file answers those formats as unsupported and writes nothing.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::chat_files {

struct PresentationFileRequest {
  const core::Json& presentation;  // the request's `presentation`, as received
  std::string_view conversation_id;
  std::filesystem::path app_data_dir;  // for the library database of the slide pictures
  std::chrono::sys_seconds modified;   // the package's time, from the application's clock
};

struct PresentationFileResult {
  std::uint64_t slide_count = 0;
  std::vector<std::string> warnings;
};

struct PresentationEngine {
  // Checks and loads everything a deck needs before any file exists; the
  // returned writer then fills the open file. Error texts are the engine's,
  // passed on unchanged.
  using DeckWriter = std::function<core::Result<PresentationFileResult>(int fd)>;
  std::function<core::Result<DeckWriter>(const PresentationFileRequest&)> prepare_pptx;
  // Success when the text is an acceptable SVG document, else the engine's text.
  std::function<core::Result<void>(std::string_view svg)> sanitize_svg_document;
};

// Installs (or, with an empty engine, removes) the engine. Thread-safe.
void install_presentation_engine(std::shared_ptr<const PresentationEngine> engine);

// The installed engine, or null.
std::shared_ptr<const PresentationEngine> presentation_engine();

}  // namespace velmora::chat_files
