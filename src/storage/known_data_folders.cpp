/*
 * Keeps a list of data folders, one absolute path per line, in a file inside the secrets folder of
 * the local data root. known_data_folders only reads it; remember_data_folder reads it under a
 * lock, appends a new path and writes the whole list back.
 */
#include "storage/known_data_folders.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "core/bytes.hpp"
#include "platform/unique_fd.hpp"
#include "storage/atomic_write.hpp"
#include "storage/file_io.hpp"
#include "storage/secret_files.hpp"

namespace velmora::storage {

namespace fs = std::filesystem;

fs::path known_data_folders_folder(const fs::path& local_data_root) { return secrets_folder(local_data_root); }

namespace {

std::vector<fs::path> read_list(const fs::path& list) {
  std::vector<fs::path> known;
  if (auto text = read_own_secret_bytes(list)) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // Drops blank and relative lines and repeats, keeping the first position: "/a", "/b", "/a"
      // gives "/a", "/b". If the file yields no text, the list is empty.
      if (line.starts_with('/') && std::ranges::find(known, fs::path(line)) == known.end()) known.emplace_back(line);
    }
  }
  return known;
}

}  // namespace

std::vector<fs::path> known_data_folders(const fs::path& local_data_root) {
  return read_list(known_data_folders_folder(local_data_root) / std::string(kKnownDataFoldersName));
}

std::vector<fs::path> remember_data_folder(const fs::path& local_data_root, const fs::path& data_folder,
                                           core::Random& random) {
  const fs::path folder = known_data_folders_folder(local_data_root);
  std::error_code ignored;
  fs::create_directories(local_data_root, ignored);
  (void)::mkdir(folder.c_str(), 0700);
  // Held while the list is read and written: another run's addition waits.
  const platform::UniqueFd held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // The lock is on the folder itself, so no lock file is needed. It lasts until `held` closes on
  // return, which covers both the read and the write.
  if (held) (void)::flock(held.get(), LOCK_EX);
  const fs::path list = folder / std::string(kKnownDataFoldersName);
  std::vector<fs::path> known = read_list(list);
  // A name with a line break in it cannot stand in the list.
  if (data_folder.empty() || !data_folder.is_absolute() || data_folder.string().find('\n') != std::string::npos ||
      std::ranges::find(known, data_folder) != known.end()) {
    // Nothing is written here. For an empty or relative path, or one with a line break, the
    // returned list lacks `data_folder`.
    return known;
  }
  known.push_back(data_folder);
  std::string text;
  for (const auto& path : known) text += path.string() + "\n";
  (void)replace_own_secret_durably(list, core::byte_span(text), "", random);
  // Includes the new folder even when the write failed, since its result is discarded.
  return known;
}

}  // namespace velmora::storage
