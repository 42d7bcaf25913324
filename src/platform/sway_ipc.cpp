/*
 * Turns bytes from sway's socket into messages and answers questions about their JSON, doing no
 * socket reads or writes itself. A caller finds the path with find_socket, sends what encode
 * builds and passes what it reads to one MessageReader, whose payloads go to the parsing
 * functions. Parsing is done without exceptions and lookups go through member, so malformed JSON
 * or a mistyped field ends in a default or a failed result. The reader's buffer is the only state
 * kept between calls.
 */
#include "platform/sway_ipc.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

namespace velmora::platform::sway_ipc {
namespace {

using nlohmann::json;

constexpr std::string_view kMagic = "i3-ipc";
// 6 + 4 + 4 = 14 bytes, which is also the whole size of a message with an empty payload.
constexpr std::size_t kHeader = kMagic.size() + 2 * sizeof(std::uint32_t);

// The member `key` of `node`, or null when `node` is no object or lacks it.
const json* member(const json& node, const char* key) {
  if (!node.is_object()) return nullptr;
  const auto found = node.find(key);
  return found == node.end() ? nullptr : &*found;
}

// Anything but an integer reads as 0: a node without fullscreen_mode is then not full screen, and
// a rect without a width overlaps nothing.
std::int64_t integer(const json& node, const char* key) {
  const json* value = member(node, key);
  return value && value->is_number_integer() ? value->get<std::int64_t>() : 0;
}

Area area_of(const json& node) {
  const json* rect = member(node, "rect");
  if (!rect) return {};
  return {integer(*rect, "x"), integer(*rect, "y"), integer(*rect, "width"), integer(*rect, "height")};
}

// Calls `each` with every child of `node`, tiled and floating.
template <class F>
void for_children(const json& node, F&& each) {
  for (const char* kind : {"nodes", "floating_nodes"}) {
    const json* children = member(node, kind);
    if (!children || !children->is_array()) continue;
    for (const json& child : *children) each(child);
  }
}

// A node of a window (a view) is the one kind that carries a process id.
bool is_window(const json& node) { return member(node, "pid") != nullptr; }

// Whether sway shows `node`: a window by its own word, a container by one
// of its windows.
bool shown(const json& node) {
  if (is_window(node)) {
    const json* visible = member(node, "visible");
    return visible && visible->is_boolean() && visible->get<bool>();
  }
  bool any = false;
  for_children(node, [&](const json& child) { any = any || shown(child); });
  return any;
}

// Counts the windows in `node` and those of them that are this program's.
void count_windows(const json& node, std::span<const std::uint64_t> own, int& windows, int& ours) {
  if (is_window(node)) {
    ++windows;
    const json* window = member(node, "window");
    // The parser stores non-negative integers as unsigned, so this accepts real ids; a window with
    // a null or absent X id counts as another program's.
    if (window && window->is_number_unsigned() && std::ranges::find(own, window->get<std::uint64_t>()) != own.end()) {
      ++ours;
    }
    return;
  }
  for_children(node, [&](const json& child) { count_windows(child, own, windows, ours); });
}

bool all_ours(const json& node, std::span<const std::uint64_t> own) {
  int windows = 0;
  int ours = 0;
  count_windows(node, own, windows, ours);
  // One foreign window is enough for false (3 windows, 2 of them ours), and so is a container
  // holding none.
  return windows > 0 && ours == windows;
}

// sway's full-screen modes: on the workspace's output, and on every output.
constexpr std::int64_t kOnOutput = 1;
constexpr std::int64_t kOnEveryOutput = 2;

// `output` is a copy, so an output node replaces it for its own subtree only, and siblings keep
// the parent's; `layout` stays the root's area throughout.
void collect(const json& node, Area output, const Area& layout, std::span<const std::uint64_t> own,
             std::vector<Area>& found) {
  const json* type = member(node, "type");
  const std::string kind = type && type->is_string() ? type->get<std::string>() : "";
  if (kind == "output") output = area_of(node);
  if (kind == "con" || kind == "floating_con") {
    const std::int64_t mode = integer(node, "fullscreen_mode");
    if ((mode == kOnOutput || mode == kOnEveryOutput) && shown(node)) {
      // What is inside a full-screen container shows inside it.
      if (!all_ours(node, own)) found.push_back(mode == kOnEveryOutput ? layout : output);
      return;
    }
  }
  for_children(node, [&](const json& child) { collect(child, output, layout, own, found); });
}

}  // namespace

std::optional<std::string> find_socket(const char* swaysock, const char* runtime_dir) {
  if (swaysock && *swaysock) return std::string(swaysock);
  if (!runtime_dir || !*runtime_dir) return std::nullopt;
  std::optional<std::string> found;
  std::error_code error;
  // A folder that cannot be opened gives nothing instead of throwing. A failed is_socket only
  // skips its entry, since increment then overwrites `error`.
  for (std::filesystem::directory_iterator it(runtime_dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("sway-ipc.") || !name.ends_with(".sock") || !it->is_socket(error)) continue;
    if (found) return std::nullopt;
    found = it->path().string();
  }
  return found;
}

std::string encode(std::uint32_t type, std::string_view payload) {
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::string bytes(kMagic);
  bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
  bytes.append(reinterpret_cast<const char*>(&type), sizeof type);
  bytes.append(payload);
  return bytes;
}

// Keeps an unfinished message in pending_ for the next call. With 20 bytes pending and a length of
// 10, only 6 payload bytes are there, so it waits; at 24 the message is complete. A failure leaves
// pending_ as it was, so later calls fail on the same bytes.
core::Result<std::vector<Message>> MessageReader::feed(std::string_view bytes) {
  pending_.append(bytes);
  std::vector<Message> complete;
  std::size_t at = 0;
  // Six bytes are enough to check the magic, so a wrong stream fails before a full header arrives.
  while (pending_.size() - at >= kMagic.size()) {
    if (std::string_view(pending_).substr(at, kMagic.size()) != kMagic) {
      return core::fail("sway's IPC sent bytes that are not a message");
    }
    if (pending_.size() - at < kHeader) break;
    std::uint32_t length = 0;
    std::uint32_t type = 0;
    // Copied because the field may lie unaligned in the buffer.
    std::memcpy(&length, pending_.data() + at + kMagic.size(), sizeof length);
    std::memcpy(&type, pending_.data() + at + kMagic.size() + sizeof length, sizeof type);
    // Must come before the wait below, or an oversized length would keep the buffer growing.
    if (length > kMaxPayload) return core::fail("sway's IPC sent a message of " + std::to_string(length) + " bytes");
    if (pending_.size() - at - kHeader < length) break;
    complete.push_back({type, pending_.substr(at + kHeader, length)});
    at += kHeader + length;
  }
  // Erased once after the loop, so the remaining bytes are not moved for each message.
  pending_.erase(0, at);
  return complete;
}

// Edges that only touch do not count: an area at x 0 of width 1920 and one at x 1920 are apart, as
// 1920 < 1920 is false.
bool overlap(const Area& a, const Area& b) {
  return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0 && a.x < b.x + b.width && b.x < a.x + a.width &&
         a.y < b.y + b.height && b.y < a.y + a.height;
}

core::Result<std::vector<Area>> others_full_screen_areas(std::string_view tree,
                                                         std::span<const std::uint64_t> own_x_windows) {
  const json root = json::parse(tree, nullptr, false);
  // Text that is not JSON parses to a discarded value, which is no object, and so fails here too.
  if (!root.is_object() || !member(root, "type")) return core::fail("sway's tree cannot be read");
  std::vector<Area> found;
  collect(root, area_of(root), area_of(root), own_x_windows, found);
  return found;
}

bool subscribed(std::string_view reply) {
  const json answer = json::parse(reply, nullptr, false);
  const json* success = member(answer, "success");
  return success && success->is_boolean() && success->get<bool>();
}

bool window_event_may_change_what_shows(std::string_view payload) {
  const json event = json::parse(payload, nullptr, false);
  const json* change = member(event, "change");
  // When the change cannot be read the answer is true: a needless look at the tree costs less than
  // a missed change.
  if (!change || !change->is_string()) return true;
  const auto& text = change->get_ref<const std::string&>();
  return text != "title" && text != "mark" && text != "urgent";
}

}  // namespace velmora::platform::sway_ipc
