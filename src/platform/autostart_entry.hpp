#pragma once
// Starting the application when the user logs in. On Windows this is a value
// of the Run key; here it is an XDG autostart entry, a ".desktop" file in
// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart) whose Exec line
// starts the program. The error texts keep the Windows forms with the
// system's error number in eight hexadecimal digits ("0x00000002").
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/known_folders.hpp"

namespace velmora::platform {

class AutostartEntry {
 public:
  virtual ~AutostartEntry() = default;
  // Makes the entry start `program` (and nothing else) at log-in. Errors:
  // "open autostart registry key failed: 0x..." (the folder cannot be made),
  // "write autostart registry value failed: 0x..." (the entry cannot be written).
  virtual core::Result<void> enable(const std::filesystem::path& program) = 0;
  // Removes the entry; one that does not exist is fine. Error:
  // "delete autostart registry value failed: 0x...".
  virtual core::Result<void> disable() = 0;
  // The program path the entry starts, as written; nothing when there is no
  // entry, it cannot be read, has no program or is switched off.
  virtual std::optional<std::string> program() const = 0;
};

// The entry `<name>.desktop` in `folder`, written atomically.
class XdgAutostartEntry final : public AutostartEntry {
 public:
  XdgAutostartEntry(std::filesystem::path folder, std::string name);

  core::Result<void> enable(const std::filesystem::path& program) override;
  core::Result<void> disable() override;
  std::optional<std::string> program() const override;

  std::filesystem::path file() const { return folder_ / (name_ + ".desktop"); }

 private:
  std::filesystem::path folder_;
  std::string name_;
};

// $XDG_CONFIG_HOME/autostart, by default ~/.config/autostart.
core::Result<std::filesystem::path> autostart_folder(const EnvLookup& env);

// `argument` as one argument of an Exec line, written as the value of a
// desktop entry key: in double quotes, with the quoting and string escapes
// the Desktop Entry Specification asks for, and "%" doubled.
std::string desktop_exec_argument(std::string_view argument);

// The first argument of an Exec value read from a desktop entry (string
// escapes still in it), with all escapes undone; nothing when it is empty.
std::optional<std::string> desktop_exec_program(std::string_view exec_value);

// "0x" and the eight upper-case hexadecimal digits of `code`.
std::string hex_error_code(unsigned code);

}  // namespace velmora::platform
