#include "platform/session_hiding.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>


namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

// The path as the kernel reaches it (bubblewrap mounts on resolved paths);
// nothing when it does not exist.
std::optional<fs::path> existing(const fs::path& path) {
  if (path.empty() || !path.is_absolute()) return std::nullopt;
  std::error_code ec;
  auto resolved = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

class Mounts {
 public:
  explicit Mounts(std::uint64_t tmpfs_size) : tmpfs_size_(tmpfs_size) {}

  void hide_folder(const fs::path& folder) {
    std::error_code ec;
    auto found = existing(folder);
    if (!found || !fs::is_directory(*found, ec) || below_hidden(*found)) return;
    add_tmpfs(*found);
    hidden_.push_back(*found);
  }

  void hide_file(const fs::path& file) {
    std::error_code ec;
    if (auto found = existing(file); found && !fs::is_directory(*found, ec) && !below_hidden(*found)) {
      add({"--ro-bind", "/dev/null", found->string()});
    }
  }

  // The folder and each folder above it (but the root) bound onto itself
  // before anything is hidden: a mount point cannot be renamed or removed,
  // so no child moves the data folder, or a folder it lies in, away for the
  // program to make it anew where the child's mounts do not reach.
  void pin_with_parents(const fs::path& folder) {
    const auto found = existing(folder);
    if (!found) return;
    fs::path path = found->root_path();
    for (const auto& part : found->relative_path()) {
      path /= part;
      add({"--bind", path.string(), path.string()});
    }
  }

  // An empty read-only folder over the whole folder: what is renamed or made
  // inside it later stays below the mount.
  void cover(const fs::path& folder) {
    std::error_code ec;
    const auto found = existing(folder);
    if (!found || !fs::is_directory(*found, ec)) return;
    add({"--tmpfs", found->string(), "--remount-ro", found->string()});
  }

  std::vector<std::string> take() { return std::move(arguments_); }

 private:
  // Below a hidden folder a path is gone already.
  bool below_hidden(const fs::path& path) const {
    return std::ranges::any_of(hidden_, [&](const fs::path& folder) {
      const auto [end, _] = std::ranges::mismatch(folder, path);
      return end == folder.end();
    });
  }

  void add(const std::vector<std::string>& more) { arguments_.insert(arguments_.end(), more.begin(), more.end()); }

  // The child may write into the tmpfs: its size is memory the child holds.
  void add_tmpfs(const fs::path& folder) {
    if (tmpfs_size_ != 0) add({"--size", std::to_string(tmpfs_size_)});
    add({"--tmpfs", folder.string()});
  }

  std::uint64_t tmpfs_size_;
  std::vector<std::string> arguments_;
  std::vector<fs::path> hidden_;
};

// The socket path of a bus address ("unix:path=/run/user/1000/bus,guid=..."):
// abstract ones are out of reach through the network namespace or Landlock.
fs::path bus_socket(std::string_view address) {
  const auto start = address.find("path=");
  if (start == std::string_view::npos) return {};
  const auto value = address.substr(start + 5);
  return fs::path(std::string(value.substr(0, value.find_first_of(",;"))));
}

}  // namespace

std::vector<std::string> session_hiding_mounts(const ChildPrivacy& kept, bool desktop, bool data_folder,
                                               std::uint64_t tmpfs_size) {
  Mounts mounts(tmpfs_size);
  if (!desktop) {
    // The runtime folder holds the Wayland and bus sockets, the program's
    // instance socket and whatever other programs of the session serve.
    mounts.hide_folder(variable("XDG_RUNTIME_DIR"));
    mounts.hide_folder("/run/user/" + std::to_string(::getuid()));
    mounts.hide_folder("/tmp/.X11-unix");
    mounts.hide_folder("/tmp/.ICE-unix");  // the session manager's sockets
    const std::string authority = variable("XAUTHORITY");
    mounts.hide_file(authority.empty() ? fs::path(variable("HOME")) / ".Xauthority" : fs::path(authority));
    mounts.hide_file(variable("WAYLAND_DISPLAY"));
    mounts.hide_file(bus_socket(variable("DBUS_SESSION_BUS_ADDRESS")));
  }
  for (const auto& path : kept.hidden_paths) mounts.hide_file(path);
  // Shown, the data folder is the live one of the root's bind: entries made
  // after the child started are in its view.
  if (!data_folder) mounts.hide_folder(kept.data_folder);
  return mounts.take();
}

std::vector<std::string> data_folder_pins(const ChildPrivacy& kept, bool read_only) {
  make_secrets_folder(kept);
  Mounts mounts(0);
  // A read-only view changes nothing outside its writable folders.
  if (!read_only) mounts.pin_with_parents(kept.data_folder);
  return mounts.take();
}

std::vector<std::string> secrets_hiding_mounts(const ChildPrivacy& kept) {
  Mounts mounts(0);
  mounts.cover(kept.secrets_folder);
  for (const auto& folder : kept.hidden_folders) mounts.cover(folder);
  return mounts.take();
}

}  // namespace velmora::platform
