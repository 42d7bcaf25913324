#pragma once
// GitHub on 127.0.0.1 for the skills tests, answering from real repositories
// made with git: the REST answers (repository, commit, recursive tree) from
// `git rev-parse` and `git ls-tree`, raw files from `git cat-file`, source
// archives from `git archive`, and the ref advertisement from
// `git upload-pack --advertise-refs`. All four hosts share one origin.
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support_net/loopback_http_server.hpp"

namespace velmora::test {

// A git repository in a temporary folder, on branch main.
class GitRepo {
 public:
  GitRepo();
  void write(const std::string& path, const std::string& bytes);
  void symlink(const std::string& target, const std::string& path);
  void remove(const std::string& path);
  // Commits everything; gives the commit id.
  std::string commit(const std::string& message = "change");
  // git with these arguments in the repository; its standard output.
  std::string git(const std::vector<std::string>& args) const;
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

class FakeGithub {
 public:
  FakeGithub();
  // Serves `repo` as owner/name.
  void add(const std::string& repository, const GitRepo& repo);
  std::string origin() const { return server_.origin(); }
  // Every REST request answers 403 with x-ratelimit-remaining 0 while set.
  void set_quota_exhausted(bool exhausted);
  // A route of the test's own, tried before the repository answers.
  void override_route(std::function<std::optional<ScriptedResponse>(const RecordedRequest&)> route);
  std::vector<RecordedRequest> requests() const { return server_.requests(); }

 private:
  ScriptedResponse answer(const RecordedRequest& request);

  LoopbackHttpServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::filesystem::path> repositories_;
  bool quota_exhausted_ = false;
  std::function<std::optional<ScriptedResponse>(const RecordedRequest&)> override_;
};

}  // namespace velmora::test
