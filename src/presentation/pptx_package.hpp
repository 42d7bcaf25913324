#pragma once
// The PPTX package of a planned deck, and the one entry point the file
// creation command calls: deck request in, package bytes (or an error text) out.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/zip_writer.hpp"
#include "core/result.hpp"
#include "presentation/deck_types.hpp"

namespace velmora::presentation {

// Writes every part, stored, in the package order, to `sink`.
core::Result<void> write_pptx_archive(archive::ByteSink& sink, const ChatPresentation& presentation,
                                      const TrustedImages& images, const PresentationDeckPlan& plan,
                                      std::chrono::sys_seconds modified);

// Creates or truncates `destination` and writes the package into it. On
// failure the file keeps what was written; removing it is the caller's business.
core::Result<void> write_pptx_package(const std::filesystem::path& destination, const ChatPresentation& presentation,
                                      const TrustedImages& images, const PresentationDeckPlan& plan,
                                      std::chrono::sys_seconds modified);

// What the file-creation command reports about a generated deck.
struct PptxDeck {
  std::string bytes;
  std::size_t slide_count = 0;
  std::size_t embedded_image_count = 0;
  std::vector<std::string> warnings;
};

// build_presentation_deck, then the package in memory; `modified` is the
// package's creation and modification time.
core::Result<PptxDeck> make_pptx_deck(const ChatPresentation& presentation, const TrustedImages& images,
                                      std::chrono::sys_seconds modified);

}  // namespace velmora::presentation
