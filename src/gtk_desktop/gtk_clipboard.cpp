/*
 * Gathers the formats a writer sets between open() and close() into one offer, and hands that
 * whole offer to the GTK module again at each set(), so that formats set earlier stay available
 * next to the new one. Reading is separate: get() and formats() map between format names and MIME
 * types and ask the clipboard's present owner, without needing open() or taking the mutex. The
 * mutex guards only the writing side's state.
 */
#include "gtk_desktop/gtk_clipboard.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "platform/clipboard_formats.hpp"

namespace velmora::gtk_desktop {
namespace {

constexpr const char* kCopiedFiles = "x-special/gnome-copied-files";
// How long a read waits for the clipboard's owner, another program that may
// be slow or hung.
constexpr auto kReadLimit = std::chrono::milliseconds(3000);

// The file managers' own list: "copy", then one address a line.
std::string copied_files_of(std::string_view uri_list) {
  std::string out = "copy";
  while (!uri_list.empty()) {
    // Without a newline find() gives npos, which min() turns into the length, so an unterminated
    // last line is still taken.
    const std::size_t end = std::min(uri_list.find('\n'), uri_list.size());
    const std::string_view line = core::trim_unicode(uri_list.substr(0, end));
    // On the last line end + 1 would lie past the end and substr() would throw, so the rest is set
    // to empty, which also ends the loop.
    uri_list = end == uri_list.size() ? std::string_view{} : uri_list.substr(end + 1);
    if (!line.empty() && !line.starts_with('#')) out += "\n" + std::string(line);
  }
  return out;
}

class DisplayClipboard final : public platform::Clipboard {
 public:
  explicit DisplayClipboard(std::shared_ptr<GtkDesktop> gtk) : gtk_(std::move(gtk)) {}

  // Refused where the display's clipboard cannot be owned at all: the
  // caller's failure then names why (unavailable_reason).
  bool open() override {
    if (unavailable_reason()) return false;
    std::lock_guard lock(mutex_);
    // A second open() before close() fails, so two writers never mix their formats in one offer.
    if (open_) return false;
    open_ = true;
    offer_.clear();
    return true;
  }

  bool empty() override {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    offer_.clear();
    return gtk_->native().set_clipboard({}).empty();
  }

  bool set(std::string_view format, std::vector<std::uint8_t> data) override {
    const auto mime_type = platform::clipboard_mime_type(format);
    if (!mime_type) return false;
    std::lock_guard lock(mutex_);
    // Checked under the lock, since a close() on another thread may have come first. A set()
    // outside open() and close() changes nothing.
    if (!open_) return false;
    std::string bytes = platform::clipboard_type_bytes(*mime_type, data);
    // Put in before the list itself, while `bytes` still holds it: the next line moves it away.
    if (*mime_type == platform::kClipboardFileList) put(kCopiedFiles, copied_files_of(bytes));
    put(std::string(*mime_type), std::move(bytes));
    return gtk_->native().set_clipboard(offer_).empty();
  }

  void close() override {
    // Ends the writing only. The module is not told, so what was offered last stays on the
    // clipboard.
    std::lock_guard lock(mutex_);
    open_ = false;
    offer_.clear();
  }

  std::optional<std::vector<std::uint8_t>> get(std::string_view format) const override {
    const auto mime_type = platform::clipboard_mime_type(format);
    if (!mime_type) return std::nullopt;
    // Asking for the types first means a format that is not offered never costs a data request.
    // Both requests have their own kReadLimit, so a slow owner can hold the caller for about 6
    // seconds.
    const std::vector<std::string> offered = formats();
    if (std::ranges::find(offered, std::string(format)) == offered.end()) return std::nullopt;
    auto bytes = gtk_->native().clipboard_data(std::string(*mime_type), kReadLimit);
    if (!bytes) return std::nullopt;
    return platform::clipboard_format_bytes(*mime_type, *bytes);
  }

  std::optional<std::string> unavailable_reason() const override { return gtk_->native().clipboard_unavailable(); }

  std::vector<std::string> formats() const override {
    auto types = gtk_->native().clipboard_types(kReadLimit);
    // A failed or late answer looks the same as an empty clipboard to the caller.
    if (!types) return {};
    return platform::clipboard_formats_of_types(*types);
  }

 private:
  // A type set again replaces its bytes and keeps its place.
  void put(std::string type, std::string bytes) {
    const auto same = std::ranges::find_if(offer_, [&](const auto& one) { return one.first == type; });
    if (same != offer_.end()) {
      same->second = std::move(bytes);
    } else {
      offer_.emplace_back(std::move(type), std::move(bytes));
    }
  }

  std::shared_ptr<GtkDesktop> gtk_;
  // Held across the module's call in set() and empty() too, so offers reach the module in the
  // order they were made.
  std::mutex mutex_;
  bool open_ = false;
  std::vector<std::pair<std::string, std::string>> offer_;
};

}  // namespace

std::shared_ptr<platform::Clipboard> make_display_clipboard(std::shared_ptr<GtkDesktop> gtk) {
  return std::make_shared<DisplayClipboard>(std::move(gtk));
}

}  // namespace velmora::gtk_desktop
