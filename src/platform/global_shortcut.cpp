/*
 * Turns a typed shortcut such as "ctrl+shift+a" into modifier flags plus one canonical key name,
 * and turns that name into an X keysym name. parse_accelerator splits the text at each plus sign
 * and asks modifier_named first, then key_named, about each token. Accelerator::text writes the
 * result back in a fixed modifier order, which the recording registrar uses for its log and its
 * error texts. That registrar keeps its set and log in memory under one mutex.
 */
#include "platform/global_shortcut.hpp"

#include <array>
#include <optional>
#include <utility>

#include "core/text.hpp"

namespace velmora::platform {
namespace {

// One accepted spelling of a main key. Several spellings may share a canonical name, as "esc" and
// "escape" do. Spellings have to be lower case, since they are compared with a lowered token.
struct Name {
  std::string_view spelling;  // lower case
  std::string_view canonical;
};

struct ModifierName {
  std::string_view spelling;  // lower case
  std::uint8_t modifier;
};

// The combined "cmdorctrl" forms mean Control here, while plain "cmd" and "command" mean Super.
constexpr ModifierName kModifierNames[] = {
    {"shift", kModifierShift},
    {"ctrl", kModifierControl},
    {"control", kModifierControl},
    {"cmdorctrl", kModifierControl},
    {"cmdorcontrol", kModifierControl},
    {"commandorctrl", kModifierControl},
    {"commandorcontrol", kModifierControl},
    {"alt", kModifierAlt},
    {"option", kModifierAlt},
    {"super", kModifierSuper},
    {"meta", kModifierSuper},
    {"cmd", kModifierSuper},
    {"command", kModifierSuper},
};

// Letters, digits, F keys and numpad digits are absent because key_named builds their names by
// rule. A spelling containing a plus sign could not match, as the parser splits there; hence
// "numpadadd" is a word.
constexpr std::array kKeyNames = {
    Name{"`", "Backquote"},        Name{"backquote", "Backquote"},     Name{"-", "Minus"},
    Name{"minus", "Minus"},        Name{"=", "Equal"},                 Name{"equal", "Equal"},
    Name{"[", "BracketLeft"},      Name{"bracketleft", "BracketLeft"}, Name{"]", "BracketRight"},
    Name{"bracketright", "BracketRight"}, Name{"\\", "Backslash"},     Name{"backslash", "Backslash"},
    Name{";", "Semicolon"},        Name{"semicolon", "Semicolon"},     Name{"'", "Quote"},
    Name{"quote", "Quote"},        Name{",", "Comma"},                 Name{"comma", "Comma"},
    Name{".", "Period"},           Name{"period", "Period"},           Name{"/", "Slash"},
    Name{"slash", "Slash"},        Name{"space", "Space"},             Name{"tab", "Tab"},
    Name{"enter", "Enter"},        Name{"return", "Enter"},            Name{"escape", "Escape"},
    Name{"esc", "Escape"},         Name{"backspace", "Backspace"},     Name{"delete", "Delete"},
    Name{"del", "Delete"},         Name{"insert", "Insert"},           Name{"home", "Home"},
    Name{"end", "End"},            Name{"pageup", "PageUp"},           Name{"pagedown", "PageDown"},
    Name{"up", "ArrowUp"},         Name{"arrowup", "ArrowUp"},         Name{"down", "ArrowDown"},
    Name{"arrowdown", "ArrowDown"}, Name{"left", "ArrowLeft"},         Name{"arrowleft", "ArrowLeft"},
    Name{"right", "ArrowRight"},   Name{"arrowright", "ArrowRight"},   Name{"capslock", "CapsLock"},
    Name{"numlock", "NumLock"},    Name{"scrolllock", "ScrollLock"},   Name{"printscreen", "PrintScreen"},
    Name{"pause", "Pause"},        Name{"numpadadd", "NumpadAdd"},     Name{"numpadsubtract", "NumpadSubtract"},
    Name{"numpadmultiply", "NumpadMultiply"}, Name{"numpaddivide", "NumpadDivide"},
    Name{"numpaddecimal", "NumpadDecimal"},   Name{"numpadenter", "NumpadEnter"},
    Name{"numpadequal", "NumpadEqual"},
};

std::optional<std::uint8_t> modifier_named(std::string_view lower) {
  for (const ModifierName& name : kModifierNames) {
    if (name.spelling == lower) return name.modifier;
  }
  return std::nullopt;
}

// The canonical name of a main key written as `token` (`lower` is its lower case).
std::optional<std::string> key_named(std::string_view token, std::string_view lower) {
  // Single letters and digits are settled first: "a" and "A" both give "KeyA", and "7" gives
  // "Digit7". Other single characters, such as ";", go on to the table.
  if (token.size() == 1) {
    const char c = token.front();
    if (c >= 'a' && c <= 'z') return "Key" + std::string(1, core::ascii_upper(c));
    if (c >= 'A' && c <= 'Z') return "Key" + std::string(1, c);
    if (c >= '0' && c <= '9') return "Digit" + std::string(1, c);
  }
  for (const Name& name : kKeyNames) {
    if (name.spelling == lower) return std::string(name.canonical);
  }
  // Reads a one- or two-digit number after `prefix`. The length limit keeps `value` at 99 or
  // below, so it cannot overflow.
  const auto numbered = [&](std::string_view prefix, int first, int last) -> std::optional<int> {
    if (!lower.starts_with(prefix) || lower.size() == prefix.size() || lower.size() > prefix.size() + 2) {
      return std::nullopt;
    }
    int value = 0;
    for (const char c : lower.substr(prefix.size())) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    // Leading zeros are refused, so each key has one spelling: "f5" passes, while "f05", "f0" and
    // "f25" do not.
    if (lower[prefix.size()] == '0' || value < first || value > last) return std::nullopt;
    return value;
  };
  if (auto f = numbered("f", 1, 24)) return "F" + std::to_string(*f);
  // Exactly one digit may follow, so "numpad5" gives "Numpad5" and "numpad12" is unknown.
  if (lower.size() == 7 && lower.starts_with("numpad") && lower[6] >= '0' && lower[6] <= '9') {
    return "Numpad" + std::string(1, lower[6]);
  }
  return std::nullopt;
}

}  // namespace

// The order comes from this list, not from what was typed: "ctrl+shift+a" parses to flags and
// "KeyA", and prints as "Shift+Control+KeyA".
std::string Accelerator::text() const {
  std::string out;
  for (const auto& [flag, name] : {std::pair<std::uint8_t, std::string_view>{kModifierShift, "Shift"},
                                   {kModifierControl, "Control"},
                                   {kModifierAlt, "Alt"},
                                   {kModifierSuper, "Super"}}) {
    if (modifiers & flag) {
      out += name;
      out += '+';
    }
  }
  return out + key;
}

// The tokens are views into `text`, which has to stay alive during the call; the returned
// accelerator owns its key string.
core::Result<Accelerator> parse_accelerator(std::string_view text) {
  const std::string_view whole = core::trim_unicode(text);
  if (whole.empty()) return core::fail("the shortcut is empty");
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = whole.find('+', start);
    // When no plus sign is left, `plus` is npos and substr takes the rest. Trimming each part
    // allows "ctrl + a".
    tokens.push_back(core::trim_unicode(whole.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }

  Accelerator accelerator;
  std::string_view main_token;
  for (const std::string_view token : tokens) {
    // A leading, trailing or doubled plus sign leaves an empty token: "ctrl++" splits into "ctrl"
    // and two empty ones. The plus key itself therefore cannot be written as a sign.
    if (token.empty()) return core::fail("a key is missing around \"+\"");
    const std::string lower = core::ascii_lower(token);
    if (const auto modifier = modifier_named(lower)) {
      // Modifiers have to precede the main key, so "a+ctrl" fails here.
      if (!main_token.empty()) {
        return core::fail("the modifier \"" + std::string(token) + "\" comes after the main key");
      }
      // Flags are combined with OR, so a repeated modifier, as in "ctrl+control+a", changes
      // nothing.
      accelerator.modifiers |= *modifier;
      continue;
    }
    auto key = key_named(token, lower);
    if (!key) return core::fail("unknown key \"" + std::string(token) + "\"");
    // Checked after the name lookup, so "a+foo" reports the unknown key rather than a second main
    // key.
    if (!main_token.empty()) {
      return core::fail("more than one main key: \"" + std::string(main_token) + "\" and \"" + std::string(token) +
                        "\"");
    }
    // The typed spelling is kept for the error texts and marks that the main key has been seen.
    main_token = token;
    accelerator.key = std::move(*key);
  }
  // Reached with an empty key when the text holds modifiers alone, such as "ctrl+shift".
  if (accelerator.key.empty()) return core::fail("the shortcut has no main key");
  return accelerator;
}

namespace {

struct KeysymName {
  std::string_view key;
  std::string_view keysym;
};

// Our key names whose keysym name differs from the lower-cased name.
constexpr KeysymName kKeysyms[] = {
    {"Backquote", "grave"},        {"Quote", "apostrophe"},   {"Tab", "Tab"},
    {"Enter", "Return"},           {"Escape", "Escape"},      {"Backspace", "BackSpace"},
    {"Delete", "Delete"},          {"Insert", "Insert"},      {"Home", "Home"},
    {"End", "End"},                {"PageUp", "Page_Up"},     {"PageDown", "Page_Down"},
    {"ArrowUp", "Up"},             {"ArrowDown", "Down"},     {"ArrowLeft", "Left"},
    {"ArrowRight", "Right"},       {"CapsLock", "Caps_Lock"}, {"NumLock", "Num_Lock"},
    {"ScrollLock", "Scroll_Lock"}, {"PrintScreen", "Print"},  {"Pause", "Pause"},
    {"NumpadAdd", "KP_Add"},       {"NumpadSubtract", "KP_Subtract"},
    {"NumpadMultiply", "KP_Multiply"}, {"NumpadDivide", "KP_Divide"},
    {"NumpadDecimal", "KP_Decimal"},   {"NumpadEnter", "KP_Enter"},
    {"NumpadEqual", "KP_Equal"},
};

}  // namespace

// Expects a canonical name from key_named, not a typed spelling. The table goes first, since the
// rules below would turn "Enter" into "enter" instead of "Return".
std::string accelerator_keysym(std::string_view key) {
  for (const KeysymName& name : kKeysyms) {
    if (name.key == key) return std::string(name.keysym);
  }
  // "KeyA" gives "a", "Digit7" gives "7" and "Numpad5" gives "KP_5".
  if (key.starts_with("Key")) return core::ascii_lower(key.substr(3));
  if (key.starts_with("Digit")) return std::string(key.substr(5));
  if (key.starts_with("Numpad")) return "KP_" + std::string(key.substr(6));
  // F keys keep their capital: "F12" stays "F12", where the last rule would make it "f12". The
  // digit test limits this to numbered names.
  if (key.starts_with('F') && key.size() > 1 && key[1] >= '0' && key[1] <= '9') return std::string(key);
  return core::ascii_lower(key);  // Minus, Equal, BracketLeft, Space, ...
}

bool RecordingShortcutRegistrar::is_registered(const Accelerator& accelerator) {
  std::lock_guard lock(mutex_);
  return registered_.contains(accelerator);
}

// The request is logged before the outcome is known, so refused duplicates show up in requests()
// too.
core::Result<void> RecordingShortcutRegistrar::register_shortcut(const Accelerator& accelerator) {
  std::lock_guard lock(mutex_);
  requests_.push_back("register " + accelerator.text());
  if (!registered_.insert(accelerator).second) return core::fail(accelerator.text() + " is already registered");
  return {};
}

// Logged the same way even when nothing was registered; in that case the set stays as it was and
// the caller gets an error.
core::Result<void> RecordingShortcutRegistrar::unregister_shortcut(const Accelerator& accelerator) {
  std::lock_guard lock(mutex_);
  requests_.push_back("unregister " + accelerator.text());
  if (registered_.erase(accelerator) == 0) return core::fail(accelerator.text() + " is not registered");
  return {};
}

// Returns a copy made under the lock, so the caller can go through it while other threads add
// requests.
std::vector<std::string> RecordingShortcutRegistrar::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace velmora::platform
