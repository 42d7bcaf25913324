#pragma once
// Scripts run in a browser tab's page, their results read back. The tab's
// page is hosted through the web bridge like every window's page: the script
// goes to it as the event "workbench-browser-run-script" ({id, script}) and
// the page answers with a page message
// {"type": "workbench-browser-script-result", "id", "result", "error"},
// `result` being the script value's JSON text. Only the tab's own page may
// answer, and each id once.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/one_shot.hpp"

namespace velmora::workbench {

inline constexpr std::string_view kRunScriptEvent = "workbench-browser-run-script";
inline constexpr std::string_view kScriptResultMessage = "workbench-browser-script-result";

// The script's value as JSON text, or the failure's text.
using ScriptOutcome = core::Result<std::string>;
using ScriptReply = shell::OneShot<ScriptOutcome>::Sender;

// The scripts waiting for their page's answer. A managed state.
class PageScripts {
 public:
  // Sends `script` to the page of window `label`; its answer goes to `reply`.
  // Fails (and drops `reply`) when the event cannot reach the page.
  core::Result<void> run(const shell::AppHandle& app, const std::string& label, std::string script,
                         ScriptReply reply);
  // How many scripts still hold a place for their page's answer.
  std::size_t waiting() const;
  // Starts listening to the answers of window `label`'s page.
  core::Result<void> listen(const shell::AppHandle& app, const std::string& label);

 private:
  void answer(const std::string& label, const core::Json& message);

  struct Waiting {
    std::string label;
    ScriptReply reply;
  };
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Waiting> waiting_;
};

}  // namespace velmora::workbench
