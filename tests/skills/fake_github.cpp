/*
 * Stands in for GitHub by running git on local repositories for each request and wrapping its
 * output as an HTTP response. A test fills a GitRepo, commits, and registers it under owner/name;
 * just its path is kept, so later commits show up in later answers. The server hands each request
 * to one method, which copies the shared settings under the mutex, tries the test's own route,
 * then the paths under /repos, then those for refs, archives and raw files. A path that fits none
 * of them gives 404.
 */
#include "skills/fake_github.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "core/json/json.hpp"
#include "core/percent.hpp"
#include "support/subprocess.hpp"

namespace velmora::test {
namespace {

// The fixed author and committer let commits succeed where no identity is configured. The last two
// entries keep the machine's own git settings, such as commit signing, from changing what the
// tests see.
const EnvChanges kGitEnvironment = {{"GIT_AUTHOR_NAME", "t"},        {"GIT_AUTHOR_EMAIL", "t@example.invalid"},
                                    {"GIT_COMMITTER_NAME", "t"},     {"GIT_COMMITTER_EMAIL", "t@example.invalid"},
                                    {"GIT_CONFIG_NOSYSTEM", "1"},    {"GIT_CONFIG_GLOBAL", "/nonexistent/velmora-test-gitconfig"}};

// Debian's git, found on PATH.
const std::string& git_program() {
  // The search runs on the first call and its result is kept, so a later change of PATH has no
  // effect.
  static const std::string program = [] {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
      // With "/a:/usr/bin" the first pass tries /a/git and leaves "/usr/bin"; the second finds no
      // colon, tries /usr/bin/git and leaves nothing, which ends the loop.
      const auto colon = rest.find(':');
      const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / "git";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return std::string("/usr/bin/git");
  }();
  return program;
}

ProcessResult run_git(const std::filesystem::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {git_program(), "-C", dir.string()});
  return run_process(args, kGitEnvironment);
}

std::string pkt_line(const std::string& payload) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The length counts its own four digits: "# service=git-upload-pack\n" has 26 bytes, so the line
  // starts with 001e (30).
  const std::size_t length = payload.size() + 4;
  std::string out = {kHex[(length >> 12) & 15], kHex[(length >> 8) & 15], kHex[(length >> 4) & 15], kHex[length & 15]};
  return out + payload;
}

ScriptedResponse json_answer(const core::Json& body) {
  return {200, {{"Content-Type", "application/json"}}, body.dump(), {}, Fault::none};
}

ScriptedResponse not_found() { return {404, {{"Content-Type", "application/json"}}, R"({"message":"Not Found"})", {}, Fault::none}; }

// Empty pieces are kept: "a//b" gives "a", "", "b", and an empty text gives one empty piece.
// Callers that do not want them filter them out.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find(separator, start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

GitRepo::GitRepo() {
  // Naming the branch keeps it independent of git's default and in line with the default_branch
  // that the repository answer reports.
  const auto made = run_git(path(), {"init", "-q", "-b", "main"});
  if (made.exit_code != 0) throw std::runtime_error("git init failed: " + made.err);
}

void GitRepo::write(const std::string& relative, const std::string& bytes) {
  const auto file = path() / relative;
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream closes at the end of the statement, so the bytes are written out before a
  // following git command reads the file.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

void GitRepo::symlink(const std::string& target, const std::string& relative) {
  std::filesystem::create_directories((path() / relative).parent_path());
  std::filesystem::create_symlink(target, path() / relative);
}

void GitRepo::remove(const std::string& relative) { std::filesystem::remove_all(path() / relative); }

std::string GitRepo::commit(const std::string& message) {
  // Staging with -A includes deletions, and --allow-empty below lets a commit succeed with nothing
  // changed.
  git({"add", "-A"});
  git({"commit", "-q", "--allow-empty", "-m", message});
  auto sha = git({"rev-parse", "HEAD"});
  return sha.substr(0, 40);
}

std::string GitRepo::git(const std::vector<std::string>& args) const {
  auto result = run_git(path(), args);
  if (result.exit_code != 0) throw std::runtime_error("git failed: " + result.err);
  return result.out;
}

FakeGithub::FakeGithub() {
  server_.route("*", "*", [this](const RecordedRequest& request) { return answer(request); });
}

void FakeGithub::add(const std::string& repository, const GitRepo& repo) {
  std::lock_guard lock(mutex_);
  repositories_[repository] = repo.path();
}

void FakeGithub::set_quota_exhausted(bool exhausted) {
  std::lock_guard lock(mutex_);
  quota_exhausted_ = exhausted;
}

void FakeGithub::override_route(std::function<std::optional<ScriptedResponse>(const RecordedRequest&)> route) {
  std::lock_guard lock(mutex_);
  override_ = std::move(route);
}

ScriptedResponse FakeGithub::answer(const RecordedRequest& request) {
  std::map<std::string, std::filesystem::path> repositories;
  bool quota = false;
  std::function<std::optional<ScriptedResponse>(const RecordedRequest&)> route;
  {
    // The lock covers just the copying. The test's route and the git processes run without it, so
    // a slow or re-entrant route does not block the setters.
    std::lock_guard lock(mutex_);
    repositories = repositories_;
    quota = quota_exhausted_;
    route = override_;
  }
  if (route) {
    // A route that returns nothing passes the request on, so a test can replace one path and leave
    // the rest to git.
    if (auto scripted = route(request)) return *scripted;
  }
  const auto segments = split(request.path.substr(1), '/');
  if (segments.size() >= 2 && segments[0] == "repos") {
    // The quota applies to paths under /repos alone; refs, archives and raw files below still
    // answer, which the public-source fallback needs.
    if (quota)
      return {403, {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "1800000000"}}, "{}", {}, Fault::none};
    if (segments.size() < 3) return not_found();
    const auto repo = repositories.find(segments[1] + "/" + segments[2]);
    if (repo == repositories.end()) return not_found();
    if (segments.size() == 3)
      return json_answer({{"private", false}, {"default_branch", "main"}, {"license", {{"spdx_id", "MIT"}}}});
    if (segments.size() == 5 && segments[3] == "commits") {
      // Decoding comes after splitting, so a ref such as feature/x, sent as feature%2Fx, stays in
      // one segment.
      const std::string ref = core::percent_decode(segments[4]);
      // The ^{commit} suffix resolves an annotated tag to its commit and fails for an object that
      // is not one.
      auto sha = run_git(repo->second, {"rev-parse", "--verify", "-q", ref + "^{commit}"});
      if (sha.exit_code != 0) return not_found();
      auto tree = run_git(repo->second, {"rev-parse", ref + "^{tree}"});
      return json_answer({{"sha", sha.out.substr(0, 40)}, {"commit", {{"tree", {{"sha", tree.out.substr(0, 40)}}}}}});
    }
    if (segments.size() == 6 && segments[3] == "git" && segments[4] == "trees") {
      // -t lists the folders as well as the files, -l adds sizes, and -z ends records with NUL and
      // leaves unusual names unquoted.
      auto listing = run_git(repo->second, {"ls-tree", "-r", "-t", "-l", "-z", segments[5]});
      if (listing.exit_code != 0) return not_found();
      core::Json tree = core::Json::array();
      for (const std::string& line : split(listing.out, '\0')) {
        if (line.empty()) continue;
        const auto tab = line.find('\t');
        const auto fields = split(line.substr(0, tab), ' ');
        std::vector<std::string> parts;
        // git pads the size column with spaces, which split() turns into empty fields. Dropping
        // them leaves mode, type, id and size at indexes 0 to 3.
        for (const auto& field : fields)
          if (!field.empty()) parts.push_back(field);
        core::Json entry = {{"path", line.substr(tab + 1)}, {"mode", parts[0]}, {"type", parts[1]}, {"sha", parts[2]}};
        // Entries without a size, such as folders, show "-" and get no size member.
        if (parts[3] != "-") entry["size"] = std::stoull(parts[3]);
        tree.push_back(std::move(entry));
      }
      return json_answer({{"sha", segments[5]}, {"tree", tree}, {"truncated", false}});
    }
    return not_found();
  }
  if (segments.size() >= 2) {
    const std::string name = segments[1].ends_with(".git") ? segments[1].substr(0, segments[1].size() - 4) : segments[1];
    const auto repo = repositories.find(segments[0] + "/" + name);
    if (repo == repositories.end()) return not_found();
    if (segments.size() == 4 && segments[2] == "info" && segments[3] == "refs") {
      auto refs = run_process({git_program(), "upload-pack", "--stateless-rpc", "--advertise-refs", repo->second.string()},
                              kGitEnvironment);
      return {200, {}, pkt_line("# service=git-upload-pack\n") + "0000" + refs.out, {}, Fault::none};
    }
    if (segments.size() == 4 && segments[2] == "zip") {
      auto archive = run_git(repo->second, {"archive", "--format=zip", "--prefix=" + name + "-" + segments[3] + "/",
                                            segments[3]});
      if (archive.exit_code != 0) return not_found();
      return {200, {{"Content-Type", "application/zip"}}, archive.out, {}, Fault::none};
    }
    // Raw files come last because /owner/name/info/refs and /owner/name/zip/ref also have four
    // segments. Here segment 2 is the ref and the rest is the path.
    if (segments.size() >= 4) {
      std::string file;
      for (std::size_t i = 3; i < segments.size(); ++i) file += (i > 3 ? "/" : "") + core::percent_decode(segments[i]);
      auto blob = run_git(repo->second, {"cat-file", "blob", segments[2] + ":" + file});
      if (blob.exit_code != 0) return not_found();
      return {200, {}, blob.out, {}, Fault::none};
    }
  }
  return not_found();
}

}  // namespace velmora::test
