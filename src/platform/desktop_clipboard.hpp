#pragma once
// The desktop's own clipboard, through the tools Debian ships for it:
// wl-copy / wl-paste under Wayland (WAYLAND_DISPLAY), xclip under X11
// (DISPLAY). Other programs paste what is copied here, and it outlives the
// process: the tools leave a helper serving it. Each tool offers one type at
// a time, so the last format set is the one held: a writer offers its most
// widely pasted format last (PNG after the bitmap formats).
//
// Format names stay the Windows ones the writers use, each a type of
// clipboard_formats.hpp. Without a display or the tool, open() fails and
// unavailable_reason() says why. Used where the program has no GTK display
// (whose clipboard offers every format at once).
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "platform/clipboard.hpp"
#include "platform/known_folders.hpp"

namespace velmora::platform {

class ProcessTree;

class DesktopClipboard final : public Clipboard {
 public:
  // The display variables and PATH come from `env`; the tools run with
  // them, forked on `tree`'s thread (which outlives the clipboard).
  DesktopClipboard(ProcessTree& tree, EnvLookup env);

  bool open() override;
  bool empty() override;
  bool set(std::string_view format, std::vector<std::uint8_t> data) override;
  void close() override;
  std::optional<std::vector<std::uint8_t>> get(std::string_view format) const override;
  std::vector<std::string> formats() const override;

  // Why the clipboard cannot be used here, or nothing when it can: no display
  // ("no desktop clipboard: neither WAYLAND_DISPLAY nor DISPLAY is set") or
  // no tool ("xclip (package xclip) was not found on PATH").
  std::optional<std::string> unavailable_reason() const override;

 private:
  struct Tool;
  core::Result<Tool> tool() const;
  core::Result<void> write(std::string_view mime_type, std::string_view bytes) const;

  ProcessTree& tree_;
  EnvLookup env_;
  std::mutex mutex_;
  bool open_ = false;
  bool cleared_ = false;
  bool written_ = false;
};

}  // namespace velmora::platform
