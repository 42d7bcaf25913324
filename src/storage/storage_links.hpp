#pragma once
// Links from storage to the subsystems it serves but must not depend on.
// The legacy folder commands mirror every folder list they load or save into
// the asset library; saving an item's web source downloads it through the
// network half. Each side registers its implementation at start-up in one
// managed state, StorageLinks; without it the links do nothing (see each).
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::storage {

// The asset library's folders, opened for one call.
class FolderRepository {
 public:
  virtual ~FolderRepository() = default;
  // True when the SQLite library is in use (the database exists and the JSON
  // storage mode is not forced).
  virtual bool sqlite_library_active() = 0;
  // The library's folders as JSON objects, or the error text.
  virtual core::Result<core::Json> list_folders(std::string_view library_id) = 0;
  // Replaces the library's folders with `folders` (a JSON array).
  virtual core::Result<void> replace_folders(std::string_view library_id, const core::Json& folders) = 0;
};

// What a download must deliver.
enum class DownloadKind { ImageOrVideo = 0, Image = 1, Video = 2 };

struct DownloadRequest {
  std::string url;
  std::filesystem::path target;
  std::optional<std::string> proxy;  // none: the effective proxy
  std::chrono::seconds timeout{90};
  // False lets a failed rename of the finished download fall back to copy and delete.
  bool rename_only = false;
  DownloadKind kind = DownloadKind::ImageOrVideo;
};

struct StorageLinks {
  // Opens the asset library's folder repository, or gives the error text.
  // Empty: folder lists are not mirrored, and the SQLite library counts as
  // inactive.
  std::function<core::Result<std::unique_ptr<FolderRepository>>(const shell::AppHandle&)> open_folder_repository;
  // Downloads an http(s) address into a file (the network half's
  // download_url_to_file). Empty: such downloads fail with
  // kDownloadUnavailableText.
  std::function<core::Result<void>(const shell::AppHandle&, const DownloadRequest&)> download_url_to_file;
};

inline constexpr std::string_view kDownloadUnavailableText = "media downloads are not available in this build";

}  // namespace velmora::storage
