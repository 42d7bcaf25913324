#pragma once
// What a drop hands the front end: the payload of the `native-drop` event,
// filled by the drop target from what it read, or by a virtual drop job with
// the files it saved; and which formats a dropped data object offers.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::shell {
class AppHandle;
}

namespace velmora::drop {

class DropData;

struct DroppedWebImage {
  std::string url;
  std::optional<std::string> name;
  std::vector<std::string> fallback_urls;  // at most kMaxFallbackUrls, best first
};

inline constexpr std::size_t kMaxFallbackUrls = 6;

using DropPoint = std::pair<std::int32_t, std::int32_t>;

struct NativeDropPayload {
  std::string source;
  std::vector<std::string> paths;
  std::vector<DroppedWebImage> web_images;
  std::vector<std::string> texts;
  std::optional<DropPoint> drop_position;  // screen pixels, as the drop reported them
  std::optional<std::string> davore_item_id;
};

// The payload as the event's JSON text: keys in their fixed order, no
// `davore_item_id` key at all when there is none.
std::string native_drop_json(const NativeDropPayload& payload);

// A drop position as JSON text: [x, y] or null.
std::string drop_position_json(const std::optional<DropPoint>& position);

// Emits `native-drop` to all windows; a failure to emit is ignored.
void emit_native_drop(const shell::AppHandle& app, const NativeDropPayload& payload);

struct DropFormatFlags {
  bool hdrop = false;
  bool file_group_descriptor = false;
  bool file_contents = false;
  bool uri_list = false;
  bool text_html = false;
  bool html_format = false;
  bool unicode_text = false;
  bool operator==(const DropFormatFlags&) const = default;
};

// Which of the seven formats `data` offers (none: all false). The wide file
// group descriptor is asked first, the narrow one only without it.
DropFormatFlags probe_drop_formats(const DropData* data);

// The offered format names in their fixed order ("CF_HDROP", ...,
// "UnicodeText"), each only when its flag is set.
std::vector<std::string> offered_format_names(const DropFormatFlags& flags);

}  // namespace velmora::drop
