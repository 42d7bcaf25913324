#pragma once
// The engine behind chat_create_file's "pptx" and "svg": the deck builder fed
// with the conversation's own pictures, and the SVG check. It lives in the
// app because it joins chat_files and presentation, which know nothing of
// each other; start-up installs it once (build_command_registry).
#include <memory>

#include "chat_files/document_model.hpp"
#include "chat_files/presentation_seam.hpp"
#include "presentation/deck_types.hpp"

namespace velmora::app {

std::shared_ptr<const chat_files::PresentationEngine> make_presentation_engine();

// A picture the chat-file loader normalised, as the deck builder takes it.
presentation::TrustedImage trusted_image_of(const chat_files::LoadedImage& image);

}  // namespace velmora::app
