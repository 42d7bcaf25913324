#include "windows/note_windows.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>

#include "core/result.hpp"
#include "shell/desktop.hpp"
#include "shell/runtime.hpp"
#include "diagnostics/renderer_diagnostics.hpp"
#include "windows/davore_window.hpp"

namespace velmora::windows {
namespace {

using diagnostics::WindowAction;

constexpr double kDefaultWidth = 360;
constexpr double kDefaultHeight = 320;
constexpr double kMinSize = 48;
// Each note number above 1 moves a cascaded note this far right and down.
constexpr double kCascadeX = 28;
constexpr double kCascadeY = 24;
// Only these are built ahead of use and kept when hidden.
constexpr std::uint32_t kHighestKeptNote = 2;

std::string too_many_notes_text() {
  return "桌面便签最多同时保留 " + std::to_string(kHighestNoteNumber) + " 个，请先关闭一个便签。";
}

// The label check all three commands share.
core::Result<NoteLabel> checked_label(std::string_view label) {
  auto parsed = parse_note_label(label);
  if (!parsed) return parsed;
  if (parsed->number && (*parsed->number == 0 || *parsed->number > kHighestNoteNumber)) {
    return core::fail(too_many_notes_text());
  }
  return parsed;
}

bool kept_for_reuse(const NoteLabel& label) { return !label.number || *label.number <= kHighestKeptNote; }

core::Result<shell::Window> build_note_window(const shell::AppHandle& app, const std::string& label) {
  shell::WindowOptions options;
  options.label = label;
  options.url = "note.html";
  options.title = "Desktop note";
  options.size = {kDefaultWidth, kDefaultHeight};
  options.min_size = shell::LogicalSize{kMinSize, kMinSize};
  options.resizable = true;
  options.transparent = true;
  options.decorations = false;
  options.always_on_top = false;
  options.skip_taskbar = true;
  options.visible = false;
  options.focus = false;
  // Like the declared notes: no shadow and no drag and drop of their own.
  options.shadow = false;
  options.drag_drop_enabled = false;
  return app.desktop().create_window(std::move(options));
}

// The davore's monitor when it has one, else the note's own.
std::optional<LogicalWorkArea> note_work_area(const shell::AppHandle& app, const shell::Window& note) {
  if (const auto main = app.desktop().window("main")) {
    if (auto area = current_work_area_logical(*main)) return *area;
  }
  if (auto area = current_work_area_logical(note)) return *area;
  return std::nullopt;
}

// Keeps a note of `size` inside the area; one larger than the area sticks to its left or top edge.
double clamp_into(double value, double origin, double extent, double size) {
  return std::min(std::max(value, origin), std::max(origin + extent - size, origin));
}

double note_extent(std::optional<double> requested, double fallback) {
  if (!requested) return fallback;
  return std::isnan(*requested) ? kMinSize : std::max(*requested, kMinSize);
}

// The cascade step of a label: its number less one, 0 for the bare note.
double cascade_steps(const NoteLabel& label) {
  return label.number ? static_cast<double>(std::max<std::uint32_t>(*label.number, 1) - 1) : 0;
}

core::Result<void> show_note_window_impl(const shell::AppHandle& app, const NoteLabel& label,
                                         const NotePlacement& placement) {
  const std::string name = label.canonical();
  auto existing = app.desktop().window(name);
  auto window = existing ? core::Result<shell::Window>(*existing) : build_note_window(app, name);
  VELMORA_TRY(window);
  (void)window->set_min_size(shell::LogicalSize{kMinSize, kMinSize});
  const shell::LogicalSize size{note_extent(placement.width, kDefaultWidth),
                                note_extent(placement.height, kDefaultHeight)};
  // The first size or place the window system did not carry out is the
  // answer once the note shows where it put it.
  core::Result<void> placed = window->set_size(size);
  (void)window->set_always_on_top(placement.topmost.value_or(false));

  if (placement.x && placement.y) {
    shell::LogicalPosition position{*placement.x, *placement.y};
    if (const auto area = note_work_area(app, *window)) {
      position = {clamp_into(position.x, area->x, area->width, size.width),
                  clamp_into(position.y, area->y, area->height, size.height)};
    }
    if (auto moved = window->set_position(position); placed && !moved) placed = moved;
  } else if (const auto visible = window->is_visible(); !visible || !*visible) {
    // A note already on screen keeps its place; a hidden one is cascaded.
    if (const auto area = note_work_area(app, *window)) {
      const double k = cascade_steps(label);
      const double x = area->x + (area->width - size.width) / 2 + k * kCascadeX;
      const double y = area->y + (area->height - size.height) / 2 + k * kCascadeY;
      auto moved = window->set_position(shell::LogicalPosition{clamp_into(x, area->x, area->width, size.width),
                                                               clamp_into(y, area->y, area->height, size.height)});
      if (placed && !moved) placed = moved;
    }
  }
  // A note placed while hidden is read back as it shows.
  auto shown = diagnostics::record_window_action(app, *window, WindowAction::Show, "show_note_window_impl");
  if (!window->shows_after(shown)) return shown;
  (void)window->focus();
  return placed ? shown : placed;
}

}  // namespace

std::string NoteLabel::canonical() const { return number ? "note_" + std::to_string(*number) : std::string("note"); }

core::Result<NoteLabel> parse_note_label(std::string_view label) {
  const auto invalid = [&] { return core::fail("invalid note window label: " + std::string(label)); };
  if (label == "note") return NoteLabel{};
  constexpr std::string_view prefix = "note_";
  if (!label.starts_with(prefix)) return invalid();
  std::string_view digits = label.substr(prefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return invalid();
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return invalid();
  return NoteLabel{number};
}

core::Result<void> prewarm_note_window(const shell::AppHandle& app, std::string_view label) {
  auto note = checked_label(label);
  VELMORA_TRY(note);
  if (!kept_for_reuse(*note) || app.desktop().window(note->canonical())) return {};
  auto built = build_note_window(app, note->canonical());
  VELMORA_TRY(built);
  return {};
}

core::Result<void> show_note_window(const shell::AppHandle& app, std::string_view label, NotePlacement placement,
                                    std::function<void(core::Result<void>)> done) {
  auto note = checked_label(label);
  VELMORA_TRY(note);
  // The window work runs after the command's handler has returned.
  app.runtime().post([app, note = *note, placement, done = std::move(done)] {
    core::Result<void> shown = show_note_window_impl(app, note, placement);
    if (!shown) std::cerr << "show note window failed: " << shown.error() << "\n";
    done(std::move(shown));
  });
  return {};
}

core::Result<void> hide_note_window(const shell::AppHandle& app, std::string_view label) {
  auto note = checked_label(label);
  VELMORA_TRY(note);
  const auto window = app.desktop().window(note->canonical());
  if (!window) return {};
  if (auto hidden = diagnostics::record_window_action(app, *window, WindowAction::Hide, "hide_note_window"); !hidden) {
    return hidden;
  }
  if (!kept_for_reuse(*note)) {
    app.runtime().after(kNoteCloseDelay, [app, name = note->canonical()] {
      const auto hidden_note = app.desktop().window(name);
      if (!hidden_note) return;
      // A note shown again since its hiding stays.
      if (const auto visible = hidden_note->is_visible(); visible && *visible) return;
      (void)diagnostics::record_window_action(app, *hidden_note, WindowAction::Close, "hide_note_window");
    });
  }
  return {};
}

}  // namespace velmora::windows
