/*
 * Finds the user's folders through the lookup it is given. The application data folders come
 * straight from a variable or a default below HOME. Desktop and Downloads take a longer way:
 * xdg_folder finds the configuration folder, quoted_value picks the entry out of user-dirs.dirs,
 * and user_folder resolves it against HOME.
 */
#include "platform/known_folders.hpp"

#include <cstdlib>
#include <fstream>

namespace velmora::platform {
namespace {

std::optional<std::filesystem::path> absolute_variable(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  // An empty or relative value counts as unset, so callers go on to their default.
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

core::Result<std::filesystem::path> home(const EnvLookup& env) {
  if (auto dir = absolute_variable(env, "HOME")) return *dir;
  return core::fail(std::string(kUnknownFolderText));
}

core::Result<std::filesystem::path> xdg_folder(const EnvLookup& env, std::string_view variable,
                                               std::string_view fallback_below_home) {
  if (auto dir = absolute_variable(env, variable)) return *dir;
  // HOME is asked for only here, so a usable variable is enough even without it.
  auto base = home(env);
  if (!base) return base;
  return *base / fallback_below_home;
}

// The value of `KEY="..."` in a user-dirs.dirs line, with its shell escapes
// undone; nothing for other lines.
std::optional<std::string> quoted_value(std::string_view line, std::string_view key) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  // The =" right after the key keeps a longer name that merely starts with it from matching, and
  // skips comment lines too.
  if (!line.starts_with(key) || line.substr(key.size()).substr(0, 2) != "=\"") return std::nullopt;
  line.remove_prefix(key.size() + 2);
  std::string value;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') return value;
    // An escaped character is taken literally, so \" does not close the value: "a\"b" gives a"b.
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value += line[i];
  }
  return std::nullopt;  // no closing quote
}

// The folder `key` of user-dirs.dirs ("$HOME/..." or an absolute path; the
// last entry counts); ~/`fallback` without the file or the entry.
core::Result<std::filesystem::path> user_folder(const EnvLookup& env, std::string_view key,
                                                std::string_view fallback) {
  // Needed even when the entry turns out absolute: without HOME the call fails before the file is
  // read. With it, xdg_folder below cannot fail, so config is used unchecked.
  auto base = home(env);
  if (!base) return base;
  auto config = xdg_folder(env, "XDG_CONFIG_HOME", ".config");
  std::optional<std::string> configured;
  if (std::ifstream in(*config / "user-dirs.dirs"); in) {
    for (std::string line; std::getline(in, line);) {
      if (auto value = quoted_value(line, key)) configured = std::move(value);
    }
  }
  if (configured) {
    constexpr std::string_view home_prefix = "$HOME";
    if (std::string_view(*configured).starts_with(home_prefix)) {
      // Appending a path with a leading slash would replace the base, so "$HOME/Desk" is cut to
      // "Desk" first. "$HOME/" leaves nothing and means the home folder itself.
      std::string rest = configured->substr(home_prefix.size());
      while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      return rest.empty() ? *base : *base / rest;
    }
    // A relative entry is passed over and the fallback applies.
    if (configured->starts_with('/')) return std::filesystem::path(*configured);
  }
  return *base / fallback;
}

}  // namespace

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // The view need not end in a null character, which getenv requires, hence the string.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

core::Result<std::filesystem::path> roaming_app_data_folder(const EnvLookup& env) {
  return xdg_folder(env, "XDG_DATA_HOME", ".local/share");
}

core::Result<std::filesystem::path> local_app_data_folder(const EnvLookup& env) {
  return xdg_folder(env, "XDG_STATE_HOME", ".local/state");
}

core::Result<std::filesystem::path> desktop_folder(const EnvLookup& env) {
  return user_folder(env, "XDG_DESKTOP_DIR", "Desktop");
}

core::Result<std::filesystem::path> download_folder(const EnvLookup& env) {
  return user_folder(env, "XDG_DOWNLOAD_DIR", "Downloads");
}

std::filesystem::path absolute_from_start(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  // When the working folder cannot be determined, the path stays as given, possibly relative.
  if (ec) absolute = path;
  // Works on the text alone, without resolving links: "../data" started in /srv/app becomes
  // /srv/data.
  return absolute.lexically_normal();
}

}  // namespace velmora::platform
