#pragma once
// System-wide keyboard shortcuts: the accelerator text ("Alt+G", "F1",
// "Ctrl+Shift+`") and the registration of a combination with the system.
//
// Syntax: modifiers first, then exactly one main key, joined by "+". Names
// are matched without regard to ASCII case and with surrounding white space
// ignored. Modifiers: Shift; Ctrl / Control; Alt / Option; Super / Meta /
// Cmd / Command; CmdOrCtrl / CommandOrControl (and their mixed spellings),
// which is Ctrl here. Keys: A-Z, 0-9, F1-F24, the punctuation keys by their
// character or name (` Backquote, - Minus, = Equal, [ BracketLeft,
// ] BracketRight, \ Backslash, ; Semicolon, ' Quote, , Comma, . Period,
// / Slash), Space, Tab, Enter / Return, Escape / Esc, Backspace, Delete / Del,
// Insert, Home, End, PageUp, PageDown, Up / ArrowUp (and the other arrows),
// CapsLock, NumLock, ScrollLock, PrintScreen, Pause, Numpad0-9 and
// NumpadAdd / NumpadSubtract / NumpadMultiply / NumpadDivide /
// NumpadDecimal / NumpadEnter / NumpadEqual.
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velmora::platform {

enum ShortcutModifier : std::uint8_t {
  kModifierShift = 1,
  kModifierControl = 2,
  kModifierAlt = 4,
  kModifierSuper = 8,
};

// One combination: a set of modifiers and the main key by its canonical
// name ("KeyG", "Digit1", "F1", "Backquote", "Space", ...). Two texts name
// the same combination exactly when they parse to equal accelerators.
struct Accelerator {
  std::uint8_t modifiers = 0;
  std::string key;

  // "Alt+KeyG": the modifiers in the order Shift, Control, Alt, Super.
  std::string text() const;
  auto operator<=>(const Accelerator&) const = default;
};

// The error texts name what is wrong: "the shortcut is empty", "the
// shortcut has no main key", "a key is missing around \"+\"", "unknown key
// \"X\"", "more than one main key: \"A\" and \"B\"", "the modifier \"Alt\"
// comes after the main key".
core::Result<Accelerator> parse_accelerator(std::string_view text);

// The X keysym name of the main key `key` (a canonical name): "g" for KeyG,
// "1" for Digit1, "grave" for Backquote, "KP_Add" for NumpadAdd.
std::string accelerator_keysym(std::string_view key);

// The system's register of global shortcuts, as far as this application uses it.
class GlobalShortcutRegistrar {
 public:
  virtual ~GlobalShortcutRegistrar() = default;
  // Whether this application holds `accelerator` now.
  virtual bool is_registered(const Accelerator& accelerator) = 0;
  // Fails when the system refuses (another program holds it).
  virtual core::Result<void> register_shortcut(const Accelerator& accelerator) = 0;
  virtual core::Result<void> unregister_shortcut(const Accelerator& accelerator) = 0;
  // False where nothing on this desktop registers global shortcuts: every
  // registration then fails with kShortcutsNotRegisteredText.
  virtual bool reaches_system() { return true; }
};

inline constexpr std::string_view kShortcutsNotRegisteredText =
    "the shortcut is recorded, not registered: this desktop offers neither key grabs nor the GlobalShortcuts portal";

// The registrar where the desktop has no global-shortcut service: it holds
// nothing and every registration fails with kShortcutsNotRegisteredText.
class NoShortcutService final : public GlobalShortcutRegistrar {
 public:
  bool is_registered(const Accelerator&) override { return false; }
  core::Result<void> register_shortcut(const Accelerator&) override {
    return core::fail(std::string(kShortcutsNotRegisteredText));
  }
  core::Result<void> unregister_shortcut(const Accelerator& accelerator) override {
    return core::fail(accelerator.text() + " is not registered");
  }
  bool reaches_system() override { return false; }
};

// Keeps the registrations in memory and writes down every request, in order
// ("register Alt+KeyG", "unregister Alt+KeyG"). Registering a held
// combination, or releasing one that is not held, fails as the system would.
// The tests' stand-in for a desktop that registers everything. Thread-safe.
class RecordingShortcutRegistrar final : public GlobalShortcutRegistrar {
 public:
  bool is_registered(const Accelerator& accelerator) override;
  core::Result<void> register_shortcut(const Accelerator& accelerator) override;
  core::Result<void> unregister_shortcut(const Accelerator& accelerator) override;

  std::vector<std::string> requests() const;

 private:
  mutable std::mutex mutex_;
  std::set<Accelerator> registered_;
  std::vector<std::string> requests_;
};

}  // namespace velmora::platform
