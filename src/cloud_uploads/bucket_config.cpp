#include "cloud_uploads/bucket_config.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "cloud/s3_signing.hpp"
#include "cloud_uploads/bucket_url.hpp"
#include "cloud_uploads/upload_settings.hpp"
#include "core/bytes.hpp"
#include "core/json/messages.hpp"
#include "core/json/parse.hpp"
#include "core/percent.hpp"
#include "core/text.hpp"
#include "net/http_status_text.hpp"
#include "platform/process_info.hpp"
#include "platform/process_tree.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/app_options.hpp"
#include "storage/file_io.hpp"
#include "storage/file_names.hpp"
#include "storage/local_paths.hpp"
#include "storage/secret_files.hpp"

namespace velmora::cloud_uploads {
namespace {

enum class R2Field { account_id, access_key_id, secret_access_key, bucket, public_url, prefix, endpoint };

struct R2Key {
  std::string_view key;
  R2Field field;
  std::string_view canonical;  // the name messages use
};

constexpr std::array<R2Key, 11> kR2Keys{{
    {"account_id", R2Field::account_id, "account_id"},
    {"accountId", R2Field::account_id, "account_id"},
    {"access_key_id", R2Field::access_key_id, "access_key_id"},
    {"accessKeyId", R2Field::access_key_id, "access_key_id"},
    {"secret_access_key", R2Field::secret_access_key, "secret_access_key"},
    {"secretAccessKey", R2Field::secret_access_key, "secret_access_key"},
    {"bucket", R2Field::bucket, "bucket"},
    {"public_url", R2Field::public_url, "public_url"},
    {"publicUrl", R2Field::public_url, "public_url"},
    {"prefix", R2Field::prefix, "prefix"},
    {"endpoint", R2Field::endpoint, "endpoint"},
}};

std::string_view trim_slashes_end(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

std::string_view trim_slashes(std::string_view text) {
  while (text.starts_with('/')) text.remove_prefix(1);
  return trim_slashes_end(text);
}

std::optional<std::string> normalised_prefix(std::string_view raw) {
  std::string prefix(trim_slashes(core::trim_unicode(raw)));
  std::ranges::replace(prefix, '\\', '/');
  if (prefix.empty()) return std::nullopt;
  return prefix;
}

std::optional<std::string> normalised_endpoint(std::string_view raw) {
  const std::string_view endpoint = trim_slashes_end(core::trim_unicode(raw));
  if (endpoint.empty()) return std::nullopt;
  return std::string(endpoint);
}

void add_candidate(std::vector<std::filesystem::path>& candidates, std::filesystem::path path) {
  for (const auto& listed : candidates) {
    if (storage::same_path(listed, path)) return;
  }
  candidates.push_back(std::move(path));
}

std::string service_base(const R2LocalConfig& config) {
  const std::string base = config.endpoint ? *config.endpoint
                                           : "https://" + config.account_id + "." + config.account_domain;
  return std::string(trim_slashes_end(base));
}

// Where the user places the file: the data folder itself.
std::filesystem::path placed_r2_config(const shell::AppHandle& app) {
  return shell::resolve_app_data_dir(app) / std::string(kR2ConfigFileName);
}

// A place named in the text that no file was found: its path, and why what
// lies there was passed over (nothing is added where nothing lies). A place
// read `through_links` uses what a link names when that is a file.
std::string place_looked_at(const std::filesystem::path& path, bool through_links) {
  const std::string shown = storage::display_path_string(path);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return shown;
  if (S_ISLNK(info.st_mode)) {
    if (!through_links) return shown + "（是链接，不会跟随链接读取）";
    switch (storage::path_kind(path)) {
      case storage::PathKind::Directory: return shown + "（是指向文件夹的链接）";
      case storage::PathKind::Special: return shown + "（是指向特殊文件的链接）";
      default: return shown + "（是链接，指向的文件不存在或无法读取）";
    }
  }
  if (S_ISDIR(info.st_mode)) return shown + "（是文件夹，不是文件）";
  if (!S_ISREG(info.st_mode)) return shown + "（不是普通文件）";
  // A file at the data folder's own place is taken into the secrets folder
  // only at start (where that has none); one there now came during the run
  // and is never read (a child may have put it there).
  return through_links ? shown : shown + "（运行期间放到这里的文件不会使用，请放到 private 文件夹）";
}

// The data folder's own place: a file put there during a run is set aside
// into the secrets folder at once (storage/former_places_watch), so the
// place the user just used is empty; the text names where the file went
// and why it is not used.
std::string placed_place_looked_at(const shell::AppHandle& app) {
  const auto placed = placed_r2_config(app);
  std::string text = place_looked_at(placed, false);
  struct stat info {};
  if (::lstat(placed.c_str(), &info) == 0) return text;
  const auto data_folder = shell::resolve_app_data_dir(app);
  const auto aside = storage::newest_set_aside(data_folder, storage::SecretFile::bucket_settings);
  if (!aside) return text;
  return text + "（放到这里的文件已移到 " + storage::display_path_string(*aside) +
         "，不会使用：数据文件夹里出现的设置可能是子进程写入的；要使用它，请把它改名为 " +
         storage::display_path_string(storage::secret_file_path(data_folder, storage::SecretFile::bucket_settings)) +
         "）";
}

}  // namespace

std::vector<std::filesystem::path> r2_config_candidates(const shell::AppHandle& app) {
  const std::string name(kR2ConfigFileName);
  std::vector<std::filesystem::path> candidates;
  // The data folder's place for it is its secrets folder.
  add_candidate(candidates, storage::secret_file_path(shell::resolve_app_data_dir(app), storage::SecretFile::bucket_settings));
  if (const auto& resources = app.options().resource_dir; !resources.empty()) {
    add_candidate(candidates, resources / name);
    add_candidate(candidates, resources / "_up_" / name);
  }
  if (auto executable = platform::current_executable_path(); executable && executable->has_parent_path()) {
    const std::filesystem::path dir = executable->parent_path();
    add_candidate(candidates, dir / name);
    add_candidate(candidates, dir / "_up_" / name);
    if (dir.has_parent_path() && dir.parent_path() != dir) add_candidate(candidates, dir.parent_path() / name);
  }
  std::error_code error;
  if (const auto cwd = std::filesystem::current_path(error); !error) {
    add_candidate(candidates, cwd / name);
    add_candidate(candidates, cwd / shell_project_dir_name(app) / name);
  }
  return candidates;
}

core::Result<R2LocalConfig> parse_r2_local_config(std::string_view text, const std::filesystem::path& path) {
  const std::string failed = "解析 R2 配置失败：" + storage::display_path_string(path) + "：";
  auto parsed = core::parse_json(text);
  if (!parsed) return core::fail(failed + parsed.error());
  if (!parsed->is_object()) return core::fail(failed + "expected a JSON object");

  std::array<std::optional<std::string>, 7> values;
  std::array<bool, 7> seen{};
  for (const auto& [key, value] : parsed->items()) {
    const auto known = std::ranges::find(kR2Keys, std::string_view(key), &R2Key::key);
    if (known == kR2Keys.end()) continue;
    const auto index = static_cast<std::size_t>(known->field);
    if (seen[index]) return core::fail(failed + core::json_detail::duplicate_field(known->canonical));
    seen[index] = true;
    const bool optional = known->field == R2Field::prefix || known->field == R2Field::endpoint;
    if (value.is_string()) {
      values[index] = value.get<std::string>();
    } else if (!(optional && value.is_null())) {
      // The value itself stays out of the message: this may be the secret.
      return core::fail(failed + "invalid type for `" + std::string(known->canonical) + "`, expected a string");
    }
  }
  for (const auto& key : kR2Keys) {
    const auto index = static_cast<std::size_t>(key.field);
    const bool optional = key.field == R2Field::prefix || key.field == R2Field::endpoint;
    if (!optional && !seen[index]) return core::fail(failed + core::json_detail::missing_field(key.canonical));
  }
  const auto take = [&](R2Field field) { return std::string(core::trim_unicode(values[static_cast<std::size_t>(field)].value_or(""))); };
  R2LocalConfig config;
  config.account_id = take(R2Field::account_id);
  config.access_key_id = take(R2Field::access_key_id);
  config.secret_access_key = take(R2Field::secret_access_key);
  config.bucket = take(R2Field::bucket);
  config.public_url = std::string(trim_slashes_end(take(R2Field::public_url)));
  if (const auto& prefix = values[static_cast<std::size_t>(R2Field::prefix)]) config.prefix = normalised_prefix(*prefix);
  if (const auto& endpoint = values[static_cast<std::size_t>(R2Field::endpoint)]) {
    config.endpoint = normalised_endpoint(*endpoint);
  }
  if (config.account_id.empty() || config.access_key_id.empty() || config.secret_access_key.empty() ||
      config.bucket.empty() || config.public_url.empty()) {
    return core::fail("R2 配置不完整：" + storage::display_path_string(path));
  }
  // Both stand in every object path as the keys use them (slashes at the ends
  // dropped); the error names the key, never its value.
  const auto refuse_segments = [&](std::string_view name) {
    return core::fail(failed + "invalid value for `" + std::string(name) +
                      "`: a path segment is empty, \".\" or \"..\"");
  };
  if (!cloud::object_key_segments(trim_slashes(config.bucket))) return refuse_segments("bucket");
  if (config.prefix && !cloud::object_key_segments(trim_slashes(*config.prefix))) return refuse_segments("prefix");
  return config;
}

core::Result<R2LocalConfig> load_r2_local_config(const shell::AppHandle& app) {
  // The data folder's candidate is its secrets folder only: a file that
  // appears in the data folder itself during a run is never read (a child
  // may have put it there); the next start moves it in where none is.
  const auto candidates = r2_config_candidates(app);
  const auto found = std::ranges::find_if(
      candidates, [](const std::filesystem::path& path) { return storage::path_kind(path) == storage::PathKind::File; });
  if (found == candidates.end()) {
    // Every place looked at, the data folder itself first (a file placed
    // there is taken into the secrets folder at start, never read here nor
    // followed as a link).
    std::string text = "没有找到 r2.local.json。已检查：" + placed_place_looked_at(app);
    for (const auto& candidate : candidates) text += "；" + place_looked_at(candidate, true);
    return core::fail(text);
  }
  // The first candidate is the secrets folder's, which only this reader
  // reads; the others are checked as any other file.
  auto text = found == candidates.begin() ? storage::read_own_secret_utf8_file(*found)
                                          : storage::read_utf8_file(*found, app.process_tree().kept());
  if (!text) return core::fail("读取 R2 配置失败：" + storage::display_path_string(*found) + "：" + text.error());
  auto config = parse_r2_local_config(*text, *found);
  VELMORA_TRY(config);
  config->account_domain = r2_account_domain(app);
  return config;
}

core::Result<BucketUrl> r2_object_url(const R2LocalConfig& config, std::string_view key) {
  auto url = parse_bucket_url(service_base(config));
  if (!url) return core::fail("R2 URL 无效：" + url.error());
  if (!url->query.empty()) return core::fail("R2 URL 无效：the service address holds a query");
  if (url->host.empty()) return core::fail("R2 URL 缺少 host");
  // The base path as the parser wrote it, each segment decoded to its data.
  std::vector<std::string> segments;
  for (std::string_view rest = std::string_view(url->path).substr(1); !rest.empty();) {
    const auto slash = rest.find('/');
    segments.push_back(core::percent_decode(rest.substr(0, slash)));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  while (key.starts_with('/')) key.remove_prefix(1);
  auto bucket = cloud::object_key_segments(trim_slashes(config.bucket));
  auto object = cloud::object_key_segments(key);
  if (!bucket || !object) return core::fail("R2 URL 无效：a path segment of the object is empty, \".\" or \"..\"");
  segments.insert(segments.end(), bucket->begin(), bucket->end());
  segments.insert(segments.end(), object->begin(), object->end());
  url->path = cloud::s3_object_path(segments);
  return url;
}

core::Result<void> sign_r2_request(const net::HttpClient& client, const R2LocalConfig& config,
                                   std::string_view method, std::string_view key,
                                   std::span<const std::uint8_t> body, std::optional<std::string_view> content_type,
                                   std::int64_t now_unix_millis) {
  auto url = r2_object_url(config, key);
  VELMORA_TRY(url);
  const std::string payload_hash = cloud::sha256_hex(core::char_view(body));
  const std::string timestamp = cloud::sigv4_timestamp(now_unix_millis);
  const std::string host = url->host_value();

  const cloud::SigV4Signature signature = cloud::sign_sigv4(
      {method, url->path, url->query,
       {{"host", host}, {"x-amz-content-sha256", payload_hash}, {"x-amz-date", timestamp}}, payload_hash, timestamp},
      {config.access_key_id, config.secret_access_key, kR2Region, kR2Service});
  if (method != "PUT" && method != "DELETE") return core::fail("不支持的 R2 请求方法：" + std::string(method));

  net::HttpRequest request;
  request.method = std::string(method);
  request.url = url->href();
  request.headers = {{"Host", host},
                     {"x-amz-content-sha256", payload_hash},
                     {"x-amz-date", timestamp},
                     {"Authorization", signature.authorization}};
  if (content_type) request.headers.push_back({"Content-Type", std::string(*content_type)});
  if (method == "PUT") request.body = std::string(core::char_view(body));
  auto answer = client.send(std::move(request));
  if (!answer) {
    if (answer.error().response_status == 0) return core::fail("R2 请求失败：" + answer.error().message);
    return core::fail("R2 请求失败，HTTP " + net::http_status_text(answer.error().response_status) + "：");
  }
  if (answer->status >= 200 && answer->status <= 299) return {};
  return core::fail("R2 请求失败，HTTP " + net::http_status_text(answer->status) + "：" + core::utf8_lossy(answer->body));
}

}  // namespace velmora::cloud_uploads
