/*
 * Turns the body of a page's drop into a data object that can be asked for drag formats.
 * parse_page_drop checks the length, the JSON head and the file sizes, and records where in the
 * body each sent file lies instead of copying its bytes. page_drop_data wraps that result: the
 * text and descriptor blocks are built at once, while file contents are cut from the body on
 * request. Both calls must get the same body, and the owner must keep it alive.
 */
#include "drop/page_drop.hpp"

#include <map>

#include "core/json/json.hpp"
#include "core/json/parse.hpp"
#include "drop/drag_formats.hpp"
#include "core/utf16.hpp"

namespace velmora::drop {
namespace {

// A missing, null or misshapen point gives no position, not an error. The range test is written so
// that NaN fails it too, which keeps the cast defined; fractions are cut toward zero, so [10.9,
// -3.5] becomes 10, -3.
std::optional<DropPoint> point_of(const core::Json* value) {
  if (!value || !value->is_array() || value->size() != 2) return std::nullopt;
  const auto coordinate = [](const core::Json& v) -> std::optional<std::int32_t> {
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    if (!(d >= INT32_MIN && d <= INT32_MAX)) return std::nullopt;
    return static_cast<std::int32_t>(d);
  };
  auto x = coordinate((*value)[0]);
  auto y = coordinate((*value)[1]);
  if (!x || !y) return std::nullopt;
  return DropPoint{*x, *y};
}

class PageDropData final : public DropData {
 public:
  PageDropData(PageDrop drop, std::shared_ptr<const void> owner, std::string_view body)
      : drop_(std::move(drop)), owner_(std::move(owner)), body_(body) {
    std::vector<std::pair<std::string, std::string>> custom;
    for (const auto& [type, data] : drop_.types) {
      if (type == "text/html") {
        blocks_[std::string(kFormatTextHtml)] = data;
      } else if (type == "text/uri-list") {
        blocks_[std::string(kFormatUriList)] = data;
      } else if (type == "text/plain") {
        // The two zero bytes are one UTF-16 terminator: "hi" becomes 68 00 69 00 00 00.
        blocks_[std::string(kFormatUnicodeText)] = core::utf8_to_utf16le(data) + std::string(2, '\0');
      } else if (type != "Files") {
        custom.emplace_back(type, data);
      }
    }
    if (!custom.empty()) blocks_[std::string(kFormatCustomData)] = build_custom_data_block(custom);
    if (!drop_.files.empty()) {
      std::vector<std::pair<std::string, std::uint64_t>> named;
      // Files that were not sent are listed too, so a file's place in the descriptor is the index
      // file_contents takes.
      for (const auto& file : drop_.files) named.emplace_back(file.name, file.size);
      blocks_[std::string(kFormatFileGroupDescriptorW)] = build_file_group_descriptor(named);
    }
  }

  bool offers(std::string_view format) const override {
    // File contents have no entry in blocks_, so they are answered from the file list; this is
    // true even if none of the files was sent.
    if (format == kFormatFileContents) return !drop_.files.empty();
    return blocks_.contains(std::string(format));
  }
  std::optional<std::string> block(std::string_view format) const override {
    const auto found = blocks_.find(std::string(format));
    if (found == blocks_.end()) return std::nullopt;
    return found->second;
  }
  std::variant<FileContentsMedium, HResult> file_contents(std::uint32_t index) override {
    // The offsets were checked against the body in parse_page_drop, so the substr below stays in
    // range. The medium gets a share of the owner and can outlive this object.
    if (index >= drop_.files.size() || !drop_.files[index].bytes) return kFormatUnavailable;
    const auto [offset, length] = *drop_.files[index].bytes;
    return FileContentsMedium{MemoryMedium{owner_, body_.substr(offset, length)}};
  }

 private:
  PageDrop drop_;
  std::shared_ptr<const void> owner_;
  std::string_view body_;
  std::map<std::string, std::string> blocks_;
};

}  // namespace

core::Result<PageDrop> parse_page_drop(std::string_view body) {
  if (body.size() < 4) return core::fail("the drop is missing its head");
  std::uint32_t head_size = 0;
  // Reads the little-endian length from its highest byte down: 10 01 00 00 gives 0x110, or 272.
  for (int i = 3; i >= 0; --i) head_size = (head_size << 8) | static_cast<unsigned char>(body[static_cast<std::size_t>(i)]);
  if (head_size > kMaxPageDropHead || head_size > body.size() - 4) return core::fail("the drop's head is cut short");
  auto head = core::parse_json_within(body.substr(4, head_size), kMaxPageDropHead * 4);
  if (!head) return core::fail("the drop's head is not JSON: " + head.error().message);
  if (!head->is_object()) return core::fail("the drop's head must be an object");
  PageDrop drop;
  if (const auto* types = core::json_find(*head, "types")) {
    if (!types->is_object()) return core::fail("the drop's types must be an object");
    for (const auto& [type, data] : types->items()) {
      if (!data.is_string()) return core::fail("the drop's type " + type + " is not text");
      drop.types.emplace_back(type, data.get<std::string>());
    }
  }
  std::size_t offset = 4 + head_size;
  if (const auto* files = core::json_find(*head, "files")) {
    if (!files->is_array() || files->size() > kMaxPageDropFiles) return core::fail("the drop's files must be a list of at most 1024");
    for (const auto& file : *files) {
      const auto* name = core::json_find(file, "name");
      const auto* size = core::json_find(file, "size");
      const auto* sent = core::json_find(file, "sent");
      if (!name || !name->is_string() || !size || !size->is_number_unsigned() || !sent || !sent->is_boolean()) {
        return core::fail("each dropped file needs a name, a size and whether it was sent");
      }
      PageDropFile entry{name->get<std::string>(), size->get<std::uint64_t>(), std::nullopt};
      if (sent->get<bool>()) {
        // offset never passes the body's end, so the subtraction cannot wrap, and the test comes
        // before the size is narrowed. With a 20-byte head, files of 6 and 4 bytes start at 24 and
        // 30 and the body must end at 34.
        if (entry.size > body.size() - offset) return core::fail("the drop's file bytes are cut short");
        entry.bytes = std::pair{offset, static_cast<std::size_t>(entry.size)};
        offset += static_cast<std::size_t>(entry.size);
      }
      drop.files.push_back(std::move(entry));
    }
  }
  // A head without files must therefore end the body exactly.
  if (offset != body.size()) return core::fail("the drop carries bytes no file accounts for");
  drop.screen = point_of(core::json_find(*head, "screen"));
  return drop;
}

std::shared_ptr<DropData> page_drop_data(PageDrop drop, std::shared_ptr<const void> owner, std::string_view body) {
  return std::make_shared<PageDropData>(std::move(drop), std::move(owner), body);
}

}  // namespace velmora::drop
