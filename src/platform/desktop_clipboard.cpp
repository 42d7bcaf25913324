/*
 * Runs the desktop's command-line clipboard tools as child processes, one run for each copy, paste
 * or type listing. A call that needs them looks the tools up again through tool(), so nothing
 * about the display is cached between calls. Writers go through open(), optionally empty(), then
 * set() and close(), with three flags under mutex_ tracking that session. Reads need no open
 * session. A copy is confirmed by pasting it back and comparing the bytes.
 */
#include "platform/desktop_clipboard.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <chrono>
#include <iostream>
#include <thread>

#include "core/text.hpp"
#include "platform/captured_run.hpp"
#include "platform/clipboard_formats.hpp"
#include "platform/executable_lookup.hpp"

namespace velmora::platform {
namespace {

// The copy tools hand the selection to a background process and exit before it
// is served; a copy counts once the clipboard gives the bytes back.
constexpr auto kCopySettleLimit = std::chrono::seconds(5);
constexpr auto kCopySettlePoll = std::chrono::milliseconds(20);

}  // namespace

// One display system's pair of programs with the variables they run under. `wayland` selects the
// command line for copying, pasting and listing alike, so it must match the programs stored beside
// it.
struct DesktopClipboard::Tool {
  bool wayland = false;
  std::filesystem::path copy;
  std::filesystem::path paste;
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;

  std::vector<std::string> copy_arguments(std::string_view mime_type) const {
    if (wayland) return {"--type", std::string(mime_type)};
    // Text goes under the X11 target UTF8_STRING, other types under their MIME name.
    // paste_arguments() must map the same way, since write() reads its copy back through it.
    return {"-selection", "clipboard", "-target", mime_type == "text/plain" ? "UTF8_STRING" : std::string(mime_type), "-in"};
  }
  std::vector<std::string> paste_arguments(std::string_view mime_type) const {
    // Without --no-newline wl-paste may end text with a newline: "abc" would come back as four
    // bytes and never equal the three copied.
    if (wayland) return {"--no-newline", "--type", std::string(mime_type)};
    return {"-selection", "clipboard", "-target", mime_type == "text/plain" ? "UTF8_STRING" : std::string(mime_type), "-out"};
  }
  std::vector<std::string> list_arguments() const {
    if (wayland) return {"--list-types"};
    // TARGETS asks the X11 selection's owner for the list of types it offers, not for content.
    return {"-selection", "clipboard", "-target", "TARGETS", "-out"};
  }
};

DesktopClipboard::DesktopClipboard(ProcessTree& tree, EnvLookup env) : tree_(tree), env_(std::move(env)) {}

core::Result<DesktopClipboard::Tool> DesktopClipboard::tool() const {
  const auto wayland = env_("WAYLAND_DISPLAY");
  const auto x11 = env_("DISPLAY");
  // Wayland wins when both displays are set, and an empty variable counts as unset:
  // WAYLAND_DISPLAY="" with DISPLAY=":0" selects xclip.
  const bool use_wayland = wayland && !wayland->empty();
  if (!use_wayland && !(x11 && !x11->empty())) {
    return core::fail("no desktop clipboard: neither WAYLAND_DISPLAY nor DISPLAY is set");
  }
  // The copy helper stays serving what was copied, handed to the user.
  const std::string search = system_program_path();
  Tool tool;
  tool.wayland = use_wayland;
  const std::string_view copy_name = use_wayland ? "wl-copy" : "xclip";
  const std::string_view paste_name = use_wayland ? "wl-paste" : "xclip";
  const std::string_view package = use_wayland ? "wl-clipboard" : "xclip";
  auto copy = find_executable_in_path(copy_name, search);
  auto paste = find_executable_in_path(paste_name, search);
  if (!copy || !paste) {
    // The copy tool is named first: with both missing under Wayland the error mentions wl-copy,
    // and wl-paste only when wl-copy was found.
    return core::fail(std::string(copy ? paste_name : copy_name) + " (package " + std::string(package) + ") was not found on PATH");
  }
  tool.copy = *copy;
  tool.paste = *paste;
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY", "XDG_RUNTIME_DIR", "XAUTHORITY"}) {
    tool.environment.emplace_back(name, env_(name));
  }
  return tool;
}

std::optional<std::string> DesktopClipboard::unavailable_reason() const {
  auto found = tool();
  if (found) return std::nullopt;
  return found.error();
}

// The lookup runs before the lock because it reads no guarded state. A second open() fails until
// close(), which keeps one session's flags from being reset by another.
bool DesktopClipboard::open() {
  if (auto reason = unavailable_reason()) {
    std::cerr << "clipboard: " << *reason << "\n";
    return false;
  }
  std::lock_guard lock(mutex_);
  if (open_) return false;
  open_ = true;
  cleared_ = false;
  written_ = false;
  return true;
}

// The tools replace what the clipboard holds with each copy: emptying takes
// effect when the clipboard is closed with nothing set.
bool DesktopClipboard::empty() {
  std::lock_guard lock(mutex_);
  if (!open_) return false;
  cleared_ = true;
  return true;
}

bool DesktopClipboard::set(std::string_view format, std::vector<std::uint8_t> data) {
  {
    // The lock covers only this check. write() can poll for seconds, and holding the mutex
    // meanwhile would stall the other calls that take it.
    std::lock_guard lock(mutex_);
    if (!open_) return false;
  }
  const auto mime_type = clipboard_mime_type(format);
  if (!mime_type) return false;
  const std::string bytes = clipboard_type_bytes(*mime_type, data);
  if (auto written = write(*mime_type, bytes); !written) {
    std::cerr << "clipboard: " << written.error() << "\n";
    return false;
  }
  std::lock_guard lock(mutex_);
  // Reached only once the copy was confirmed, so after empty() and a failed set() close() still
  // empties the clipboard.
  written_ = true;
  return true;
}

void DesktopClipboard::close() {
  bool clear = false;
  {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    // empty() then close() clears; empty(), a successful set(), then close() leaves the new
    // content alone.
    clear = cleared_ && !written_;
    open_ = false;
  }
  if (!clear) return;
  if (auto written = write("text/plain", ""); !written) std::cerr << "clipboard: emptying failed: " << written.error() << "\n";
}

// Succeeds only when a paste returns exactly `bytes`. It takes no lock itself, so callers release
// mutex_ first.
core::Result<void> DesktopClipboard::write(std::string_view mime_type, std::string_view bytes) const {
  auto found = tool();
  VELMORA_TRY(found);
  // The copy tool leaves a helper serving the copy: it is the user's, and stays.
  auto run = run_captured(tree_, {.kind = ChildKind::handed_to_user,
                           .program = found->copy,
                           .arguments = found->copy_arguments(mime_type),
                           .environment = found->environment,
                           .input = bytes,
                           .read_output = false});
  if (!run) return core::fail(found->copy.filename().string() + " could not be started: " + run.error());
  if (!run->status.success()) {
    return core::fail(found->copy.filename().string() + " failed with " + run->status.text() + ": " +
                      std::string(core::trim_unicode(run->errors)));
  }
  // The limit starts after the copy tool has exited and is checked between pastes, so at least one
  // paste is tried.
  const auto deadline = std::chrono::steady_clock::now() + kCopySettleLimit;
  while (true) {
    auto held = run_captured(tree_, {.program = found->paste,
                              .arguments = found->paste_arguments(mime_type),
                              .environment = found->environment,
                              .input = std::nullopt,
                              .read_output = true});
    // A paste that fails is treated like one with other bytes and tried again, as the new content
    // may not be served yet.
    if (held && held->status.success() && held->output == bytes) return {};
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kCopySettlePoll);
  }
  return core::fail(found->copy.filename().string() + " exited but the clipboard does not hold the copy");
}

// Takes up to two runs, one listing the types and one pasting. An unknown format, missing tools, a
// type not on offer and a failed paste all give nothing.
std::optional<std::vector<std::uint8_t>> DesktopClipboard::get(std::string_view format) const {
  const auto mime_type = clipboard_mime_type(format);
  auto found = tool();
  if (!mime_type || !found) return std::nullopt;
  // The tools may answer any type with what they hold: ask only for a type on offer.
  const std::vector<std::string> offered = formats();
  if (std::ranges::find(offered, std::string(format)) == offered.end()) return std::nullopt;
  auto run = run_captured(tree_, {.program = found->paste,
                           .arguments = found->paste_arguments(*mime_type),
                           .environment = found->environment,
                           .input = std::nullopt,
                           .read_output = true});
  if (!run || !run->status.success()) return std::nullopt;
  return clipboard_format_bytes(*mime_type, run->output);
}

// An empty list can mean a failed lookup or run as well as a clipboard with no known type.
std::vector<std::string> DesktopClipboard::formats() const {
  auto found = tool();
  if (!found) return {};
  auto run = run_captured(tree_, {.program = found->paste,
                           .arguments = found->list_arguments(),
                           .environment = found->environment,
                           .input = std::nullopt,
                           .read_output = true});
  if (!run || !run->status.success()) return {};
  std::vector<std::string> types;
  // One type per line, with or without a final newline: "image/png\ntext/plain\n" gives two
  // entries, because the remainder after the last newline is empty and ends the loop.
  for (std::string_view rest = run->output; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    types.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  return clipboard_formats_of_types(types);
}

}  // namespace velmora::platform
