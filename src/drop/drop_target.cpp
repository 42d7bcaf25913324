#include "drop/drop_target.hpp"

#include <chrono>
#include <iostream>

#include "core/deadline.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "drop/drag_formats.hpp"
#include "core/utf16.hpp"
#include "drop/virtual_drop_manager.hpp"
#include "drop/web_images.hpp"
#include "shell/desktop.hpp"
#include "storage/image_url_rules.hpp"

namespace velmora::drop {
namespace {

std::optional<std::string> text_block(const DropData& data, std::string_view format) {
  auto block = data.block(format);
  if (!block || block->empty() || block->size() > kMaxDropTextBlock) return std::nullopt;
  return block;
}

std::string_view trim_byte_order_marks(std::string_view text) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  while (text.starts_with(kMark)) text.remove_prefix(kMark.size());
  while (text.ends_with(kMark)) text.remove_suffix(kMark.size());
  return text;
}

bool is_stock_image_address(std::string_view address) {
  auto url = core::parse_url(address);
  if (!url || !url->has_host()) return false;
  const std::string host = core::ascii_lower(url->host);
  return storage::host_is_or_under(host, kStockImageSiteDomain) || storage::host_is_or_under(host, kStockImageHostDomain);
}

}  // namespace

std::optional<std::string> read_narrow_text_format(const DropData& data, std::string_view format) {
  auto block = text_block(data, format);
  if (!block) return std::nullopt;
  return core::utf8_lossy(std::string_view(*block).substr(0, block->find('\0')));
}

std::optional<std::string> read_wide_text_format(const DropData& data, std::string_view format) {
  auto block = text_block(data, format);
  if (!block) return std::nullopt;
  const std::string text = core::utf16le_to_utf8(*block, true);
  const std::string_view trimmed = core::trim_unicode(trim_byte_order_marks(text));
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> read_davore_item_id(const DropData& data) {
  auto block = text_block(data, kFormatCustomData);
  if (!block) return std::nullopt;
  return davore_item_id_from_custom_data(*block);
}

NativeDropTarget::NativeDropTarget(shell::AppHandle app, std::string label, std::string position_window)
    : app_(app), label_(std::move(label)), position_window_(std::move(position_window)) {}

void NativeDropTarget::emit_drag_position(std::optional<DropPoint> client_point) {
  if (!accepted_) return;
  // The page measures in its own client area; once the position window is
  // gone there is nothing to be relative to.
  if (client_point && !app_.desktop().window(position_window_)) client_point.reset();
  if (client_point == last_position_) return;
  last_position_ = client_point;
  (void)app_.emit_to("main", "native-drag-position", core::Json::parse(drop_position_json(client_point)));
}

void NativeDropTarget::drag_enter(const DropData* data, std::optional<DropPoint> client_point) {
  (void)app_.emit("native-drag-enter", label_);
  if (label_ != "main") return;
  const DropFormatFlags flags = probe_drop_formats(data);
  accepted_ = flags.hdrop || flags.file_group_descriptor || flags.uri_list || flags.text_html || flags.html_format;
  emit_drag_position(client_point);
}

void NativeDropTarget::drag_over(std::optional<DropPoint> client_point) { emit_drag_position(client_point); }

void NativeDropTarget::drag_leave() {
  emit_drag_position(std::nullopt);
  accepted_ = false;
  (void)app_.emit("native-drag-leave", label_);
}

void NativeDropTarget::start_virtual_drop(const std::shared_ptr<DropData>& data, const DropFormatFlags& flags,
                                          std::string source, std::optional<DropPoint> position) {
  auto manager = virtual_drop_manager(app_);
  auto queued = manager->enqueue(data, std::move(source), offered_format_names(flags), position);
  if (!queued) std::cerr << "virtual drop enqueue failed: " << queued.error() << "\n";
}

void NativeDropTarget::drop(const std::shared_ptr<DropData>& data, std::optional<DropPoint> screen_point) {
  const core::Stopwatch started;
  emit_drag_position(std::nullopt);
  accepted_ = false;
  if (!data) return;

  NativeDropPayload payload;
  if (auto hdrop = data->block(kFormatHdrop)) {
    // A desktop file list: one path per line, as the platform's drag gives it.
    for (std::string_view rest = *hdrop; !rest.empty();) {
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      const std::string path(rest.substr(0, end));
      rest = end == rest.size() ? std::string_view{} : rest.substr(end + 1);
      if (!path.empty() && std::ranges::find(payload.paths, path) == payload.paths.end()) payload.paths.push_back(path);
    }
  }
  if (payload.paths.empty()) {
    std::vector<std::string> entries;
    const auto collect = [&](std::optional<std::string> text) {
      if (text) entries.push_back(std::move(*text));
    };
    collect(read_narrow_text_format(*data, kFormatHtml));
    auto html = read_narrow_text_format(*data, kFormatTextHtml);
    if (!html || html->size() < 2) html = read_wide_text_format(*data, kFormatTextHtml);
    collect(std::move(html));
    collect(read_wide_text_format(*data, kFormatUrlW));
    collect(read_narrow_text_format(*data, kFormatUrl));
    collect(read_narrow_text_format(*data, kFormatUriList));
    if (auto text = read_wide_text_format(*data, kFormatUnicodeText)) {
      if (!is_image_link(*text)) payload.texts.push_back(*text);
      entries.push_back(std::move(*text));
    }
    for (const auto& entry : entries) {
      auto addresses = extract_image_urls_from_html(entry);
      if (addresses.empty()) continue;
      DroppedWebImage image{addresses.front(), std::nullopt, {}};
      for (std::size_t i = 1; i < addresses.size() && image.fallback_urls.size() < kMaxFallbackUrls; ++i) {
        image.fallback_urls.push_back(addresses[i]);
      }
      payload.web_images.push_back(std::move(image));
      break;
    }
  }
  payload.source = label_;
  payload.drop_position = screen_point;
  const DropFormatFlags flags = probe_drop_formats(data.get());
  const bool is_virtual = flags.file_group_descriptor && flags.file_contents;

  if (!payload.paths.empty()) {
    emit_native_drop(app_, payload);
  } else if (!payload.web_images.empty()) {
    emit_native_drop(app_, payload);
    if (is_virtual && is_stock_image_address(payload.web_images.front().url)) {
      start_virtual_drop(data, flags, label_ + "/web-fallback", screen_point);
    }
  } else if (is_virtual) {
    start_virtual_drop(data, flags, label_, screen_point);
  } else if (!payload.texts.empty()) {
    emit_native_drop(app_, payload);
  } else if (label_ == "main") {
    payload.davore_item_id = read_davore_item_id(*data);
    if (payload.davore_item_id) emit_native_drop(app_, payload);
  }

  const auto took = started.elapsed_millis().count();
  const char* level = took > 500 ? "critical" : took > 100 ? "warning" : took > 50 ? "slow" : nullptr;
  if (level) std::cerr << "[native-drop:" << label_ << "] " << level << " Drop callback duration=" << took << "ms\n";
}

}  // namespace velmora::drop
