#include "drop/drop_payload.hpp"

#include "core/json/json.hpp"
#include "drop/drop_data.hpp"
#include "shell/app_handle.hpp"

namespace velmora::drop {
namespace {

core::Json position_value(const std::optional<DropPoint>& position) {
  if (!position) return nullptr;
  return core::Json::array({position->first, position->second});
}

core::Json payload_value(const NativeDropPayload& payload) {
  core::Json images = core::Json::array();
  for (const auto& image : payload.web_images) {
    core::Json entry = core::Json::object();
    entry["url"] = image.url;
    entry["name"] = image.name ? core::Json(*image.name) : core::Json(nullptr);
    entry["fallback_urls"] = image.fallback_urls;
    images.push_back(std::move(entry));
  }
  core::Json value = core::Json::object();
  value["source"] = payload.source;
  value["paths"] = payload.paths;
  value["web_images"] = std::move(images);
  value["texts"] = payload.texts;
  value["drop_position"] = position_value(payload.drop_position);
  if (payload.davore_item_id) value["davore_item_id"] = *payload.davore_item_id;
  return value;
}

}  // namespace

std::string native_drop_json(const NativeDropPayload& payload) { return payload_value(payload).dump(); }

std::string drop_position_json(const std::optional<DropPoint>& position) { return position_value(position).dump(); }

void emit_native_drop(const shell::AppHandle& app, const NativeDropPayload& payload) {
  (void)app.emit("native-drop", payload_value(payload));
}

DropFormatFlags probe_drop_formats(const DropData* data) {
  DropFormatFlags flags;
  if (data == nullptr) return flags;
  flags.hdrop = data->offers(kFormatHdrop);
  flags.file_group_descriptor =
      data->offers(kFormatFileGroupDescriptorW) || data->offers(kFormatFileGroupDescriptor);
  flags.file_contents = data->offers(kFormatFileContents);
  flags.uri_list = data->offers(kFormatUriList);
  flags.text_html = data->offers(kFormatTextHtml);
  flags.html_format = data->offers(kFormatHtml);
  flags.unicode_text = data->offers(kFormatUnicodeText);
  return flags;
}

std::vector<std::string> offered_format_names(const DropFormatFlags& flags) {
  std::vector<std::string> names;
  const std::pair<bool, const char*> entries[] = {
      {flags.hdrop, "CF_HDROP"},         {flags.file_group_descriptor, "CFSTR_FILEDESCRIPTORW"},
      {flags.file_contents, "CFSTR_FILECONTENTS"}, {flags.uri_list, "text/uri-list"},
      {flags.text_html, "text/html"},    {flags.html_format, "HTML Format"},
      {flags.unicode_text, "UnicodeText"}};
  for (const auto& [set, name] : entries) {
    if (set) names.emplace_back(name);
  }
  return names;
}

}  // namespace velmora::drop
