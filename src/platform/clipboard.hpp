#pragma once
// The clipboard, as a writer sees it: open it (another holder may have it),
// empty it, offer data under named formats, close it; and, for readers, the
// data now held per format. The formats keep their Windows names (the
// desktop clipboard maps them to types); in the in-process fake for tests
// what other programs would paste stays checkable (a packed DIB under "CF_DIB", a bitmap under "CF_BITMAP", PNG
// bytes under "PNG", text under "text/plain"). Header-only; thread-safe.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

inline constexpr std::string_view kClipboardBitmap = "CF_BITMAP";
inline constexpr std::string_view kClipboardDib = "CF_DIB";
inline constexpr std::string_view kClipboardPng = "PNG";
inline constexpr std::string_view kClipboardText = "text/plain";
// A list of files, as file: URIs one per line (the desktop's file list).
inline constexpr std::string_view kClipboardFileList = "text/uri-list";

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // False while another holder keeps it open.
  virtual bool open() = 0;
  // Clears every format; only while open. False when it cannot.
  virtual bool empty() = 0;
  // Offers `data` under `format`; only while open. False when refused.
  virtual bool set(std::string_view format, std::vector<std::uint8_t> data) = 0;
  virtual void close() = 0;

  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view format) const = 0;
  virtual std::vector<std::string> formats() const = 0;
  // Why this clipboard cannot be used here at all (no display, no tool), or
  // nothing when it can.
  virtual std::optional<std::string> unavailable_reason() const { return std::nullopt; }
};

// A failure's `text`, followed by why the clipboard cannot be used here when
// that is the reason: the answer names what is missing.
inline std::string clipboard_failure_text(const Clipboard& clipboard, std::string_view text) {
  std::string out(text);
  if (auto reason = clipboard.unavailable_reason()) out += ": " + *reason;
  return out;
}

// The in-process clipboard. Tests stand in for other programs with
// hold_open() (nobody else can open it) and refuse() (a format is refused).
class InProcessClipboard final : public Clipboard {
 public:
  bool open() override {
    std::lock_guard lock(mutex_);
    if (open_ || held_by_other_) return false;
    open_ = true;
    return true;
  }
  bool empty() override {
    std::lock_guard lock(mutex_);
    if (!open_ || refuse_empty_) return false;
    data_.clear();
    return true;
  }
  bool set(std::string_view format, std::vector<std::uint8_t> data) override {
    std::lock_guard lock(mutex_);
    if (!open_ || refused_.contains(std::string(format))) return false;
    data_.insert_or_assign(std::string(format), std::move(data));
    return true;
  }
  void close() override {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  std::optional<std::vector<std::uint8_t>> get(std::string_view format) const override {
    std::lock_guard lock(mutex_);
    const auto found = data_.find(std::string(format));
    if (found == data_.end()) return std::nullopt;
    return found->second;
  }
  std::vector<std::string> formats() const override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& entry : data_) names.push_back(entry.first);
    return names;
  }

  // Test controls.
  void hold_open(bool held) {
    std::lock_guard lock(mutex_);
    held_by_other_ = held;
  }
  void refuse(std::string format, bool refused = true) {
    std::lock_guard lock(mutex_);
    if (refused) refused_.insert(std::move(format));
    else refused_.erase(format);
  }
  void refuse_empty(bool refused) {
    std::lock_guard lock(mutex_);
    refuse_empty_ = refused;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    data_.clear();
    refused_.clear();
    open_ = held_by_other_ = refuse_empty_ = false;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::uint8_t>> data_;
  std::set<std::string> refused_;
  bool open_ = false;
  bool held_by_other_ = false;
  bool refuse_empty_ = false;
};

// One in-process clipboard for tests that stand in for the desktop's (the
// application's own is platform::DesktopClipboard, in SystemServices).
inline InProcessClipboard& in_process_clipboard() {
  static InProcessClipboard clipboard;
  return clipboard;
}

}  // namespace velmora::platform
