/*
 * Gathers the loopback ports that a child running the user's tools is likely to need. The model
 * server's port comes first, then those that loopback_ports_named finds in npm and git
 * configuration files. The candidate paths are built from the child's environment and its project
 * folders, and each file is opened and judged before its start is read. A file that is missing or
 * refused yields empty text rather than an error. Nothing is cached, so each call reads the files
 * again.
 */
#include "platform/usual_services.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

#include "platform/child_network.hpp"
#include "platform/loopback_ports.hpp"
#include "platform/secret_guard.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::platform {
namespace {

std::optional<std::string_view> environment_value_of(std::span<const std::string> environment, std::string_view name) {
  for (const std::string& entry : environment) {
    // The size test keeps entry[name.size()] in range, and the '=' test stops HOME from matching
    // HOMEPAGE=x. The first match wins, and "HOME=" gives an empty view, not nullopt. The view
    // points into `environment`, which must outlive it.
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return std::string_view(entry).substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

// The start of a regular file the child's configuration names: judged on
// the descriptor opened (a planted link to a secret is refused, as for
// every reader of a path someone else picked); empty when there is none.
std::string configuration_text(const std::filesystem::path& path, const KeptFromChildren& kept) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the regular-file check
  // below then turns it away.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat seen {};
  if (!file || ::fstat(file.get(), &seen) != 0 || !S_ISREG(seen.st_mode) || is_kept_secret(kept, file.get())) return {};
  std::string text(kConfigurationReadLimit, '\0');
  std::size_t filled = 0;
  // One read may return less than asked, so this loops until the buffer is full or the file ends.
  // An error other than EINTR keeps what was read so far.
  while (filled < text.size()) {
    const ssize_t got = ::read(file.get(), text.data() + filled, text.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  text.resize(filled);
  return text;
}

bool runs_user_tools(ChildKind kind) {
  return kind == ChildKind::harness_worker || kind == ChildKind::workspace_command ||
         kind == ChildKind::capabilities_host;
}

}  // namespace

std::uint16_t ollama_port(std::optional<std::string_view> value) {
  if (!value) return kDefaultOllamaPort;
  std::uint16_t parsed = 0;
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), parsed);
  // The whole text must be a number from 1 to 65535: "8080" gives 8080, while "", "0", "70000" and
  // "80a" all give the default.
  return error == std::errc() && end == value->data() + value->size() && parsed != 0 ? parsed : kDefaultOllamaPort;
}

std::vector<std::uint16_t> usual_service_ports(ChildKind kind, std::span<const std::string> environment,
                                               std::span<const std::filesystem::path> projects,
                                               const KeptFromChildren& kept) {
  if (!runs_user_tools(kind)) return {};
  std::vector<std::uint16_t> ports{ollama_port(environment_value_of(environment, kOllamaPortVariable))};
  std::vector<std::filesystem::path> files;
  const auto home = environment_value_of(environment, "HOME");
  if (const auto npm = environment_value_of(environment, "NPM_CONFIG_USERCONFIG")) {
    files.emplace_back(*npm);
  } else if (const auto lower = environment_value_of(environment, "npm_config_userconfig")) {
    files.emplace_back(*lower);
  } else if (home) {
    files.push_back(std::filesystem::path(*home) / ".npmrc");
  }
  if (home) files.push_back(std::filesystem::path(*home) / ".gitconfig");
  if (const auto config = environment_value_of(environment, "XDG_CONFIG_HOME")) {
    files.push_back(std::filesystem::path(*config) / "git" / "config");
  } else if (home) {
    files.push_back(std::filesystem::path(*home) / ".config" / "git" / "config");
  }
  for (const auto& project : projects) {
    files.push_back(project / ".npmrc");
    files.push_back(project / ".git" / "config");
  }
  for (const auto& file : files) {
    // A relative path would resolve against this process's working directory, not the child's. An
    // empty value counts as relative too.
    if (file.is_relative()) continue;
    const auto named = loopback_ports_named(configuration_text(file, kept));
    // Duplicates are not removed here.
    ports.insert(ports.end(), named.begin(), named.end());
  }
  return ports;
}

}  // namespace velmora::platform
