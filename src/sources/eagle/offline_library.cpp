#include "sources/eagle/offline_library.hpp"

#include <atomic>
#include <map>

#include "core/json/parse.hpp"
#include "core/poisoned_mutex.hpp"
#include "core/text.hpp"
#include "platform/os_error.hpp"
#include "storage/file_io.hpp"

namespace velmora::sources::eagle {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kInfoSuffix = ".info";
constexpr std::string_view kUnreadableMetadata = "无法读取 Eagle 素材 metadata.json";
constexpr std::string_view kMissingAsset = "Eagle 原始素材文件缺失";
constexpr std::string_view kInvalidMetadata = "Eagle 素材 metadata.json 格式无效";

struct OfflineSession {
  fs::directory_iterator listing;  // stands after the last entry consumed
  std::uint64_t scanned = 0;
  std::uint64_t total = 0;
};

using SessionMap = std::map<std::string, OfflineSession, std::less<>>;

// One table for the whole process; a page holds its lock for the whole page.
core::Poisonable<SessionMap>& session_table() {
  static core::Poisonable<SessionMap> table;
  return table;
}

std::atomic<std::uint64_t> next_session_number{1};

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_plain_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::optional<std::string> utf8_name(const fs::path& path) {
  std::string name = path.filename().string();
  if (!core::is_valid_utf8(name)) return std::nullopt;
  return name;
}

bool is_item_folder(const fs::path& path) {
  if (!is_folder(path)) return false;
  const auto name = utf8_name(path);
  return name && core::ascii_lower(*name).ends_with(kInfoSuffix);
}

std::optional<core::Json> read_json_file(const fs::path& path, const platform::KeptFromChildren& kept) {
  auto bytes = storage::read_file_bytes(path, kept);
  if (!bytes) return std::nullopt;
  auto value = core::parse_json(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::string display_path(const fs::path& path) { return core::utf8_lossy(path.string()); }

// A name that stays inside its folder.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

const std::string* non_empty_string(const core::Json& object, std::string_view key) {
  const core::Json* value = core::json_find(object, key);
  if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) return nullptr;
  return &value->get_ref<const std::string&>();
}

// The first regular file of the folder, in listing order, that `wanted` accepts.
template <class Wanted>
std::optional<fs::path> first_file(const fs::path& folder, Wanted wanted) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return std::nullopt;
  for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(ec)) {
    if (ec) return std::nullopt;
    if (!is_plain_file(it->path())) continue;
    const auto name = utf8_name(it->path());
    if (wanted(name ? core::ascii_lower(*name) : std::string(), name.has_value())) return it->path();
  }
  return std::nullopt;
}

std::optional<fs::path> asset_file(const fs::path& folder, const core::Json& metadata) {
  if (metadata.is_object()) {
    const std::string* name = non_empty_string(metadata, "name");
    const std::string* ext = non_empty_string(metadata, "ext");
    if (name && ext) {
      const std::string_view extension = std::string_view(*ext).substr(std::min(ext->find_first_not_of('.'), ext->size()));
      const std::string file_name = *name + "." + std::string(extension);
      if (is_plain_name(file_name) && is_plain_file(folder / file_name)) return folder / file_name;
    }
  }
  return first_file(folder, [](const std::string& lower, bool) {
    return lower != "metadata.json" && lower.find("thumbnail") == std::string::npos &&
           lower.find("preview") == std::string::npos;
  });
}

std::optional<fs::path> thumbnail_file(const fs::path& folder) {
  return first_file(folder, [](const std::string& lower, bool valid) {
    return valid && !lower.empty() &&
           (lower.find("thumbnail") != std::string::npos || lower.find("preview") != std::string::npos);
  });
}

std::string item_id(const fs::path& folder) {
  auto name = utf8_name(folder);
  if (!name) return {};
  while (name->ends_with(kInfoSuffix)) name->resize(name->size() - kInfoSuffix.size());
  return *name;
}

core::Json failure(const fs::path& path, std::string_view reason) {
  return core::Json{{"filePath", display_path(path)}, {"reason", reason}};
}

std::string library_name(const core::Json& metadata, const fs::path& library) {
  if (const core::Json* name = core::json_find(metadata, "name");
      name && name->is_string() && !core::trim_unicode(name->get_ref<const std::string&>()).empty()) {
    return name->get<std::string>();
  }
  const std::string stem = library.stem().string();
  return core::is_valid_utf8(stem) ? stem : "Eagle Library";
}

}  // namespace

core::Result<core::Json> start_offline_library(std::string_view path, const core::Clock& clock,
                                               const platform::KeptFromChildren& kept) {
  const std::string_view trimmed = core::trim_unicode(path);
  if (trimmed.empty()) return core::fail("无法打开 Eagle 资料库：" + platform::os_error_text(ENOENT));
  std::error_code ec;
  fs::path library = fs::absolute(fs::path(trimmed), ec);
  if (ec) return core::fail("无法打开 Eagle 资料库：" + platform::os_error_text(ec));
  library = library.lexically_normal();
  if (!library.has_filename()) library = library.parent_path();

  const std::string extension = library.extension().string();
  if (!core::is_valid_utf8(extension) || !core::equals_ignore_ascii_case(extension, ".library") || !is_folder(library)) {
    return core::fail("请选择以 .library 结尾的 Eagle 资料库目录");
  }
  const fs::path images = library / "images";
  if (!is_folder(images)) return core::fail("所选 .library 中没有 images 目录");

  const core::Json metadata = read_json_file(library / "metadata.json", kept).value_or(core::Json::object());
  const core::Json* folders = metadata.is_object() ? core::json_find(metadata, "folders") : nullptr;

  std::uint64_t total = 0;
  {
    fs::directory_iterator counting(images, ec);
    if (ec) return core::fail("读取 Eagle images 目录失败：" + platform::os_error_text(ec));
    for (auto it = fs::begin(counting); it != fs::end(counting); it.increment(ec)) {
      if (ec) break;
      if (is_item_folder(it->path())) ++total;
    }
  }
  fs::directory_iterator listing(images, ec);
  if (ec) return core::fail("读取 Eagle images 目录失败：" + platform::os_error_text(ec));

  const std::string session_id = "eagle-offline-" + std::to_string(std::max<std::int64_t>(clock.now_unix_millis(), 0)) +
                                 "-" + std::to_string(next_session_number.fetch_add(1));
  {
    auto table = session_table().lock();
    if (!table) return core::fail(std::string(kSessionsUnusableText));
    (*table)->insert_or_assign(session_id, OfflineSession{std::move(listing), 0, total});
  }
  return core::Json{{"sessionId", session_id},
                    {"library", {{"name", library_name(metadata, library)}, {"path", display_path(library)}}},
                    {"folders", folders ? *folders : core::Json::array()},
                    {"total", total}};
}

core::Result<core::Json> read_offline_page(std::string_view session_id, std::optional<std::uint64_t> limit,
                                           const platform::KeptFromChildren& kept) {
  const std::uint64_t page = std::clamp<std::uint64_t>(limit.value_or(kDefaultOfflinePage), 1, kLargestOfflinePage);
  auto table = session_table().lock();
  if (!table) return core::fail(std::string(kSessionsUnusableText));
  const auto found = (*table)->find(core::trim_unicode(session_id));
  if (found == (*table)->end()) return core::fail(std::string(kSessionEndedText));
  OfflineSession& session = found->second;

  core::Json items = core::Json::array();
  core::Json failures = core::Json::array();
  bool done = false;
  std::error_code ec;
  while (items.size() + failures.size() < page) {
    if (session.listing == fs::directory_iterator()) {
      done = true;
      break;
    }
    const fs::path folder = session.listing->path();
    session.listing.increment(ec);
    if (ec) session.listing = fs::directory_iterator();  // an unreadable rest ends the listing
    if (!is_item_folder(folder)) continue;
    ++session.scanned;
    const auto metadata = read_json_file(folder / "metadata.json", kept);
    if (!metadata) {
      failures.push_back(failure(folder, kUnreadableMetadata));
      continue;
    }
    const auto asset = asset_file(folder, *metadata);
    if (!asset) {
      failures.push_back(failure(folder, kMissingAsset));
      continue;
    }
    const auto thumbnail = thumbnail_file(folder);
    if (!metadata->is_object()) {
      failures.push_back(failure(folder, kInvalidMetadata));
      continue;
    }
    core::Json item = *metadata;
    if (!item.contains("id")) item["id"] = item_id(folder);
    item["filePath"] = display_path(*asset);
    if (thumbnail) item["thumbnailPath"] = display_path(*thumbnail);
    items.push_back(std::move(item));
  }
  return core::Json{{"items", std::move(items)},
                    {"failures", std::move(failures)},
                    {"scanned", session.scanned},
                    {"total", session.total},
                    {"done", done}};
}

core::Result<void> finish_offline_library(std::string_view session_id) {
  auto table = session_table().lock();
  if (!table) return core::fail(std::string(kSessionsUnusableText));
  if (const auto found = (*table)->find(core::trim_unicode(session_id)); found != (*table)->end()) {
    (*table)->erase(found);
  }
  return {};
}

}  // namespace velmora::sources::eagle
