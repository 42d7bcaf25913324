#pragma once
#include <functional>
// Desktop notes: small borderless windows showing the front end's note page.
// At most eight numbered notes exist at a time. A label is "note" or "note_"
// followed by a decimal number (one optional "+", leading zeros allowed, 32
// unsigned bits); the window it names is always the canonical one, so
// "note_01", "note_+1" and "note_1" are one window and no spelling gets past
// the limit of eight.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace velmora::windows {

inline constexpr std::uint32_t kHighestNoteNumber = 8;
// A hidden note numbered 3 or more is closed this long after its hiding.
inline constexpr std::chrono::milliseconds kNoteCloseDelay{160};

struct NoteLabel {
  std::optional<std::uint32_t> number;  // none for the bare "note"
  // "note" or "note_<number>" without sign or leading zeros.
  std::string canonical() const;
};

// "invalid note window label: <label>" for anything else.
core::Result<NoteLabel> parse_note_label(std::string_view label);

struct NotePlacement {
  std::optional<double> width;
  std::optional<double> height;
  std::optional<double> x;
  std::optional<double> y;
  std::optional<bool> topmost;
};

// Builds `note`, `note_1` or `note_2` ahead of use when it does not exist.
core::Result<void> prewarm_note_window(const shell::AppHandle& app, std::string_view label);
// Checks the label, then builds (when needed), sizes, places and shows the
// note after the command has returned, and hands `done` the outcome: a
// note that could not be built or shown, or one the window system did not
// size or place as asked (shown all the same), is its failure; it also goes
// to standard error.
core::Result<void> show_note_window(const shell::AppHandle& app, std::string_view label, NotePlacement placement,
                                    std::function<void(core::Result<void>)> done);
// Hides the note; one numbered 3 or more is closed kNoteCloseDelay later
// unless it was shown again meanwhile.
core::Result<void> hide_note_window(const shell::AppHandle& app, std::string_view label);

}  // namespace velmora::windows
