#pragma once
// A drag from the desktop over a window of ours (another program's, or a
// drag of our own): what the window system carried, by the drag's type
// names, turned into a data object in the formats the drop analysis reads.
//   text/uri-list   the local files of its file: lines as the file list
//                   (CF_HDROP), and the list itself as narrow text
//   text/html       narrow text (a wide block is still read: the target
//                   falls back to it)
//   _NETSCAPE_URL   its first line as the narrow address
//   text/plain      UTF-8 text, offered wide (CF_UNICODETEXT)
//   image/...       one file offered only as contents ("image.png", ...),
//                   which a virtual drop job saves
// Other types are left out. With empty data (a drag still under way) the
// object says only which formats it will offer.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "drop/drop_data.hpp"
#include "drop/drop_payload.hpp"

namespace velmora::drop {

inline constexpr std::string_view kDesktopTypeUriList = "text/uri-list";
inline constexpr std::string_view kDesktopTypeHtml = "text/html";
inline constexpr std::string_view kDesktopTypeLink = "_NETSCAPE_URL";
inline constexpr std::string_view kDesktopTypeText = "text/plain";

// Type name and its bytes, as the window system delivered them.
using DesktopDragOffer = std::vector<std::pair<std::string, std::string>>;

std::shared_ptr<DropData> desktop_drop_data(DesktopDragOffer offer);

// One step of a desktop drag over a window, for that window's drop target.
struct DesktopDragStep {
  enum class Kind { Enter, Over, Leave, Drop };
  Kind kind = Kind::Over;
  std::optional<DropPoint> client;  // physical pixels in the window (enter, over)
  std::optional<DropPoint> screen;  // physical screen pixels (drop)
  DesktopDragOffer offer;           // the types (enter), with their data (drop)
};

}  // namespace velmora::drop
