#pragma once
// Every byte the skills read from GitHub passes through a SkillSource: the
// REST interface and raw files (ApiSource), or, once the anonymous REST quota
// is used up, the repository's advertised refs and source archive
// (PublicModeSource). All requests of one operation share one 180-second
// budget from the ApiSource's creation, follow no redirect and cap every body.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"
#include "skills/github_hosts.hpp"
#include "skills/skill_checks.hpp"
#include "skills/skill_records.hpp"

namespace velmora::skills {

using ProgressReporter = std::function<void(std::uint64_t done, std::uint64_t total)>;

inline constexpr std::string_view kQuotaText = "GitHub 匿名 API 额度已用完";
inline constexpr std::chrono::seconds kOperationBudget{180};
inline constexpr std::chrono::seconds kPublicDownloadLimit{45};
inline constexpr std::uint64_t kRestBodyLimit = 20 * 1024 * 1024;
inline constexpr std::uint64_t kRawFileLimit = 2 * 1024 * 1024;
inline constexpr std::uint64_t kSourceArchiveLimit = 48 * 1024 * 1024;
inline constexpr std::uint64_t kRefAdvertisementLimit = 4 * 1024 * 1024;

class SkillSource {
 public:
  virtual ~SkillSource() = default;
  virtual void report_progress(std::uint64_t done, std::uint64_t total) = 0;
  virtual core::Result<core::Json> get_json(std::string_view path, const CancelFlag& cancelled) = 0;
  virtual core::Result<core::Json> get_repository(std::string_view repository, const CancelFlag& cancelled) = 0;
  virtual core::Result<core::Json> get_commit(std::string_view repository, std::string_view ref,
                                              const CancelFlag& cancelled) = 0;
  virtual core::Result<core::Json> get_tree(std::string_view repository, const core::Json& commit,
                                            std::string_view directory, const CancelFlag& cancelled) = 0;
  virtual core::Result<std::string> download_skill_raw_file(std::string_view repository, std::string_view commit,
                                                            std::string_view directory, const FileEntry& entry,
                                                            const CancelFlag& cancelled) = 0;
};

struct ApiSourceSettings {
  GithubHosts hosts;
  // Connection and per-request limits of the skills' own client.
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds request_timeout{30'000};
  // Trust anchors instead of the system store (tests only).
  std::optional<std::filesystem::path> ca_file;
};

class ApiSource final : public SkillSource {
 public:
  // The skills' HTTP client: blocking, no redirects, "Velmora-Skills/1".
  static core::Result<std::unique_ptr<ApiSource>> create(ApiSourceSettings settings, const core::Clock& clock,
                                                         ProgressReporter progress);

  void report_progress(std::uint64_t done, std::uint64_t total) override;
  core::Result<core::Json> get_json(std::string_view path, const CancelFlag& cancelled) override;
  core::Result<core::Json> get_repository(std::string_view repository, const CancelFlag& cancelled) override;
  core::Result<core::Json> get_commit(std::string_view repository, std::string_view ref,
                                      const CancelFlag& cancelled) override;
  core::Result<core::Json> get_tree(std::string_view repository, const core::Json& commit, std::string_view directory,
                                    const CancelFlag& cancelled) override;
  core::Result<std::string> download_skill_raw_file(std::string_view repository, std::string_view commit,
                                                    std::string_view directory, const FileEntry& entry,
                                                    const CancelFlag& cancelled) override;

  // A public GitHub address that needs no REST quota (the source archive,
  // the ref advertisement), capped at `limit` bytes.
  core::Result<std::string> download_public_resource(const std::string& url, std::uint64_t limit,
                                                     const CancelFlag& cancelled);

  const GithubHosts& hosts() const { return settings_.hosts; }

 private:
  ApiSource(ApiSourceSettings settings, const core::Clock& clock, ProgressReporter progress,
            net::SharedHttpClient client);
  std::chrono::steady_clock::duration elapsed() const;

  ApiSourceSettings settings_;
  const core::Clock* clock_;
  ProgressReporter progress_;
  net::SharedHttpClient client_;
  std::chrono::steady_clock::time_point started_;
};

// Full ref name ("refs/heads/main", "refs/tags/v1^{}") -> 40-digit object name.
using AdvertisedRefs = std::map<std::string, std::string, std::less<>>;

class PublicModeSource final : public SkillSource {
 public:
  PublicModeSource(std::string default_branch, AdvertisedRefs refs, ApiSource& api)
      : default_branch_(std::move(default_branch)), refs_(std::move(refs)), api_(&api) {}

  void report_progress(std::uint64_t, std::uint64_t) override {}
  core::Result<core::Json> get_json(std::string_view path, const CancelFlag& cancelled) override;
  core::Result<core::Json> get_repository(std::string_view repository, const CancelFlag& cancelled) override;
  core::Result<core::Json> get_commit(std::string_view repository, std::string_view ref,
                                      const CancelFlag& cancelled) override;
  core::Result<core::Json> get_tree(std::string_view repository, const core::Json& commit, std::string_view directory,
                                    const CancelFlag& cancelled) override;
  core::Result<std::string> download_skill_raw_file(std::string_view repository, std::string_view commit,
                                                    std::string_view directory, const FileEntry& entry,
                                                    const CancelFlag& cancelled) override;

 private:
  std::string default_branch_;
  AdvertisedRefs refs_;
  ApiSource* api_;
};

// The text of a REST answer other than 200 (the quota, rate-limit, not-found
// and redirect texts), from its status and headers; `local_offset_time`
// writes Unix seconds as local "%Y-%m-%d %H:%M:%S %:z" (nothing when the
// instant does not exist).
std::string rest_status_text(long status, const net::HttpHeaders& headers);
std::optional<std::string> local_time_text(std::int64_t unix_seconds);

}  // namespace velmora::skills
