/*
 * Starts an application whose environment and folders lie in temporary directories, then seeds it
 * and calls it for tests. The constructor registers the attachment commands and makes the windows
 * that calls name as their sender. Test files go to the work folder and database rows to the data
 * folder the app was given. Raw calls go to the router directly, with a promise turning its
 * callback into a return value.
 */
#include "attachment_fixture.hpp"

#include "attachment_rows.hpp"

#include <fstream>

#include <future>
#include <stdexcept>

#include "agent/agent_runtime_state.hpp"
#include "attachments/commands.hpp"
#include "platform/system_services.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/call_router.hpp"
#include "shell/desktop.hpp"
#include "support/shell_fixture.hpp"
#include "support/process_tree.hpp"

namespace velmora::attachments::testing {

namespace {

shell::AppOptions options_for(const std::filesystem::path& dir, const std::filesystem::path& resources) {
  auto options = test::small_options();
  options.app_data_dir = dir;
  options.resource_dir = resources;
  // Copied into the lookup below, because the lookup lives on in the services after this function
  // returns.
  const std::string home = dir.string();
  options.services = std::make_shared<platform::SystemServices>(::velmora::test::process_tree(), [home](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return home;
    if (name == "XDG_STATE_HOME") return home + "/local";
    if (name == "XDG_DATA_HOME") return home + "/roaming";
    if (name == "TMPDIR") return home;
    // A variable not listed above reads as unset, so the settings of the machine running the tests
    // stay out.
    return std::nullopt;
  });
  return options;
}

void manage_agent_state(shell::AppBuilder& builder) { builder.manage(std::make_unique<agent::AgentRuntimeState>()); }

}  // namespace

// data_ and work_ are declared before app_, so both folders exist when the options take their
// paths, and they outlive the app on destruction.
AttachmentTest::AttachmentTest()
    : app_(test::registry_of({&bind_attachments_commands}), options_for(data_.path(), work_.path() / "resources"),
           manage_agent_state) {
  for (const char* label : {"main", "note_1"}) {
    // A window the app already opened at start is kept; making a second one under its label is
    // avoided.
    if (!app_.handle().desktop().window(label)) {
      shell::WindowOptions window;
      window.label = label;
      if (auto created = app_.handle().desktop().create_window(window); !created) throw std::runtime_error(created.error());
    }
  }
}

std::filesystem::path AttachmentTest::local_dir() {
  auto folder = shell::local_data_folder(app_.handle());
  if (!folder) throw std::runtime_error(folder.error());
  return *folder;
}

void AttachmentTest::install_harness_runtime(const std::filesystem::path& node) {
  const auto runtime = resource_dir() / "h";
  std::filesystem::create_directories(runtime);
  std::ofstream(runtime / "worker.mjs") << "";
  std::filesystem::copy_file(VELMORA_OFFICE_SCRIPT, runtime / "zandel-office-product.mjs",
                             std::filesystem::copy_options::overwrite_existing);
  // create_symlink fails on an existing name, so an earlier link goes first; remove() accepts a
  // missing one and deletes the link, not its target.
  std::filesystem::remove(runtime / "node");
  std::filesystem::create_symlink(node, runtime / "node");
}

std::filesystem::path AttachmentTest::work_file(const std::string& name, const std::string& content) const {
  const auto path = work_.path() / name;
  // A name may hold folders: "tools/bin/code" first creates tools/bin under the work folder.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

void AttachmentTest::record_attachment(const std::string& conversation, const std::string& id,
                                       const std::filesystem::path& path, std::optional<core::Json> metadata,
                                       const std::string& role, const std::string& type, std::int64_t created_at) {
  // The counter gives m1, m2 and so on, so repeated calls in one test never reuse a message id,
  // even across conversations.
  record_attachment_row(data_.path(), {.conversation = conversation,
                                       .message = "m" + std::to_string(++message_counter_),
                                       .id = id,
                                       .path = path,
                                       .metadata = std::move(metadata),
                                       .role = role,
                                       .type = type,
                                       .created_at = created_at});
}

test::Answer AttachmentTest::call_raw(const std::string& command, std::optional<std::vector<std::uint8_t>> body,
                                      std::vector<std::pair<std::string, std::string>> headers,
                                      const std::string& window) {
  // A promise cannot be copied; sharing it lets the callback be copied and still answer the one
  // future.
  auto answer = std::make_shared<std::promise<test::Answer>>();
  auto answered = answer->get_future();
  shell::Payload payload = core::Json::object();
  // As bytes: a plain vector of bytes would become a JSON array.
  if (body) payload = shell::RawBody(body->begin(), body->end());
  shell::IncomingCall incoming{
      .command = command,
      .webview = {window, window, context::CallOrigin::local()},
      .payload = std::move(payload),
      .headers = std::move(headers),
      .answer = [answer](bool ok, core::Json value) { answer->set_value(test::Answer{ok, std::move(value)}); },
  };
  shell::route_call(app_.app(), std::move(incoming));
  // Blocks until the callback runs, on whichever thread that happens.
  return answered.get();
}

}  // namespace velmora::attachments::testing
