#include "update_installer/package_apply.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/durable_files.hpp"
#include "platform/update_staging.hpp"

namespace velmora::update_installer {
namespace {

namespace fs = std::filesystem;

struct FreeReader {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct FreeWriter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

// The new folder beside the tree, held (locked) while this program works
// there; removed on every way out but the switch (after which it holds the
// old tree, removed as well). A kill leaves it unheld, for the program's
// next start or the next install to remove (platform/update_staging).
class Staging {
 public:
  static core::Result<Staging> create(const fs::path& share) {
    // What an earlier install cut short, first: nobody holds it any more.
    platform::remove_abandoned_update_staging(share, std::cerr);
    auto made = platform::make_update_staging(share);
    if (!made) return std::unexpected(made.error());
    return Staging(std::move(*made));
  }
  Staging(Staging&& other) noexcept : held_(std::exchange(other.held_, {})) {}
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    if (held_.path.empty()) return;
    std::error_code ignored;
    fs::remove_all(held_.path, ignored);
  }
  const fs::path& path() const { return held_.path; }

 private:
  explicit Staging(platform::UpdateStaging held) : held_(std::move(held)) {}
  platform::UpdateStaging held_;
};

// The member's name as its components ("." and empty ones dropped); nothing
// for an absolute name, one with "..", or an empty one.
std::optional<std::vector<std::string>> member_parts(std::string_view name) {
  if (name.starts_with('/')) return std::nullopt;
  std::vector<std::string> parts;
  while (!name.empty()) {
    const auto end = name.find('/');
    const std::string_view part = name.substr(0, end);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (end == std::string_view::npos) break;
    name.remove_prefix(end + 1);
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

// Folders bin, share, share/velmora and any below it; the plain files
// bin/velmora and any below share/velmora.
bool inside_velmora_tree(const std::vector<std::string>& parts, bool folder) {
  if (parts[0] == "bin") return parts.size() == 1 ? folder : parts.size() == 2 && parts[1] == "velmora" && !folder;
  if (parts[0] != "share") return false;
  if (parts.size() == 1) return folder;
  if (parts[1] != "velmora") return false;
  return parts.size() > 2 || folder;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : "/") + part;
  return text;
}

// Every folder on the member's way must be a real folder (or not exist yet,
// and then neither do those below it): the copy of the tree may hold links
// an earlier version left, and nothing is written through one. A link in
// the member's own place is removed, so it is replaced, not written through.
core::Result<void> check_way(const std::vector<std::string>& parts, const std::string& name) {
  fs::path path;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    path /= parts[i];
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return {};
    if (i + 1 == parts.size()) {
      if (S_ISLNK(info.st_mode) && ::unlink(path.c_str()) != 0) {
        return core::fail("cannot replace the link " + name + ": " + std::error_code(errno, std::generic_category()).message());
      }
      return {};
    }
    if (!S_ISDIR(info.st_mode)) return core::fail("package member would be written through a link: " + name);
  }
  return {};
}

core::Result<void> copy_data(archive* reader, archive* writer, const std::string& name) {
  while (true) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int read = archive_read_data_block(reader, &block, &size, &offset);
    if (read == ARCHIVE_EOF) return {};
    if (read != ARCHIVE_OK) return core::fail("cannot read " + name + " from the package: " + archive_text(reader));
    if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
      return core::fail("cannot unpack " + name + ": " + archive_text(writer));
    }
  }
}

// Unpacks the package into the working directory (the new folder).
core::Result<void> unpack(const fs::path& package) {
  std::unique_ptr<archive, FreeReader> reader(archive_read_new());
  std::unique_ptr<archive, FreeWriter> writer(archive_write_disk_new());
  if (!reader || !writer) return core::fail("out of memory");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_filename(reader.get(), package.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return core::fail("not a gzip tarball: " + archive_text(reader.get()));
  }
  // No owner, permission bits beyond the mode set below, times, ACLs,
  // extended attributes or file flags are restored.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS |
                                                   ARCHIVE_EXTRACT_SAFE_WRITES);
  std::size_t members = 0;
  std::uint64_t unpacked = 0;
  while (true) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next != ARCHIVE_OK) return core::fail("the package is not a readable tarball: " + archive_text(reader.get()));
    if (++members > kMaxPackageMembers) return core::fail("the package has more than " + std::to_string(kMaxPackageMembers) + " members");
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    const auto parts = member_parts(name);
    if (!parts) return core::fail("unsafe package member: " + name);
    const auto type = archive_entry_filetype(entry);
    const bool folder = type == AE_IFDIR;
    if (archive_entry_hardlink(entry) || (type != AE_IFREG && !folder)) {
      return core::fail("package member is a link, device, FIFO or socket: " + name);
    }
    if (!inside_velmora_tree(*parts, folder)) return core::fail("package member outside velmora's tree: " + name);
    if (!folder) {
      unpacked += static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
      if (unpacked > kMaxUnpackedBytes) return core::fail("the package unpacks to more than " + std::to_string(kMaxUnpackedBytes) + " bytes");
    }
    if (auto way = check_way(*parts, name); !way) return way;

    const std::string relative = joined(*parts);
    archive_entry_set_pathname(entry, relative.c_str());
    archive_entry_set_perm(entry, (folder || (archive_entry_perm(entry) & S_IXUSR) != 0) ? 0755 : 0644);
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      return core::fail("cannot unpack " + name + ": " + archive_text(writer.get()));
    }
    if (!folder) {
      if (auto copied = copy_data(reader.get(), writer.get(), name); !copied) return copied;
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      return core::fail("cannot unpack " + name + ": " + archive_text(writer.get()));
    }
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return core::fail("cannot finish unpacking: " + archive_text(writer.get()));
  return {};
}

}  // namespace

core::Result<void> apply_update_package(const fs::path& package, const fs::path& prefix) {
  const fs::path live_tree = prefix / "share" / "velmora";
  const fs::path live_program = prefix / "bin" / "velmora";
  const fs::path source = fs::absolute(package);
  auto staging = Staging::create(prefix / "share");
  if (!staging) return std::unexpected(staging.error());
  const fs::path new_tree = staging->path() / "share" / "velmora";
  const fs::path new_program = staging->path() / "bin" / "velmora";

  std::error_code error;
  fs::create_directories(new_tree.parent_path(), error);
  // Links are copied as links; a device, FIFO or socket in the tree fails the copy.
  if (!error) fs::copy(live_tree, new_tree, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) return core::fail("cannot copy the installed tree: " + error.message());
  if (::chdir(staging->path().c_str()) != 0) {
    return core::fail("cannot enter " + staging->path().string() + ": " + std::error_code(errno, std::generic_category()).message());
  }
  if (auto unpacked = unpack(source); !unpacked) return unpacked;

  if (auto swapped = platform::rename_exchange(new_tree, live_tree)) {
    return core::fail("cannot put the new tree in place: " + swapped.message());
  }
  if (fs::is_regular_file(fs::symlink_status(new_program, error))) {
    if (auto replaced = platform::rename_replacing(new_program, live_program)) {
      // The old tree back under its name: the installation stays as it was.
      (void)platform::rename_exchange(new_tree, live_tree);
      return core::fail("cannot put the new program in place: " + replaced.message());
    }
  }
  return {};
}

}  // namespace velmora::update_installer
