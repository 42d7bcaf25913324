/*
 * Works out which parts of the host's file system a sandboxed child sees in place of the shared
 * temporary folder. Strings collected by paths_given_to_child are reduced to distinct top-level
 * entries, and private_temp_mounts turns these into options that lay an empty tmpfs and then bring
 * those entries back. unix_socket_folders is separate: it lists existing folders, reusing only the
 * test for lying under the temporary folder.
 */
#include "platform/private_temp.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "platform/process_info.hpp"

extern char** environ;

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

// The top-level entry of /tmp that `path` lies in; empty when it lies
// elsewhere (or is /tmp itself, which is never bound back whole).
fs::path temporary_entry_of(std::string_view text) {
  // The trailing slash keeps a sibling such as /tmpfiles from matching.
  const std::string prefix = std::string(kHostTemporaryFolder) + "/";
  if (!text.starts_with(prefix)) {
    // "--output=/tmp/...": the value of an option.
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) return {};
    text = text.substr(equals + 1);
    if (!text.starts_with(prefix)) return {};
  }
  // Normalised before the first component is taken: /tmp/a/../b/c gives /tmp/b, while /tmp/../etc
  // begins with ".." and is refused, as is /tmp/a/.., which becomes ".".
  const fs::path relative = fs::path(std::string(text.substr(prefix.size()))).lexically_normal();
  if (relative.empty() || *relative.begin() == "." || *relative.begin() == "..") return {};
  return fs::path(kHostTemporaryFolder) / *relative.begin();
}

}  // namespace

std::vector<fs::path> temporary_entries_given(const std::vector<std::string>& given) {
  std::vector<fs::path> entries;
  for (const auto& text : given) {
    const fs::path entry = temporary_entry_of(text);
    // Several paths below one entry give it once, in the order first named, so it is mounted once.
    if (!entry.empty() && std::ranges::find(entries, entry) == entries.end()) entries.push_back(entry);
  }
  return entries;
}

std::vector<std::string> paths_given_to_child(const fs::path& program, const std::vector<std::string>& arguments,
                                              const std::vector<fs::path>& writable, const fs::path& working_directory,
                                              const fs::path& helper, const fs::path& data_folder,
                                              std::span<const std::string> environment) {
  std::vector<std::string> given{program.string(), working_directory.string(), helper.string(),
                                 data_folder.string()};
  given.insert(given.end(), arguments.begin(), arguments.end());
  for (const auto& folder : writable) given.push_back(folder.string());
  if (auto self = current_executable_path()) given.push_back(self->string());
  static constexpr std::string_view kFolders[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                                 "XDG_STATE_HOME", "TMPDIR", "TMP", "TEMP"};
  const auto take = [&given](std::string_view entry) {
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) return;
    if (std::ranges::find(kFolders, entry.substr(0, equals)) != std::end(kFolders)) {
      given.emplace_back(entry.substr(equals + 1));
    }
  };
  // An empty span is taken to mean this process's own environment, not a child without variables.
  if (!environment.empty()) {
    for (const auto& entry : environment) take(entry);
  } else {
    // environ itself can be null, for instance after clearenv, hence the first test.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) take(*entry);
  }
  return given;
}

std::vector<std::string> private_temp_mounts(const std::vector<std::string>& given, bool read_only,
                                             std::uint64_t tmpfs_size) {
  std::error_code ec;
  const fs::path folder(kHostTemporaryFolder);
  // A temporary folder that is a link, missing or no directory gives an empty list, without even
  // the tmpfs.
  if (fs::is_symlink(folder, ec) || !fs::is_directory(folder, ec)) return {};
  std::vector<std::string> mounts;
  // The size applies to the mount option that follows it, so it has to come before --tmpfs; 0
  // leaves the size unset.
  if (tmpfs_size != 0) mounts.insert(mounts.end(), {"--size", std::to_string(tmpfs_size)});
  // Options are applied in order: a tmpfs laid after the entries below would cover them.
  mounts.insert(mounts.end(), {"--tmpfs", folder.string()});
  for (const auto& entry : temporary_entries_given(given)) {
    // Looks at the entry itself without following it, so a link is recognised as one and recreated
    // with its stored target instead of being bound.
    const auto status = fs::symlink_status(entry, ec);
    if (ec || !fs::exists(status)) continue;  // made later: out of sight, as any other
    if (fs::is_symlink(status)) {
      const auto target = fs::read_symlink(entry, ec);
      if (!ec) mounts.insert(mounts.end(), {"--symlink", target.string(), entry.string()});
      continue;
    }
    // "-try": an entry removed since it was looked at is left out.
    mounts.insert(mounts.end(), {read_only ? "--ro-bind-try" : "--bind-try", entry.string(), entry.string()});
  }
  return mounts;
}

std::vector<fs::path> unix_socket_folders() {
  std::vector<fs::path> folders;
  const auto add_entries = [&folders](const fs::path& parent, std::initializer_list<std::string_view> left_out) {
    std::error_code ec;
    // A parent that cannot be opened sets the error code and gives an empty iteration, so it adds
    // no folders.
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
      const std::string name = entry.path().filename().string();
      if (std::ranges::find(left_out, name) != left_out.end()) continue;
      if (entry.is_directory(ec)) folders.push_back(entry.path());
    }
  };
  // The names compared are bare, so the leading slash is cut off: "/tmp" becomes "tmp". /run is
  // left out here because its subfolders are added one by one next, without "user".
  add_entries("/", {kHostTemporaryFolder.substr(1), "run"});
  add_entries("/run", {"user"});
  if (const char* agent = std::getenv("SSH_AUTH_SOCK")) {
    const fs::path folder = fs::path(agent).parent_path();
    std::error_code ec;
    // The first pass left the temporary folder out, so an agent socket there adds its own folder:
    // /tmp/ssh-x/agent.1 gives /tmp/ssh-x. A socket directly in /tmp adds nothing, since /tmp
    // itself yields no entry.
    if (!temporary_entry_of(folder.string()).empty() && fs::is_directory(folder, ec)) folders.push_back(folder);
  }
  return folders;
}

}  // namespace velmora::platform
