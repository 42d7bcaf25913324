#pragma once
// The drop target of a window: while something is dragged over it, it tells
// the front end where the pointer is; when something is dropped it reads the
// data object once and turns it into one `native-drop` event (local paths, a
// web image with fallbacks, plain texts, or the id of a davore item dragged
// inside the application), or hands files offered only as contents to the
// virtual drop jobs.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "drop/drag_formats.hpp"
#include "drop/drop_data.hpp"
#include "drop/drop_payload.hpp"
#include "shell/app_handle.hpp"

namespace velmora::drop {

// The stock-image site whose web images are also fetched as virtual files.
inline constexpr std::string_view kStockImageSiteDomain = "shutterstock.com";
inline constexpr std::string_view kStockImageHostDomain = "shutterstock.com";

inline constexpr std::size_t kMaxDropTextBlock = 8'388'608;

class NativeDropTarget {
 public:
  // `position_window`: the window whose client area the reported positions
  // are relative to (the main window for every target).
  NativeDropTarget(shell::AppHandle app, std::string label, std::string position_window);

  const std::string& label() const { return label_; }

  // Points are client pixels of the position window, or none.
  void drag_enter(const DropData* data, std::optional<DropPoint> client_point);
  void drag_over(std::optional<DropPoint> client_point);
  void drag_leave();
  // `screen_point` goes unchanged into the payload's drop position.
  void drop(const std::shared_ptr<DropData>& data, std::optional<DropPoint> screen_point);

 private:
  void emit_drag_position(std::optional<DropPoint> client_point);
  void start_virtual_drop(const std::shared_ptr<DropData>& data, const DropFormatFlags& flags, std::string source,
                          std::optional<DropPoint> position);

  shell::AppHandle app_;
  std::string label_;
  std::string position_window_;
  bool accepted_ = false;
  std::optional<DropPoint> last_position_;
};

// Readers of one format's block: none when absent, empty or over 8 MiB.
std::optional<std::string> read_narrow_text_format(const DropData& data, std::string_view format);
std::optional<std::string> read_wide_text_format(const DropData& data, std::string_view format);
// The id of a davore item, from the custom-data block the browser keeps for
// a page's own drag types.
std::optional<std::string> read_davore_item_id(const DropData& data);

}  // namespace velmora::drop
