/*
 * Walks a JSON document, hands the base64 images embedded in its fixed image nodes to a caller's
 * store, and puts the path the store answers in their place. An object at any depth counts as a
 * node when its "item" is an object of type "image". For each one the walk checks that the picture
 * is fixed, finds the field with the data URL, checks its size, derives a file name, stores it and
 * only then edits the item. The document is changed in place, so a failure midway leaves the
 * earlier nodes already converted.
 */
#include "canvas/embedded_images.hpp"

#include <algorithm>
#include <vector>

#include "core/result.hpp"
#include "core/text.hpp"
#include "storage/file_names.hpp"

namespace velmora::canvas {

namespace {

constexpr std::string_view kDataImagePrefix = "data:image/";

bool is_true(const core::Json& object, std::string_view key) {
  const core::Json* value = core::json_find(object, key);
  // Only a JSON true counts: a missing key, the number 1 and the text "true" are all false.
  return value && value->is_boolean() && value->get<bool>();
}

bool string_equals(const core::Json& object, std::string_view key, std::string_view expected) {
  const core::Json* value = core::json_find(object, key);
  return value && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// An image node whose picture is fixed: not fed from outside and not made
// by the AI unless marked as a fixed input.
const core::Json* fixed_image_item(const core::Json& node) {
  const core::Json* item = core::json_find(node, "item");
  if (!item || !item->is_object() || !string_equals(*item, "type", "image")) return nullptr;
  if (is_true(node, "acceptsExternalInputs") || string_equals(node, "bridgeType", "reference_image")) return nullptr;
  const core::Json* ai = core::json_find(node, "ai");
  // A missing or null "ai" means the picture was not generated; "fixedInput" set to true lets a
  // node through whatever "ai" holds.
  if (!is_true(node, "fixedInput") && ai && !ai->is_null()) return nullptr;
  return item;
}

std::optional<std::string> first_trimmed_text(std::initializer_list<const core::Json*> candidates) {
  for (const core::Json* value : candidates) {
    if (!value || !value->is_string()) continue;
    const std::string_view trimmed = core::trim_unicode(value->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

std::string image_extension(std::string_view data_url) {
  const std::string_view trimmed = core::trim_unicode(data_url);
  if (!trimmed.starts_with(kDataImagePrefix)) return "png";
  // In "data:image/jpeg;base64,..." the prefix is 11 characters and the semicolon is at 16, so the
  // subtype is the 5 characters "jpeg", giving "jpg". Unknown subtypes fall back to "png".
  const std::size_t semicolon = trimmed.find(';', kDataImagePrefix.size());
  if (semicolon == std::string_view::npos) return "png";
  const std::string subtype =
      core::ascii_lower(trimmed.substr(kDataImagePrefix.size(), semicolon - kDataImagePrefix.size()));
  if (subtype == "jpg" || subtype == "jpeg") return "jpg";
  if (subtype == "gif") return "gif";
  if (subtype == "bmp" || subtype == "x-ms-bmp") return "bmp";
  if (subtype == "webp") return "webp";
  if (subtype == "svg+xml") return "svg";
  return "png";
}

// Moves the node's embedded image out; false when it has none to move.
core::Result<bool> externalize_node_image(core::Json& node, const ImageStore& store, std::size_t max_image_bytes) {
  const core::Json* fixed = fixed_image_item(node);
  if (!fixed) return false;
  core::Json& item = node["item"];
  const auto field = find_embedded_image_field(item);
  if (!field) return false;
  // Refers to the string inside the item, so the name and the store call must come before the
  // erase below, which destroys it.
  const std::string& data_url = item[std::string(*field)].get_ref<const std::string&>();
  // Compares the length of the whole data URL text, header and base64 included, not of the decoded
  // picture; a length equal to the limit passes.
  if (data_url.size() > max_image_bytes) return core::fail(std::string(kEmbeddedImageTooLargeText));
  const std::string file_name = embedded_image_file_name(node, item, data_url);
  auto stored = store(file_name, data_url);
  VELMORA_TRY(stored);
  // Removes every source key, not just the one that matched, so no second copy of the picture
  // stays behind. "path" is set after the loop so that it stands even if it is one of those keys.
  for (std::string_view key : kImageSourceKeys) item.erase(std::string(key));
  item["path"] = std::move(*stored);
  return true;
}

// The members of an object in ascending order of their keys.
std::vector<core::Json*> members_by_key(core::Json& object) {
  // Sorting pointers avoids copying values and makes the order of store calls independent of how
  // the object keeps its keys. The pointers hold only while the object gains or loses no member.
  std::vector<std::pair<const std::string*, core::Json*>> members;
  members.reserve(object.size());
  for (auto it = object.begin(); it != object.end(); ++it) members.emplace_back(&it.key(), &it.value());
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
  std::vector<core::Json*> values;
  values.reserve(members.size());
  for (const auto& member : members) values.push_back(member.second);
  return values;
}

}  // namespace

bool is_embedded_image(const core::Json& value) {
  if (!value.is_string()) return false;
  const std::string_view text = core::trim_unicode(value.get_ref<const std::string&>());
  if (text.size() < kDataImagePrefix.size() || !text.starts_with(kDataImagePrefix)) return false;
  const std::size_t comma = text.find(',');
  // There must be data after the comma: "data:image/png;base64," is refused, and so is
  // "data:image/svg+xml,<svg/>", whose header lacks ";base64".
  if (comma == std::string_view::npos || comma + 1 == text.size()) return false;
  return text.substr(0, comma).ends_with(";base64");
}

std::optional<std::string_view> find_embedded_image_field(const core::Json& item) {
  // The order of kImageSourceKeys decides when several fields hold an image. The key returned
  // comes from that list, not from the item, so it outlives edits to the item.
  for (std::string_view key : kImageSourceKeys) {
    const core::Json* value = core::json_find(item, key);
    if (value && is_embedded_image(*value)) return key;
  }
  return std::nullopt;
}

std::string embedded_image_file_name(const core::Json& node, const core::Json& item, std::string_view data_url) {
  const std::string named = first_trimmed_text({core::json_find(item, "name"), core::json_find(item, "content"),
                                                core::json_find(node, "id")})
                                .value_or(std::string(kFallbackImageName));
  const std::string cleaned = storage::sanitize_file_name(named);
  // Cuts at the last dot: "photo.old.png" gives "photo.old", while ".png" leaves nothing and takes
  // the fallback name.
  const std::size_t dot = cleaned.rfind('.');
  std::string_view stem = core::trim_unicode(dot == std::string::npos ? std::string_view(cleaned)
                                                                      : std::string_view(cleaned).substr(0, dot));
  if (stem.empty() || !core::is_valid_utf8(stem)) stem = kFallbackImageName;
  // The extension comes from the data, not the name, so "photo.png" holding a JPEG becomes
  // "photo.jpg". Two nodes may get the same name; it is not made unique here.
  return storage::sanitize_file_name(stem) + "." + image_extension(data_url);
}

core::Result<std::size_t> externalize_embedded_images(core::Json& document, const ImageStore& store,
                                                      std::size_t max_image_bytes) {
  std::size_t moved = 0;
  // A stack of pointers replaces recursion, so deep nesting does not use up the call stack.
  std::vector<core::Json*> pending{&document};
  while (!pending.empty()) {
    core::Json& value = *pending.back();
    pending.pop_back();
    if (value.is_object()) {
      auto changed = externalize_node_image(value, store, max_image_bytes);
      VELMORA_TRY(changed);
      if (*changed) ++moved;
      // Collected only after the node was converted, because erasing and adding keys could leave
      // earlier pointers dangling.
      const std::vector<core::Json*> members = members_by_key(value);
      // Pushed in reverse because the last one in is taken first: members "a" and "b" are visited
      // as "a", then "b". Arrays below are likewise visited from their first element.
      pending.insert(pending.end(), members.rbegin(), members.rend());
    } else if (value.is_array()) {
      for (auto it = value.rbegin(); it != value.rend(); ++it) pending.push_back(&*it);
    }
  }
  return moved;
}

}  // namespace velmora::canvas
