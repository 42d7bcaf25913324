/*
 * Joins the chat's file commands to the presentation builder by filling an engine with two
 * functions, one for PPTX decks and one for SVG documents. A PPTX request is parsed, its pictures
 * are loaded from the library database, and the package is built, each step ending the request on
 * its first error. What comes back is a writer that needs only a descriptor, so the failures left
 * for it are those of writing.
 */
#include "app/presentation_engine.hpp"

#include <string>
#include <vector>

#include "chat_files/image_sources.hpp"
#include "library/library_database.hpp"
#include "platform/durable_files.hpp"
#include "presentation/graphics/svg_validator.hpp"
#include "presentation/pptx_package.hpp"
#include "presentation/records.hpp"

namespace velmora::app {
namespace {

// Every picture the deck names, main images and canvas images, in slide order.
std::vector<std::string> deck_picture_ids(const presentation::ChatPresentation& deck) {
  // An id is listed as often as it is used: a slide with main image A and canvas images B and C,
  // then a slide with A again, gives A, B, C, A.
  std::vector<std::string> ids;
  for (const auto& slide : deck.slides) {
    if (slide.imageAttachmentId) ids.push_back(*slide.imageAttachmentId);
    if (!slide.canvasImages) continue;
    for (const auto& image : *slide.canvasImages) ids.push_back(image.imageAttachmentId);
  }
  return ids;
}

core::Result<presentation::TrustedImages> load_deck_pictures(const chat_files::PresentationFileRequest& request,
                                                             const presentation::ChatPresentation& deck) {
  presentation::TrustedImages trusted;
  const auto ids = deck_picture_ids(deck);
  // A deck without pictures returns before the database is opened, so it can be made even if the
  // library cannot be.
  if (ids.empty()) return trusted;
  auto db = library::open_library_db(library::LibraryEnv{request.app_data_dir, nullptr, {}});
  VELMORA_TRY(db);
  auto table = chat_files::load_presentation_images(*db, request.conversation_id, ids);
  VELMORA_TRY(table);
  for (const auto& [id, image] : *table) trusted.emplace(id, trusted_image_of(image));
  return trusted;
}

// The whole package is built in memory before the command makes its file, so
// a deck the builder refuses leaves nothing behind.
core::Result<chat_files::PresentationEngine::DeckWriter> prepare_pptx(const chat_files::PresentationFileRequest& request) {
  auto deck = presentation::deserialize_chat_presentation(request.presentation);
  VELMORA_TRY(deck);
  // Parsing can succeed and still yield no deck; that case gets its own message, while malformed
  // input has already returned its error above.
  if (!*deck) return core::fail("生成 PPT 需要 presentation 和非空 slides，不能只提供大纲正文");
  auto pictures = load_deck_pictures(request, **deck);
  VELMORA_TRY(pictures);
  auto made = presentation::make_pptx_deck(**deck, *pictures, request.modified);
  VELMORA_TRY(made);
  // The shared pointer keeps the package alive after this function returns, and copies of the
  // writer share one set of bytes.
  return [made = std::make_shared<const presentation::PptxDeck>(std::move(*made))](
             int fd) -> core::Result<chat_files::PresentationFileResult> {
    auto written = platform::write_all(fd, made->bytes);
    VELMORA_TRY(written);
    return chat_files::PresentationFileResult{made->slide_count, made->warnings};
  };
}

}  // namespace

presentation::TrustedImage trusted_image_of(const chat_files::LoadedImage& image) {
  // The bytes are copied, so the result does not depend on the loaded image staying alive.
  return presentation::TrustedImage{.bytes = std::string(image.bytes.begin(), image.bytes.end()),
                                    .format = image.extension,
                                    .width = image.width,
                                    .height = image.height};
}

// The engine is filled while still mutable and handed out as const, so its functions stay fixed
// for those who share it.
std::shared_ptr<const chat_files::PresentationEngine> make_presentation_engine() {
  auto engine = std::make_shared<chat_files::PresentationEngine>();
  engine->prepare_pptx = &prepare_pptx;
  engine->sanitize_svg_document = &presentation::graphics::validate_svg_document;
  return engine;
}

}  // namespace velmora::app
