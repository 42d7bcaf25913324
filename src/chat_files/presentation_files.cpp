/*
 * Builds a PPTX deck in memory from the request's JSON and hands back a writer that only copies
 * the finished bytes to an open file. Parsing, picture loading and package building all happen
 * before that writer exists, so their errors come out of prepare_pptx_file and only write errors
 * come later.
 */
#include "chat_files/presentation_files.hpp"

#include <memory>

#include "chat_files/image_sources.hpp"
#include "library/library_database.hpp"
#include "platform/durable_files.hpp"
#include "presentation/pptx_package.hpp"
#include "presentation/records.hpp"

namespace velmora::chat_files {
namespace {

// Every picture the deck names, main images and canvas images, in slide order.
std::vector<std::string> deck_picture_ids(const presentation::ChatPresentation& deck) {
  // An attachment used on several slides is listed once per use; duplicates are not removed here.
  std::vector<std::string> ids;
  for (const auto& slide : deck.slides) {
    if (slide.imageAttachmentId) ids.push_back(*slide.imageAttachmentId);
    if (!slide.canvasImages) continue;
    for (const auto& image : *slide.canvasImages) ids.push_back(image.imageAttachmentId);
  }
  return ids;
}

core::Result<presentation::TrustedImages> load_deck_pictures(const PresentationFileRequest& request,
                                                             const presentation::ChatPresentation& deck) {
  presentation::TrustedImages trusted;
  const auto ids = deck_picture_ids(deck);
  // A deck without pictures never needs the library database, so it isn't opened.
  if (ids.empty()) return trusted;
  auto db = library::open_library_db(library::LibraryEnv{request.app_data_dir, request.kept, nullptr, {}});
  VELMORA_TRY(db);
  auto table = load_presentation_images(*db, request.conversation_id, ids, request.kept);
  VELMORA_TRY(table);
  for (const auto& [id, image] : *table) trusted.emplace(id, trusted_image_of(image));
  return trusted;
}

}  // namespace

core::Result<DeckWriter> prepare_pptx_file(const PresentationFileRequest& request) {
  auto deck = presentation::deserialize_chat_presentation(request.presentation);
  VELMORA_TRY(deck);
  // Parsing can succeed and still yield no deck, which counts as a failure here.
  if (!*deck) return core::fail("生成 PPT 需要 presentation 和非空 slides，不能只提供大纲正文");
  auto pictures = load_deck_pictures(request, **deck);
  VELMORA_TRY(pictures);
  auto made = presentation::make_pptx_deck(**deck, *pictures, request.modified);
  VELMORA_TRY(made);
  // std::function needs a copyable callable, so copies of the writer share one deck. Nothing of
  // the request is captured, so its references need not outlive this call.
  return [made = std::make_shared<const presentation::PptxDeck>(std::move(*made))](
             int fd) -> core::Result<PresentationFileResult> {
    VELMORA_TRY(platform::write_all(fd, made->bytes));
    return PresentationFileResult{made->slide_count, made->warnings};
  };
}

presentation::TrustedImage trusted_image_of(const LoadedImage& image) {
  return presentation::TrustedImage{.bytes = std::string(image.bytes.begin(), image.bytes.end()),
                                    .format = image.extension,
                                    .width = image.width,
                                    .height = image.height};
}

}  // namespace velmora::chat_files
