/*
 * Converts the whole offer once, in the constructor, into blocks keyed by format name; the queries
 * afterwards only look things up. An image is the exception: its bytes stay in a shared string
 * served by file_contents(), while the map holds just the descriptor naming it. When two types
 * fill the same format, the first one wins.
 */
#include "drop/desktop_drop.hpp"

#include <map>

#include "core/utf16.hpp"
#include "drop/drag_formats.hpp"
#include "drop/drag_out.hpp"
#include "storage/mime_types.hpp"

namespace velmora::drop {
namespace {

class DesktopDropData final : public DropData {
 public:
  explicit DesktopDropData(DesktopDragOffer offer) {
    for (auto& [type, data] : offer) {
      if (type == kDesktopTypeUriList) {
        std::string files;
        for (const auto& path : read_uri_list_paths(data)) files += path.string() + "\n";
        // Offered only when at least one line gives a path, so a list of web addresses, or one
        // without data yet, appears as the URI list alone.
        if (!files.empty()) blocks_.try_emplace(std::string(kFormatHdrop), std::move(files));
        blocks_.try_emplace(std::string(kFormatUriList), std::move(data));
      } else if (type == kDesktopTypeHtml) {
        blocks_.try_emplace(std::string(kFormatTextHtml), std::move(data));
      } else if (type == kDesktopTypeLink) {
        // Without a line feed, find gives npos and substr keeps the whole text.
        blocks_.try_emplace(std::string(kFormatUrl), data.substr(0, data.find('\n')));
      } else if (type == kDesktopTypeText) {
        // The two zero bytes are the terminator of the wide text.
        blocks_.try_emplace(std::string(kFormatUnicodeText), core::utf8_to_utf16le(data) + std::string(2, '\0'));
      } else if (type.starts_with("image/") && !image_) {
        const std::string extension = storage::extension_for_mime_type(type).value_or("png");
        image_ = std::make_shared<const std::string>(std::move(data));
        blocks_.try_emplace(std::string(kFormatFileGroupDescriptorW),
                            build_file_group_descriptor({{"image." + extension, image_->size()}}));
      }
    }
  }

  bool offers(std::string_view format) const override {
    // Tests the pointer and not the length, so an image whose data has not arrived is already
    // offered; file_contents() refuses it while it is empty.
    if (format == kFormatFileContents) return image_ != nullptr;
    return blocks_.contains(format);
  }
  std::optional<std::string> block(std::string_view format) const override {
    const auto found = blocks_.find(format);
    if (found == blocks_.end()) return std::nullopt;
    return found->second;
  }
  std::variant<FileContentsMedium, HResult> file_contents(std::uint32_t index) override {
    // The descriptor names a single file, so 0 is the only valid index.
    if (index != 0 || !image_ || image_->empty()) return kFormatUnavailable;
    return FileContentsMedium{MemoryMedium{image_, *image_}};
  }

 private:
  std::map<std::string, std::string, std::less<>> blocks_;
  // Shared with the media handed out, which may outlive this object.
  std::shared_ptr<const std::string> image_;
};

}  // namespace

std::shared_ptr<DropData> desktop_drop_data(DesktopDragOffer offer) {
  return std::make_shared<DesktopDropData>(std::move(offer));
}

}  // namespace velmora::drop
