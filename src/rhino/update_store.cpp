/*
 * Loads and stores the files of an update root, checking each layer against the one above it. The
 * state names a catalog by digest, the catalog's entry names the bundle, and the bundle's files
 * are compared with the extracted folder. Reads and writes share one reader and one writer, which
 * check the parent folders first. No lock is taken here, so callers that change the state must
 * exclude each other.
 */
#include "rhino/update_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/bytes.hpp"
#include "core/hex.hpp"
#include "core/random.hpp"
#include "core/sha.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"
#include "rhino/json_fields.hpp"

namespace velmora::rhino {

std::string random_store_name(std::string_view prefix, core::Random& random) {
  std::string hex = core::format_hex_u64(random.next_u64());
  // Pads on the left: hex text of two digits gets fourteen zeros, so names keep one length.
  return std::string(prefix) + std::string(16 - std::min<std::size_t>(16, hex.size()), '0') + hex;
}

// Walks from the path up to its top with lstat, so a link is refused even when it leads to a
// folder. Missing parts pass, which lets a writer check before creating: for a/b/c with just a
// present, c and b are skipped and a must be a real folder.
core::Result<void> check_update_directory_chain(const std::filesystem::path& path) {
  for (auto entry = path; !entry.empty(); entry = entry.parent_path()) {
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0) {
      if (errno != ENOENT) return core::fail(platform::os_error_text(errno));
    } else if (!S_ISDIR(info.st_mode)) {
      return core::fail("Linked or unsafe Rhino update directory: " + entry.string());
    }
    // The root of an absolute path is its own parent, so the loop would not end without this; a
    // relative path runs out to empty instead.
    if (entry == entry.parent_path()) break;
  }
  return {};
}

core::Result<std::vector<std::uint8_t>> read_rhino_update_file(const std::filesystem::path& path, std::uint64_t limit) {
  if (!path.has_parent_path()) return core::fail(std::string("Missing file parent"));
  VELMORA_TRY(check_update_directory_chain(path.parent_path()));
  // O_NOFOLLOW guards just the last part of the path; the chain check covers the folders above.
  // fstat on the open descriptor describes the very file that is read, even if the name changes
  // meanwhile.
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return core::fail("Missing or unsafe Rhino update file: " + path.string());
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return core::fail(platform::os_error_text(errno));
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
    // Tested per chunk rather than from the fstat size, so a file that grows during the read is
    // stopped too. Exactly `limit` bytes still pass.
    if (bytes.size() > limit) return core::fail(std::string("Rhino update file exceeds size limit"));
  }
  return bytes;
}

core::Result<void> write_rhino_update_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                           bool immutable, core::Random& random) {
  if (!path.has_parent_path()) return core::fail(std::string("Missing update parent"));
  const auto parent = path.parent_path();
  VELMORA_TRY(check_update_directory_chain(parent));
  if (const auto error = platform::create_private_directories(parent)) return core::fail(platform::os_error_text(error));
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return core::fail(std::string("Refusing linked Rhino update destination"));
    if (immutable) {
      auto existing = read_rhino_update_file(path, kMaxBundleBytes);
      VELMORA_TRY(existing);
      if (std::equal(existing->begin(), existing->end(), bytes.begin(), bytes.end())) return {};
      return core::fail(std::string("Cached Rhino update was modified; original files were preserved"));
    }
  }
  // Created in the destination's own folder so the rename stays within one file system. O_EXCL
  // turns a name that is already taken into an error instead of overwriting that file.
  const auto pending = parent / random_store_name(".pending-", random);
  const platform::UniqueFd fd(::open(pending.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return core::fail(platform::os_error_text(errno));
  VELMORA_TRY(platform::write_all(fd.get(), bytes));
  // Synced before the rename; otherwise a crash could leave the final name on incomplete data.
  VELMORA_TRY(platform::sync_file(fd.get()));
  if (const auto error = platform::rename_replacing(pending, path)) return core::fail(platform::os_error_text(error));
  (void)platform::sync_directory(parent);
  return {};
}

core::Result<State> read_rhino_update_state(const std::filesystem::path& root) {
  VELMORA_TRY(check_update_directory_chain(root));
  const auto file = root / "state.json";
  struct stat info {};
  // Looked up here because the reader gives one error for missing and unsuitable files alike. A
  // missing state counts as an empty State; a link or unreadable file stays an error.
  if (::lstat(file.c_str(), &info) != 0) {
    if (errno == ENOENT) return State{};
    return core::fail(platform::os_error_text(errno));
  }
  auto bytes = read_rhino_update_file(file, kMaxStateBytes);
  VELMORA_TRY(bytes);
  return parse_state(core::char_view(*bytes));
}

core::Result<void> write_rhino_update_state(const std::filesystem::path& root, const State& state, core::Random& random) {
  return write_rhino_update_file(root / "state.json", core::byte_span(write_state(state)), false, random);
}

core::Result<LoadedComponent> load_active_rhino_component(const std::filesystem::path& root,
                                                          const Reference& reference,
                                                          const RhinoUpdateChannel& channel) {
  // The reference becomes part of a file name, so anything but 64 hex digits, such as a slash, is
  // refused before the path is built.
  if (!is_lower_hex(reference.catalog, 64)) return core::fail(std::string("Invalid cached catalog reference"));
  auto envelope = read_rhino_update_file(root / "catalogs" / (reference.catalog + ".json"), kMaxEnvelopeBytes);
  VELMORA_TRY(envelope);
  if (core::to_hex_lower(core::sha256(*envelope)) != reference.catalog) {
    return core::fail(std::string("Cached catalog was modified"));
  }
  auto catalog = verify_rhino_catalog_envelope(*envelope, channel);
  VELMORA_TRY(catalog);
  const auto found = std::find_if(catalog->components.begin(), catalog->components.end(),
                                  [&](const Component& c) { return c.id == reference.id; });
  if (found == catalog->components.end()) return core::fail(std::string("Missing signed Rhino component"));
  auto bundle = read_rhino_update_file(root / "bundles" / (found->sha256 + ".json"), kMaxBundleBytes);
  VELMORA_TRY(bundle);
  auto files = verify_rhino_update_bundle(*bundle, *found);
  VELMORA_TRY(files);
  VELMORA_TRY(verify_extracted_component(root / "components" / found->sha256, *files));
  return LoadedComponent{*found, std::move(*files)};
}

core::Result<void> verify_extracted_component(const std::filesystem::path& folder,
                                              const std::map<std::string, std::vector<std::uint8_t>>& files) {
  VELMORA_TRY(check_update_directory_chain(folder));
  for (const auto& [name, expected] : files) {
    auto stored = read_rhino_update_file(folder / name, kMaxBundleBytes);
    VELMORA_TRY(stored);
    if (*stored != expected) return core::fail(std::string("Extracted Rhino update was modified; refusing to load it"));
  }
  return {};
}

core::Result<RhinoUpdateStatus> rhino_component_status(const std::filesystem::path& root,
                                                       const RhinoUpdateChannel& channel) {
  auto state = read_rhino_update_state(root);
  VELMORA_TRY(state);
  RhinoUpdateStatus status{channel.channel, {}, state->previous.has_value()};
  // A component that fails to load becomes an "unavailable" entry with its error text, so one
  // damaged component does not hide the others. The whole call fails when the state cannot be
  // read.
  for (const auto& [key, reference] : state->current) {
    auto loaded = load_active_rhino_component(root, reference, channel);
    if (!loaded) {
      status.components.push_back({key, "unavailable", 0, std::move(loaded.error())});
    } else if (loaded->component.id != key) {
      // The loader searches by the id inside the reference, so a map key naming a different
      // component shows up just here.
      status.components.push_back({key, "unavailable", 0, std::string("Rhino component identity mismatch")});
    } else {
      status.components.push_back({key, loaded->component.version, loaded->component.revision, std::nullopt});
    }
  }
  return status;
}

}  // namespace velmora::rhino
