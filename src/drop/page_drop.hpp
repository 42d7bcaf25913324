#pragma once
// A drop on a page, as the browser hands it to us through the bridge: one
// body holding a JSON head and the dropped files' bytes. The head is
//   {"types": {"text/html": "...", ...}, "files": [{"name", "size", "sent"}],
//    "screen": [x, y] | null}
// preceded by its length (4 bytes, little-endian); the bytes of the files
// whose "sent" is true follow in order. Files the page did not send (over
// the size limits) keep their declared size, so the virtual-file worker
// refuses them before asking for their bytes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "drop/drop_data.hpp"
#include "drop/drop_payload.hpp"

namespace velmora::drop {

inline constexpr std::size_t kMaxPageDropHead = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxPageDropFiles = 1024;

struct PageDropFile {
  std::string name;
  std::uint64_t size = 0;
  std::optional<std::pair<std::size_t, std::size_t>> bytes;  // offset and length in the body, when sent
};

struct PageDrop {
  std::vector<std::pair<std::string, std::string>> types;  // MIME type, data
  std::vector<PageDropFile> files;
  std::optional<DropPoint> screen;
};

// Reads the body's head and checks the file bytes against it.
core::Result<PageDrop> parse_page_drop(std::string_view body);

// The page's drop as a data object: text/html and text/uri-list as narrow
// text, text/plain as wide text, the files as a wide file group descriptor
// with FileContents in memory, other types in the custom-data block.
// `owner` keeps the body the file bytes point into alive.
std::shared_ptr<DropData> page_drop_data(PageDrop drop, std::shared_ptr<const void> owner, std::string_view body);

}  // namespace velmora::drop
