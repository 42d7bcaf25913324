/*
 * Turns a program path into a desktop entry on disk and reads such an entry back. Enabling escapes
 * the path, builds the entry's whole text and puts it in place through a temporary file and a
 * rename, so a reader meets the old entry or the new one, not half of one. Reading finds the Exec
 * value and undoes the same escapes in reverse order, so the writing and reading halves must
 * change together. Nothing is cached: the file is the state, and system error numbers end up in
 * the failure texts.
 */
#include "platform/autostart_entry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/random.hpp"
#include "core/text.hpp"
#include "platform/durable_files.hpp"

namespace velmora::platform {
namespace {

constexpr std::string_view kOpenFailed = "open autostart registry key failed: ";
constexpr std::string_view kWriteFailed = "write autostart registry value failed: ";
constexpr std::string_view kDeleteFailed = "delete autostart registry value failed: ";

// An ENOENT (2) after kOpenFailed reads "open autostart registry key failed: 0x00000002".
std::string failure(std::string_view prefix, int code) {
  return std::string(prefix) + hex_error_code(static_cast<unsigned>(code));
}

// The string escapes of a desktop entry value: \s \n \t \r \\.
std::string unescape_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (const char next = value[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:  // not a string escape: left for the quoting rules
        // Keeping both characters lets \" or \$ reach desktop_exec_program, which removes the
        // backslash there.
        out += '\\';
        out += next;
    }
  }
  return out;
}

std::string undo_percent_doubling(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // Skipping the second sign makes pairs collapse from the left: "%%%%" gives "%%", while a
    // single sign as in "%f" stays.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
  }
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Writes `content` to a new twin in `folder` and renames it over `target`.
// Returns the system's error number of the first failing step, 0 on success.
int replace_file(const std::filesystem::path& folder, const std::filesystem::path& target, std::string_view content) {
  UniqueFd fd;
  std::filesystem::path twin;
  for (int attempt = 0; attempt < kTempNameAttempts && !fd; ++attempt) {
    twin = folder / random_temp_name(core::os_random());
    // O_EXCL refuses a name that already exists, even a link, so nothing is overwritten; EEXIST
    // leads to another random name, any other error ends the attempt.
    fd = UniqueFd(::open(twin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd && errno != EEXIST) return errno;
  }
  if (!fd) return EEXIST;
  int code = 0;
  // The data is synced before the rename; otherwise a crash could leave the final name on an
  // incomplete file.
  if (!write_all(fd.get(), content) || ::fsync(fd.get()) != 0) code = errno;
  if (code == 0 && !fd.close()) code = errno;
  if (code == 0) {
    if (const auto renamed = rename_replacing(twin, target)) code = renamed.value();
  }
  // The target has not been replaced at this point, so removing the twin leaves the earlier entry
  // as it was.
  if (code != 0) {
    ::unlink(twin.c_str());
    return code;
  }
  (void)sync_directory(folder);
  // The new content is already in place after the rename, so a folder sync that fails does not
  // count as a failure.
  return 0;
}

}  // namespace

std::string hex_error_code(unsigned code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", code);
  return text;
}

// Works in two passes, quoting first and string escapes second. For a$b% the first gives "a\$b%%"
// with its double quotes, the second "a\\$b%%". A single backslash in a path therefore ends up as
// four.
std::string desktop_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The string escapes are applied over the quoting, so a backslash of the
  // quoting is itself escaped.
  std::string value;
  // Line breaks must become escapes, since the entry is read line by line and a raw one would cut
  // the Exec value short.
  for (const char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

std::optional<std::string> desktop_exec_program(std::string_view exec_value) {
  const std::string unescaped = unescape_value(exec_value);
  // A view into `unescaped`, which has to stay alive and unchanged while `text` is in use.
  std::string_view text = unescaped;
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;

  std::string program;
  bool closed = false;
  if (text.front() == '"') {
    for (std::size_t i = 1; i < text.size(); ++i) {
      const char c = text[i];
      // Within the quotes a backslash yields the next character literally, so an escaped quote
      // does not end the program.
      if (c == '\\' && i + 1 < text.size()) {
        program += text[++i];
      } else if (c == '"') {
        // What follows the closing quote is further arguments and is ignored.
        closed = true;
        break;
      } else {
        program += c;
      }
    }
  }
  // Replaces whatever the loop gathered: "/opt/a b with no closing quote gives "/opt/a, its
  // leading quote included.
  if (!closed) {
    // Unquoted, or an unclosed quote that stays part of the program.
    program.assign(text.begin(), std::ranges::find_if(text, is_space));
  }
  // Comes last because desktop_exec_argument doubles the signs in the innermost layer.
  program = undo_percent_doubling(program);
  if (program.empty()) return std::nullopt;
  return program;
}

core::Result<std::filesystem::path> autostart_folder(const EnvLookup& env) {
  // An unset, empty or relative value is passed over in favour of HOME, which must itself be
  // absolute or the call fails.
  if (auto config = env("XDG_CONFIG_HOME"); config && !config->empty() && config->front() == '/') {
    return std::filesystem::path(*config) / "autostart";
  }
  auto home = env("HOME");
  if (!home || home->empty() || home->front() != '/') return core::fail(std::string(kUnknownFolderText));
  return std::filesystem::path(*home) / ".config" / "autostart";
}

XdgAutostartEntry::XdgAutostartEntry(std::filesystem::path folder, std::string name)
    : folder_(std::move(folder)), name_(std::move(name)) {}

core::Result<void> XdgAutostartEntry::enable(const std::filesystem::path& program) {
  std::error_code error;
  // A folder that already exists is no error here.
  std::filesystem::create_directories(folder_, error);
  if (error) return core::fail(failure(kOpenFailed, error.value()));
  std::ostringstream content;
  content << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Name=" << name_ << "\n"
          << "Exec=" << desktop_exec_argument(program.string()) << "\n"
          << "Terminal=false\n"
          << "X-GNOME-Autostart-enabled=true\n";
  // The twin is made in the entry's own folder, which keeps the rename within one directory.
  if (const int code = replace_file(folder_, file(), content.str()); code != 0) {
    return core::fail(failure(kWriteFailed, code));
  }
  return {};
}

core::Result<void> XdgAutostartEntry::disable() {
  // ENOENT counts as success, so disabling twice works.
  if (::unlink(file().c_str()) != 0 && errno != ENOENT) return core::fail(failure(kDeleteFailed, errno));
  return {};
}

std::optional<std::string> XdgAutostartEntry::program() const {
  std::ifstream in(file());
  if (!in) return std::nullopt;
  bool in_entry_group = false;
  std::optional<std::string> exec;
  bool switched_off = false;
  for (std::string line; std::getline(in, line);) {
    const std::string_view text = core::trim_unicode(line);
    if (text.empty() || text.front() == '#') continue;
    if (text.front() == '[') {
      // Other groups can carry an Exec key of their own; leaving the entry group stops their lines
      // from being taken for the main program.
      in_entry_group = text == "[Desktop Entry]";
      continue;
    }
    // Splits at the first equals sign, so a value may contain more of them.
    const std::size_t equals = text.find('=');
    if (!in_entry_group || equals == std::string_view::npos) continue;
    const std::string_view key = core::trim_unicode(text.substr(0, equals));
    const std::string_view value = core::trim_unicode_start(text.substr(equals + 1));
    // The last Exec line of the group wins, and its escapes stay in until desktop_exec_program.
    if (key == "Exec") exec = std::string(value);
    if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) {
      // Stays set whatever later lines say, and the check after the loop makes the order of Exec
      // and the switches irrelevant.
      switched_off = true;
    }
  }
  if (!exec || switched_off) return std::nullopt;
  return desktop_exec_program(*exec);
}

}  // namespace velmora::platform
