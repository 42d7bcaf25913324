#pragma once
// The user's own S3-compatible bucket: its configuration file
// "r2.local.json" (looked for in eight places, the data folder's secrets
// folder first, read whole at every publishing call) and one signed PUT or DELETE of one object.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_uploads/bucket_url.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"
#include "shell/app_handle.hpp"
#include "storage/secret_files.hpp"

namespace velmora::cloud_uploads {

inline constexpr std::string_view kR2ConfigFileName = storage::secret_file_name(storage::SecretFile::bucket_settings);
inline constexpr std::string_view kR2Region = "auto";
inline constexpr std::string_view kR2Service = "s3";

struct R2LocalConfig {
  std::string account_id;
  std::string access_key_id;
  std::string secret_access_key;
  std::string bucket;
  std::string public_url;
  std::optional<std::string> prefix;
  std::optional<std::string> endpoint;
  // The service base when `endpoint` is absent: "https://<account_id>.<domain>".
  std::string account_domain;
};

// The places "r2.local.json" is looked for, in order, each once.
std::vector<std::filesystem::path> r2_config_candidates(const shell::AppHandle& app);

// The configuration text read and normalised; `path` names the file in errors.
// Error descriptions name keys and positions, never a value (the secret key
// stays out of every message). `bucket` and `prefix` become parts of object
// paths: a segment of theirs that is empty, "." or ".." is refused.
core::Result<R2LocalConfig> parse_r2_local_config(std::string_view text, const std::filesystem::path& path);

core::Result<R2LocalConfig> load_r2_local_config(const shell::AppHandle& app);

// The object's address: the service base, then the bucket (slashes trimmed)
// and the key (leading slashes dropped), every segment written as data with
// s3_object_path, so '?', '#', '%' or '/'-tricks in a name never change which
// object is addressed. The base's own path is written the same way. Fails
// with "R2 URL 无效：..." (the base does not parse, holds a query, or a key
// segment is empty, "." or "..") or "R2 URL 缺少 host".
core::Result<BucketUrl> r2_object_url(const R2LocalConfig& config, std::string_view key);

// One signed request of `method` ("PUT" or "DELETE") for object `key`;
// nothing on a 2xx answer, else the failure text. The clock gives the
// request's time stamp.
core::Result<void> sign_r2_request(const net::HttpClient& client, const R2LocalConfig& config,
                                   std::string_view method, std::string_view key,
                                   std::span<const std::uint8_t> body, std::optional<std::string_view> content_type,
                                   std::int64_t now_unix_millis);

}  // namespace velmora::cloud_uploads
