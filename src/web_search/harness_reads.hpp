#pragma once
// The two reads the harness asks for: up to eight public files from GitHub's
// raw file host, and one public page for a plug-in. Both go through the
// guard; the harness keeps the plug-in budgets and permits and writes the
// frames.
#include <functional>
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "web_search/web_search_environment.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::web_search {

// The answer of the harness operation "github_public_files" (`files` with one
// result per distinct file, in request order), or one error text when the
// request itself is refused.
core::Result<core::Json> read_github_repository_files(const WebSearchEnvironment& environment,
                                                      const core::Json& request);
core::Result<core::Json> read_github_repository_files(const shell::AppHandle& app, const core::Json& request);

// One plug-in page read as the harness starts it: `has_permit` is false when
// the host's four reads are all running, `budget_exhausted` when the parent
// call had spent its eight.
struct PluginPageRequest {
  std::string fetch_id;
  std::string url;
  bool has_permit = true;
  bool budget_exhausted = false;
};

// The "public_page_response" frame ({type, fetchId, result | error}), or
// nothing when `parent_ended` became true meanwhile (then no frame is sent;
// the transfer itself stops as soon as it notices).
std::optional<core::Json> read_plugin_page(const WebSearchEnvironment& environment, const PluginPageRequest& request,
                                           const std::function<bool()>& parent_ended);
std::optional<core::Json> read_plugin_page(const shell::AppHandle& app, const PluginPageRequest& request,
                                           const std::function<bool()>& parent_ended);

}  // namespace velmora::web_search
