/*
 * Reads public text from the network and returns it as JSON, either as a batch of repository files
 * or as one page. The batch is validated completely before the first request, then fetched in
 * parallel, with failures reported per file. The page read turns a refusal or failure into an
 * error frame, and gives no frame if its parent has ended. Both paths share the same steps: fetch
 * within a deadline, check the encoding, classify the content type, then read a bounded body.
 */
#include "web_search/harness_reads.hpp"

#include <algorithm>

#include "core/control_characters.hpp"
#include "core/deadline.hpp"
#include "core/percent.hpp"
#include "web_search/bounded_parallel.hpp"
#include "core/text.hpp"
#include "web_search/page_source.hpp"
#include "web_search/response_checks.hpp"

namespace velmora::web_search {
namespace {

// The refusal text in github_file_requests spells this number out, so the two must change
// together.
constexpr std::size_t kMaxGitHubFiles = 8;
constexpr std::size_t kGitHubReadsAtOnce = 4;
constexpr std::size_t kGitHubBodyLimit = 24'000;
constexpr std::size_t kMaxRepositoryPathBytes = 512;
constexpr std::chrono::seconds kHarnessReadLimit{20};
constexpr std::string_view kTextAccept =
    "text/html, application/xhtml+xml, text/plain, text/markdown, application/json, text/javascript, "
    "application/javascript, text/css";
constexpr std::string_view kIdentifierText = "仓库名和版本必须是有效的 GitHub 标识。复杂分支名可使用提交 SHA。";

// A slash is not allowed, so a ref such as "feature/x" is refused; kIdentifierText tells the user
// to give a commit SHA instead. "." and ".." are refused because they would act as path steps in
// the address.
bool is_identifier(std::string_view text) {
  if (text.empty() || text.size() > 100 || text == "." || text == "..") return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

// Every segment must be non-empty, so an empty path, a leading or trailing slash and "docs//a.md"
// are all refused. Since "%" is refused too, the path that gets encoded later is plain text and
// not already encoded.
bool is_repository_path(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    auto slash = path.find('/', start);
    auto segment = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // Control characters (C0, DEL and C1) and the characters that would change
  // what the address means.
  return path.find_first_of("#%:?\\") == std::string_view::npos && !core::has_control_character(path);
}

struct GitHubFile {
  std::string repository, ref, path, url;
};

// One bad entry refuses the whole request, so no file is fetched from a partly valid list.
core::Result<std::vector<GitHubFile>> github_file_requests(const core::Json& request, const std::string& raw_host) {
  const auto* files = request.is_object() && request.contains("files") ? &request["files"] : nullptr;
  // The limit counts entries before duplicates are removed: nine entries for the same file are
  // refused.
  if (!files || !files->is_array() || files->empty() || files->size() > kMaxGitHubFiles)
    return core::fail("每次可读取 1 到 8 个公开仓库文件。");
  std::vector<GitHubFile> out;
  for (const auto& entry : *files) {
    const auto* repository = entry.is_object() && entry.contains("repository") ? &entry["repository"] : nullptr;
    if (!repository || !repository->is_string() || repository->get<std::string>().find('/') == std::string::npos)
      return core::fail("请提供 GitHub 的 owner/repository。");
    auto repo = repository->get<std::string>();
    // The split is at the first slash. For "a/b/c" the name becomes "b/c", which is_identifier
    // then refuses.
    auto owner = repo.substr(0, repo.find('/'));
    auto name = repo.substr(repo.find('/') + 1);
    // A ref that is missing or not a string becomes "HEAD", while an empty string is kept and
    // fails the identifier check.
    std::string ref = entry.contains("ref") && entry["ref"].is_string() ? entry["ref"].get<std::string>() : "HEAD";
    if (!is_identifier(owner) || !is_identifier(name) || !is_identifier(ref)) return core::fail(std::string(kIdentifierText));
    const auto* path = entry.contains("path") ? &entry["path"] : nullptr;
    if (!path || !path->is_string() || path->get<std::string>().size() > kMaxRepositoryPathBytes)
      return core::fail("请提供仓库内的相对文件路径。");
    auto path_text = path->get<std::string>();
    if (!is_repository_path(path_text)) return core::fail("仓库文件路径无效。");
    std::string url = "https://" + raw_host;
    for (const auto& segment : {owner, name, ref}) url += "/" + core::percent_encode(segment, core::PercentEncodeSet::component);
    // Segments are encoded one at a time so that the slashes between them remain separators.
    std::size_t start = 0;
    while (true) {
      auto slash = path_text.find('/', start);
      url += "/" + core::percent_encode(path_text.substr(start, slash == std::string::npos ? std::string::npos : slash - start),
                                        core::PercentEncodeSet::component);
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    // Duplicates are found by the finished address, so an entry without a ref and one with "HEAD"
    // count as the same file. The answer can therefore hold fewer results than the request had
    // entries.
    if (std::any_of(out.begin(), out.end(), [&](const GitHubFile& f) { return f.url == url; })) continue;
    out.push_back({repo, ref, path_text, url});
  }
  return out;
}

// The valid UTF-8 prefix when only a character cut by the byte limit is
// broken; nothing for any other invalid byte.
std::optional<std::string> utf8_prefix(std::string bytes, bool truncated) {
  // A four-byte character cut after its third byte leaves three bytes to drop, hence the 3. An
  // uncut body gets one try with nothing dropped.
  for (std::size_t dropped = 0; dropped <= (truncated ? 3u : 0u) && dropped <= bytes.size(); ++dropped) {
    auto candidate = std::string_view(bytes).substr(0, bytes.size() - dropped);
    if (core::is_valid_utf8(candidate)) return std::string(candidate);
  }
  return std::nullopt;
}

// Failures become a "message" in the file's own result, so one unreadable file does not affect the
// others. The deadline starts here, separately for each file.
core::Json read_github_file(const WebSearchEnvironment& environment, const GitHubFile& file) {
  core::Json result = {{"repository", file.repository}, {"ref", file.ref}, {"path", file.path}};
  auto failed = [&](std::string message, const std::string& url) {
    result["url"] = url;
    result["message"] = std::move(message);
    return result;
  };
  const core::Deadline deadline(kHarnessReadLimit);
  const std::string host = environment.github_raw_host;
  // The fetch receives this as its address rule: https, the raw file host exactly, and no explicit
  // port.
  auto scope = [host](const core::Url& url) { return url.scheme == "https" && url.host == host && !url.port; };
  auto response = fetch_public_page_with_redirects(environment.guard, file.url, kTextAccept, scope, kGitHubBodyLimit,
                                                   deadline.when());
  // Checked before the response, so an answer that arrives after the deadline is also reported as
  // a timeout.
  if (deadline.expired()) return failed(read_timeout_text(kHarnessReadLimit), file.url);
  if (!response) return failed(response.error(), file.url);
  const auto final_url = response->url.href();
  // Set before the checks below, so their failures still carry the final address and the HTTP
  // status.
  result["url"] = final_url;
  result["status"] = response->status;
  if (response->status < 200 || response->status > 299) {
    result["message"] = response->status == 404 ? "文件或版本未公开，或路径不存在。" : "GitHub 暂未返回此文件。";
    return result;
  }
  auto type = check_response_encoding(*response);
  if (!type) return failed(type.error(), final_url);
  // An unrecognised type gives an empty value, which also differs from text and ends here.
  if (classify_page_content_type(*type) != PageContentKind::text) {
    result["message"] = "该文件需要原件下载。";
    return result;
  }
  auto body = read_limited_body(*response, kGitHubBodyLimit);
  if (!body) return failed(body.error(), final_url);
  auto text = utf8_prefix(std::move(body->bytes), body->truncated);
  if (!text) return failed("该文件不是 UTF-8 文本。", final_url);
  // Leading byte order marks are removed, several if present. Each is one complete three-byte
  // character, so the rest remains valid UTF-8.
  std::string_view content = *text;
  while (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  result["content"] = std::string(content);
  result["truncated"] = body->truncated;
  return result;
}

}  // namespace

core::Result<core::Json> read_github_repository_files(const WebSearchEnvironment& environment,
                                                      const core::Json& request) {
  auto files = github_file_requests(request, environment.github_raw_host);
  VELMORA_TRY(files);
  // Up to four reads run at once. The callback refers to files and environment, which stay alive
  // until the results are returned.
  auto results = map_at_most<core::Json>(files->size(), kGitHubReadsAtOnce,
                                        [&](std::size_t i) { return read_github_file(environment, (*files)[i]); });
  core::Json list = core::Json::array();
  for (auto& result : results) list.push_back(std::move(result));
  return core::Json{{"files", std::move(list)}};
}

core::Result<core::Json> read_github_repository_files(const shell::AppHandle& app, const core::Json& request) {
  return read_github_repository_files(web_search_environment(app), request);
}

std::optional<core::Json> read_plugin_page(const WebSearchEnvironment& environment, const PluginPageRequest& request,
                                           const std::function<bool()>& parent_ended) {
  core::Json frame = {{"type", "public_page_response"}, {"fetchId", request.fetch_id}};
  // The steps run in a lambda called at once, so each early return yields a result or an error and
  // control still reaches the parent check below.
  auto outcome = [&]() -> core::Result<core::Json> {
    // A refused read makes no request, but its error still goes back in a frame.
    if (!request.has_permit || request.budget_exhausted)
      return core::fail("插件网页读取达到本次调用上限，请减少抓取地址后重试");
    const core::Deadline deadline(kHarnessReadLimit);
    // The guard is copied so that the cancel hook applies to this read and leaves the shared
    // environment unchanged.
    PublicGuard guard = environment.guard;
    guard.cancelled = parent_ended;
    auto timed_out = [&] { return deadline.expired(); };
    auto response =
        fetch_public_page_with_redirects(guard, request.url, kTextAccept, {}, kPageTextLimit, deadline.when());
    // A failure after the deadline is reported as a timeout, whatever error the fetch gave.
    if (!response) return core::fail(timed_out() ? read_timeout_text(kHarnessReadLimit) : response.error());
    auto type = check_response_encoding(*response);
    VELMORA_TRY(type);
    auto kind = classify_page_content_type(*type);
    if (!kind) return core::fail("不支持的网页内容类型（HTTP " + std::to_string(response->status) + "）");
    auto body = read_limited_body(*response, kPageTextLimit);
    if (!body) return core::fail(timed_out() ? read_timeout_text(kHarnessReadLimit) : body.error());
    auto text = page_bytes_to_text(body->bytes, body->truncated);
    // The status is passed on without being judged, so a readable 404 page is a result and not an
    // error.
    return core::Json{{"url", response->url.href()},
                      {"statusCode", response->status},
                      {"body", {{"kind", page_content_kind_name(*kind)}, {"content", std::move(text.text)}}},
                      {"truncated", text.truncated}};
  }();
  // Checked after the work, so a finished read is also discarded if the parent has ended. The
  // function may be empty, hence the first test.
  if (parent_ended && parent_ended()) return std::nullopt;
  if (outcome) frame["result"] = std::move(*outcome);
  else frame["error"] = outcome.error();
  return frame;
}

std::optional<core::Json> read_plugin_page(const shell::AppHandle& app, const PluginPageRequest& request,
                                           const std::function<bool()>& parent_ended) {
  return read_plugin_page(web_search_environment(app), request, parent_ended);
}

}  // namespace velmora::web_search
