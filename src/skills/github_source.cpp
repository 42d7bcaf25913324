/*
 * Fetches repository records, commits, file trees and raw files for the skills, by two routes
 * behind one interface. For JSON and raw files, ApiSource builds a URL from the configured hosts,
 * checks its origin, sends it through capped_get and checks the origin of the answer before it
 * uses the body. PublicModeSource answers repository and commit questions from the refs it was
 * given and borrows an ApiSource for archives and raw files, so both routes draw on the one start
 * time kept there. The commit is resolved first, because trees and raw files are fetched by pinned
 * object name.
 */
#include "skills/github_source.hpp"

#include <charconv>
#include <ctime>
#include <cstdio>

#include "core/hex.hpp"
#include "core/json/parse.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "skills/skill_checks.hpp"
#include "skills/source_archive.hpp"

namespace velmora::skills {
namespace {

constexpr std::string_view kUserAgent = "Velmora-Skills/1";

// What one capped GET brought back.
struct CappedAnswer {
  long status = 0;
  net::HttpHeaders headers;
  // The address the response reports, which get_json and the raw download compare with the origin
  // they asked.
  std::string url;
  std::string body;  // only for status 200
};

// `limit` counts body bytes. The two texts are views, so what they point at must outlive the call;
// the callers here pass string literals.
struct CappedGet {
  std::string url;
  net::HttpHeaders headers;
  std::uint64_t limit = 0;
  std::string_view too_large_text;
  std::string_view transport_prefix;
};

// Gives nothing when the header is absent, is not wholly a decimal number or overflows 64 bits:
// "12" gives 12, while "12 " and "-1" give nothing. The limit then rests on counting the bytes as
// they arrive.
std::optional<std::uint64_t> announced_length(const net::HttpHeaders& headers) {
  const std::string* value = net::find_header(headers, "content-length");
  if (!value) return std::nullopt;
  std::uint64_t length = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return length;
}

// A GET whose 200 body is refused with `too_large_text` as soon as its
// announced length or its bytes pass `limit`, and which stops at the next
// chunk once the request is cancelled. Bodies of other statuses are dropped.
core::Result<CappedAnswer> capped_get(const net::HttpClient& client, const CappedGet& get, const CancelFlag& cancelled) {
  // Both callbacks hold a copy of this pointer, so the record lives as long as the request does.
  // `get` and `cancelled` are captured by reference and must stay valid until send returns.
  auto answer = std::make_shared<CappedAnswer>();
  net::HttpRequest request = net::get_request(get.url, get.headers);
  // The client's own cap sits 64 KiB above ours, which leaves the sink room to see the first
  // excess bytes and refuse them with the caller's text.
  request.max_body_bytes = get.limit + 64 * 1024;
  request.on_head = [answer, &get](long status, const net::HttpHeaders& headers) -> core::Result<void> {
    // Stored before any body bytes arrive, because the sink decides by it whether to keep them.
    answer->status = status;
    if (status == 200) {
      if (const auto length = announced_length(headers); length && *length > get.limit)
        return core::fail(std::string(get.too_large_text));
    }
    return {};
  };
  request.body_sink = [answer, &get, &cancelled](std::string_view chunk) -> core::Result<void> {
    if (answer->status != 200) return {};
    if (auto live = check_cancelled(cancelled); !live) return live;
    answer->body.append(chunk);
    // The test follows the append, so a body of exactly `limit` bytes passes and the buffer never
    // exceeds the limit by more than one chunk.
    if (answer->body.size() > get.limit) return core::fail(std::string(get.too_large_text));
    return {};
  };
  auto response = client.send(std::move(request));
  if (!response) {
    const net::HttpError& error = response.error();
    // Our own refusals, and faults of a body whose head had arrived, stand alone.
    if (error.sink_failed || error.response_status != 0) return core::fail(error.message);
    return core::fail(std::string(get.transport_prefix) + error.message);
  }
  answer->status = response->status;
  answer->headers = std::move(response->headers);
  answer->url = std::move(response->url);
  return std::move(*answer);
}

// False for an address that does not parse, so a malformed final address is refused just like a
// foreign one.
bool url_matches(const GithubOrigin& origin, std::string_view url) {
  const auto parsed = core::parse_url(url);
  return parsed && origin.matches(*parsed);
}

}  // namespace

std::optional<std::string> local_time_text(std::int64_t unix_seconds) {
  const std::time_t time = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  // Fails when the year does not fit in a tm, as a huge header value can cause; rest_status_text
  // then leaves the time out of its message.
  if (localtime_r(&time, &local) == nullptr) return std::nullopt;
  char text[64];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S ", &local) == 0) return std::nullopt;
  const long offset = local.tm_gmtoff;
  // The sign is taken off first so that the divisions work on a positive number: an offset of
  // 19800 gives "+05:30" and -12600 gives "-03:30".
  const long magnitude = offset < 0 ? -offset : offset;
  const auto two_digits = [](long value) { return std::string(value < 10 ? "0" : "") + std::to_string(value); };
  return std::string(text) + (offset < 0 ? '-' : '+') + two_digits(magnitude / 3600 % 100) + ":" +
         two_digits(magnitude % 3600 / 60);
}

std::string rest_status_text(long status, const net::HttpHeaders& headers) {
  const std::string code = std::to_string(status);
  std::string reset = "未知";
  if (const std::string* value = net::find_header(headers, "x-ratelimit-reset")) {
    bool printable = true;
    // A value with bytes other than tab and printable ASCII is dropped and the "unknown" text
    // stays, so that such bytes do not end up in the message. The test holds whether char is
    // signed or not.
    for (const char c : *value) printable = printable && (c == '\t' || (c >= 0x20 && c <= 0x7E));
    if (printable) reset = *value;
  }
  const bool limited = status == 403 || status == 429;
  const std::string* remaining = net::find_header(headers, "x-ratelimit-remaining");
  // Has to come before the general limit text: 403 or 429 with a remaining count of exactly "0" is
  // a used-up quota, and the same codes without it are another limit or a refusal.
  if (limited && remaining && *remaining == "0") {
    std::string suffix;
    std::int64_t seconds = 0;
    // from_chars takes no plus sign, so one is stepped over by hand: "+1700000000" reads as
    // 1700000000. Anything that is not wholly a number, such as the "unknown" text, leaves the
    // recovery time out.
    const char* begin = reset.data() + (reset.starts_with('+') ? 1 : 0);
    const auto [end, ec] = std::from_chars(begin, reset.data() + reset.size(), seconds);
    if (ec == std::errc() && end == reset.data() + reset.size() && begin != end) {
      if (const auto when = local_time_text(seconds)) suffix = "，额度将在 " + *when + " 恢复";
    }
    return std::string(kQuotaText) + "（HTTP " + code + "）" + suffix;
  }
  if (limited) return "GitHub 限流或拒绝访问（HTTP " + code + "），重置时间戳 " + reset + "；请稍后再试";
  // resolve_ref_and_directory searches error texts for 不存在 to tell a missing ref from other
  // failures, so this wording must keep it.
  if (status == 404) return "GitHub 仓库、ref 或文件不存在（仅支持公开仓库）";
  if (status >= 300 && status <= 399) return "GitHub 重定向已阻止，请使用仓库当前的规范链接";
  return "GitHub HTTP " + code;
}

core::Result<std::unique_ptr<ApiSource>> ApiSource::create(ApiSourceSettings settings, const core::Clock& clock,
                                                           ProgressReporter progress) {
  net::ClientConfig config;
  config.user_agent = std::string(kUserAgent);
  config.connect_timeout = settings.connect_timeout;
  config.total_timeout = settings.request_timeout;
  // With no redirects followed, a 3xx answer reaches the status checks as it is, and a request
  // cannot leave the origin that was checked before sending.
  config.max_redirects = 0;
  config.ca_file = settings.ca_file;
  auto client = net::HttpClient::create(std::move(config));
  VELMORA_TRY(client);
  return std::unique_ptr<ApiSource>(new ApiSource(std::move(settings), clock, std::move(progress), std::move(*client)));
}

// The clock is kept by address and must outlive this object. `started_` is read once, here, so the
// budget runs from construction and not from the first request.
ApiSource::ApiSource(ApiSourceSettings settings, const core::Clock& clock, ProgressReporter progress,
                     net::SharedHttpClient client)
    : settings_(std::move(settings)),
      clock_(&clock),
      progress_(std::move(progress)),
      client_(std::move(client)),
      started_(clock.now_monotonic()) {}

std::chrono::steady_clock::duration ApiSource::elapsed() const {
  const auto now = clock_->now_monotonic();
  // A clock that seems to run backwards counts as no time passed.
  return now > started_ ? now - started_ : std::chrono::steady_clock::duration::zero();
}

void ApiSource::report_progress(std::uint64_t done, std::uint64_t total) {
  if (progress_) progress_(done, total);
}

core::Result<core::Json> ApiSource::get_json(std::string_view path, const CancelFlag& cancelled) {
  VELMORA_TRY(check_cancelled(cancelled));
  // The budget is tested before a request starts and does not cut one short: a call begun at 179
  // seconds may still run up to its own timeout, 30 seconds by default.
  if (elapsed() > kOperationBudget) return core::fail(std::string("技能操作总超时（180 秒）"));
  const std::string url = settings_.hosts.api.text() + std::string(path);
  const auto parsed = core::parse_url(url);
  if (!parsed) return core::fail(parsed.error());
  // The origin is compared on the parsed form of the joined text, so the decision rests on where
  // the URL really points and not on how it was put together.
  if (path.size() < 7 || !path.starts_with("/repos/") || !settings_.hosts.api.matches(*parsed))
    return core::fail(std::string("禁止非 GitHub 官方 API 下载目标"));
  auto answer = capped_get(*client_,
                           CappedGet{url, {{"Accept", "application/vnd.github+json"}}, kRestBodyLimit,
                                     "GitHub API 响应超限", "GitHub 网络失败："},
                           cancelled);
  VELMORA_TRY(answer);
  // Comes before the status test, so that an answer from elsewhere is refused whatever status it
  // carries.
  if (!url_matches(settings_.hosts.api, answer->url)) return core::fail(std::string("GitHub 最终下载域名不允许"));
  if (answer->status != 200) return core::fail(rest_status_text(answer->status, answer->headers));
  auto value = core::parse_json(answer->body);
  if (!value) return core::fail("GitHub 响应无效：" + value.error());
  return std::move(*value);
}

core::Result<core::Json> ApiSource::get_repository(std::string_view repository, const CancelFlag& cancelled) {
  return get_json("/repos/" + std::string(repository), cancelled);
}

core::Result<core::Json> ApiSource::get_commit(std::string_view repository, std::string_view ref,
                                               const CancelFlag& cancelled) {
  // The ref is encoded as a single segment, because the slash in a branch such as feature/x would
  // otherwise read as another path level.
  return get_json("/repos/" + std::string(repository) + "/commits/" + encode_path_segment(ref), cancelled);
}

// Reads commit.tree.sha from the REST commit record and tests the type at each level, so a record
// of another shape ends in an error. That includes the records PublicModeSource makes, which hold
// just a top-level "sha". The directory is not used, since the recursive listing covers the whole
// repository.
core::Result<core::Json> ApiSource::get_tree(std::string_view repository, const core::Json& commit,
                                             std::string_view, const CancelFlag& cancelled) {
  const core::Json* tree_sha = nullptr;
  if (commit.is_object()) {
    const auto inner = commit.find("commit");
    if (inner != commit.end() && inner->is_object()) {
      const auto tree = inner->find("tree");
      if (tree != inner->end() && tree->is_object()) {
        const auto sha = tree->find("sha");
        if (sha != tree->end() && sha->is_string()) tree_sha = &*sha;
      }
    }
  }
  if (!tree_sha) return core::fail(std::string("GitHub 缺少 tree"));
  const std::string& sha = tree_sha->get_ref<const std::string&>();
  // The object name goes into the URL unencoded, so its form has to be checked first.
  VELMORA_TRY(require_pinned_commit(sha));
  return get_json("/repos/" + std::string(repository) + "/git/trees/" + sha + "?recursive=1", cancelled);
}

core::Result<std::string> ApiSource::download_skill_raw_file(std::string_view repository, std::string_view commit,
                                                             std::string_view directory, const FileEntry& entry,
                                                             const CancelFlag& cancelled) {
  VELMORA_TRY(check_cancelled(cancelled));
  VELMORA_TRY(require_pinned_commit(commit));
  VELMORA_TRY(check_package_path(entry.path));
  if (elapsed() > kOperationBudget) return core::fail(std::string("技能下载总超时（180 秒）"));
  // entry.path is relative to the skill directory: "skills/a" and "b.md" give "skills/a/b.md". An
  // empty directory means the repository root.
  const std::string repository_path = directory.empty() ? entry.path : std::string(directory) + "/" + entry.path;
  const std::string url = settings_.hosts.raw.text() + "/" + std::string(repository) + "/" + std::string(commit) +
                          "/" + encode_path(repository_path);
  const auto parsed = core::parse_url(url);
  if (!parsed) return core::fail(parsed.error());
  if (!settings_.hosts.raw.matches(*parsed)) return core::fail(std::string("禁止非官方内容下载地址"));
  auto answer = capped_get(*client_, CappedGet{url, {}, kRawFileLimit, "下载文件超限", "GitHub 文件下载失败："},
                           cancelled);
  VELMORA_TRY(answer);
  // A redirect ends here too. Its body is already empty, because capped_get keeps the bytes of a
  // 200 answer only.
  if (!url_matches(settings_.hosts.raw, answer->url) || answer->status != 200)
    return core::fail("GitHub 文件下载 HTTP " + std::to_string(answer->status) + "（不跟随重定向）");
  if (answer->body.size() != entry.size)
    return core::fail(std::string("下载文件大小与固定快照不符（不自动下载 LFS 外链）"));
  // A Git blob id is a hash over a short header and the content, so bytes of the right size but
  // with other content are caught here.
  if (git_blob_id(answer->body) != entry.blob) return core::fail(std::string("下载文件内容与固定提交的文件清单不符"));
  return std::move(answer->body);
}

// Takes `url` as given, so the caller has to build it from hosts(), as PublicModeSource::get_tree
// does.
core::Result<std::string> ApiSource::download_public_resource(const std::string& url, std::uint64_t limit,
                                                              const CancelFlag& cancelled) {
  VELMORA_TRY(check_cancelled(cancelled));
  const auto spent = elapsed();
  if (spent > kOperationBudget) return core::fail(std::string("技能操作超时"));
  // The rest of the budget, at most 45 s: a client of its own carries that limit.
  const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(kOperationBudget - spent);
  // Starting from the shared client's settings carries over its user agent, connect timeout,
  // redirect rule and trust anchors; just the total timeout changes.
  net::ClientConfig config = client_->config();
  // With 150 seconds spent, the 30 that are left become the limit; with 20 spent, 160 are left and
  // the 45-second cap applies. A rest of zero is raised to 1 ms.
  config.total_timeout = std::max(std::chrono::milliseconds(1), std::min<std::chrono::milliseconds>(rest, kPublicDownloadLimit));
  auto client = net::HttpClient::create(std::move(config));
  if (!client) return core::fail("GitHub 公开源码下载失败：" + client.error());
  auto answer = capped_get(**client, CappedGet{url, {}, limit, "公开源码响应超过大小限制", "GitHub 公开源码下载失败："},
                           cancelled);
  VELMORA_TRY(answer);
  if (answer->status != 200) return core::fail("GitHub 公开源码 HTTP " + std::to_string(answer->status));
  return std::move(answer->body);
}

core::Result<core::Json> PublicModeSource::get_json(std::string_view, const CancelFlag&) {
  return core::fail(std::string("公开源码模式仅支持读取固定提交"));
}

// Makes up the two fields that resolve_skill_repository reads from a REST record. The repository
// name is ignored, because the object stands for the one repository whose refs it was built with.
core::Result<core::Json> PublicModeSource::get_repository(std::string_view, const CancelFlag&) {
  return core::Json{{"private", false}, {"default_branch", default_branch_}};
}

core::Result<core::Json> PublicModeSource::get_commit(std::string_view, std::string_view ref, const CancelFlag&) {
  auto lookup = [&](const std::string& name) -> const std::string* {
    const auto found = refs_.find(name);
    return found == refs_.end() ? nullptr : &found->second;
  };
  const std::string* branch = lookup("refs/heads/" + std::string(ref));
  // An annotated tag is advertised twice, and the entry ending in "^{}" names the commit beneath
  // the tag object. It is tried first so that the tag can be compared with a branch; a lightweight
  // tag has just the plain entry.
  const std::string* tag = lookup("refs/tags/" + std::string(ref) + "^{}");
  if (!tag) tag = lookup("refs/tags/" + std::string(ref));
  std::string sha;
  // A branch and a tag of one name are refused only when they differ; at the same commit either
  // will do.
  if (branch && tag && *branch != *tag) return core::fail(std::string("同名分支与标签指向不同提交，请填写完整提交号"));
  if (branch) {
    sha = *branch;
  } else if (tag) {
    sha = *tag;
  } else if (require_pinned_commit(ref)) {
    // Reached when no ref has this name, so a branch or tag that looks like an object name wins
    // over the object. No lookup confirms here that the commit exists.
    sha = core::ascii_lower(ref);
  } else {
    // The link resolver relies on 不存在 in this text to go on to its next split.
    return core::fail(std::string("GitHub ref 不存在"));
  }
  return core::Json{{"sha", sha}};
}

core::Result<core::Json> PublicModeSource::get_tree(std::string_view repository, const core::Json& commit,
                                                    std::string_view directory, const CancelFlag& cancelled) {
  const auto sha = commit.is_object() ? commit.find("sha") : commit.end();
  if (!commit.is_object() || sha == commit.end() || !sha->is_string())
    return core::fail(std::string("GitHub 缺少提交号"));
  const std::string& pinned = sha->get_ref<const std::string&>();
  VELMORA_TRY(require_pinned_commit(pinned));
  // The archive is asked for by commit and not by branch, so a branch that moves in the meantime
  // cannot change what is listed.
  const std::string url = api_->hosts().archive.text() + "/" + std::string(repository) + "/zip/" + pinned;
  auto archive = api_->download_public_resource(url, kSourceArchiveLimit, cancelled);
  VELMORA_TRY(archive);
  return read_skill_zip_directory(*archive, pinned, directory, cancelled);
}

core::Result<std::string> PublicModeSource::download_skill_raw_file(std::string_view repository,
                                                                    std::string_view commit,
                                                                    std::string_view directory, const FileEntry& entry,
                                                                    const CancelFlag& cancelled) {
  // Raw files come from the raw host and not the REST interface, so this mode shares the download
  // along with its size and blob checks.
  return api_->download_skill_raw_file(repository, commit, directory, entry, cancelled);
}

}  // namespace velmora::skills
