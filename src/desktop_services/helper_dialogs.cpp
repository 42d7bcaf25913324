#include "desktop_services/helper_dialogs.hpp"

#include "platform/captured_run.hpp"
#include "platform/executable_lookup.hpp"

namespace velmora::desktop_services {
namespace {

namespace fs = std::filesystem;

enum class Helper { zenity, kdialog };

struct Found {
  Helper kind;
  fs::path program;
};

// A helper program shows its window on a display: without one it fails at
// start in a way its exit code cannot tell from the user's "no".
bool has_display(const platform::EnvLookup& environment) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (auto value = environment(name); value && !value->empty()) return true;
  }
  return false;
}

std::optional<Found> find_helper(const platform::EnvLookup& environment) {
  if (!has_display(environment)) return std::nullopt;
  const auto path = environment("PATH");
  if (!path) return std::nullopt;
  if (auto zenity = platform::find_executable_in_path("zenity", *path)) return Found{Helper::zenity, *zenity};
  if (auto kdialog = platform::find_executable_in_path("kdialog", *path)) return Found{Helper::kdialog, *kdialog};
  return std::nullopt;
}

// zenity: 0 answered, 1 cancelled or closed, 5 its --timeout passed.
// kdialog: 0 answered (yes), 1 cancelled (no), 2 closed.
enum class Exit { answered, refused, closed, timed_out };

core::Result<std::pair<Exit, std::string>> run_helper(platform::ProcessTree& tree, const fs::path& program,
                                                      std::vector<std::string> arguments,
                                                      const platform::StopSignal* closing) {
  platform::CapturedRunRequest request;
  request.program = program;
  request.arguments = std::move(arguments);
  request.read_output = true;
  request.stop = closing;
  auto run = platform::run_captured(tree, request);
  if (!run) return core::fail(program.filename().string() + " could not be started: " + run.error());
  if (closing && closing->stopped()) return core::fail(std::string(platform::kDialogsClosed));
  std::string output = std::move(run->output);
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  if (!run->status.by_signal) {
    switch (run->status.code) {
      case 0: return std::pair{Exit::answered, std::move(output)};
      case 1: return std::pair{Exit::refused, std::string()};
      case 2: return std::pair{Exit::closed, std::string()};
      case 5: return std::pair{Exit::timed_out, std::string()};
      default: break;
    }
  }
  return core::fail(program.filename().string() + " failed (" + run->status.text() + "): " + run->errors);
}

core::Result<platform::DialogAnswer> path_answer(core::Result<std::pair<Exit, std::string>> run,
                                                 const fs::path& program) {
  VELMORA_TRY(run);
  if (run->first == Exit::timed_out) return core::fail(program.filename().string() + " did not answer in time");
  if (run->first != Exit::answered || run->second.empty()) return platform::DialogAnswer();
  return platform::DialogAnswer(std::move(run->second));
}

std::string folder_with_slash(const fs::path& folder) {
  std::string text = folder.string();
  if (!text.ends_with('/')) text += '/';
  return text;
}

std::string patterns(const platform::FileFilter& filter) {
  std::string text;
  for (const auto& extension : filter.extensions) {
    if (!text.empty()) text += ' ';
    text += "*." + extension;
  }
  return text;
}

// zenity's filters: one "--file-filter=<name> | <patterns>" each.
void add_zenity_filters(std::vector<std::string>& arguments, const std::vector<platform::FileFilter>& filters) {
  for (const auto& filter : filters) arguments.push_back("--file-filter=" + filter.name + " | " + patterns(filter));
}

// kdialog's filter argument: "<name> (<patterns>)" lines.
std::string kdialog_filters(const std::vector<platform::FileFilter>& filters) {
  std::string lines;
  for (const auto& filter : filters) {
    if (!lines.empty()) lines += '\n';
    lines += filter.name + " (" + patterns(filter) + ")";
  }
  return lines;
}

}  // namespace

std::optional<core::Result<platform::DialogAnswer>> HelperDialogs::pick_folder(
    const platform::FolderPickRequest& request) const {
  const auto helper = find_helper(environment_);
  if (!helper) return std::nullopt;
  std::vector<std::string> arguments;
  if (helper->kind == Helper::zenity) {
    arguments = {"--file-selection", "--directory", "--title=" + request.title,
                 "--timeout=" + std::to_string(limit_.count())};
    if (request.start_folder) arguments.push_back("--filename=" + folder_with_slash(*request.start_folder));
  } else {
    arguments = {"--title", request.title, "--getexistingdirectory"};
    if (request.start_folder) arguments.push_back(request.start_folder->string());
  }
  return path_answer(run_helper(tree_, helper->program, std::move(arguments), closing_), helper->program);
}

std::optional<core::Result<platform::DialogAnswer>> HelperDialogs::open_file(
    const platform::OpenFileRequest& request) const {
  const auto helper = find_helper(environment_);
  if (!helper) return std::nullopt;
  std::vector<std::string> arguments;
  if (helper->kind == Helper::zenity) {
    arguments = {"--file-selection", "--title=" + request.title, "--timeout=" + std::to_string(limit_.count())};
    add_zenity_filters(arguments, request.filters);
  } else {
    arguments = {"--title", request.title, "--getopenfilename", "", kdialog_filters(request.filters)};
  }
  return path_answer(run_helper(tree_, helper->program, std::move(arguments), closing_), helper->program);
}

std::optional<core::Result<platform::DialogAnswer>> HelperDialogs::save_file(
    const platform::SaveFileRequest& request) const {
  const auto helper = find_helper(environment_);
  if (!helper) return std::nullopt;
  const std::string start = request.start_folder ? folder_with_slash(*request.start_folder) : std::string();
  std::vector<std::string> arguments;
  if (helper->kind == Helper::zenity) {
    arguments = {"--file-selection", "--save", "--confirm-overwrite", "--title=" + request.title,
                 "--timeout=" + std::to_string(limit_.count())};
    if (!start.empty() || !request.default_name.empty()) arguments.push_back("--filename=" + start + request.default_name);
    add_zenity_filters(arguments, request.filters);
  } else {
    arguments = {"--title", request.title, "--getsavefilename", start + request.default_name,
                 kdialog_filters(request.filters)};
  }
  return path_answer(run_helper(tree_, helper->program, std::move(arguments), closing_), helper->program);
}

std::optional<core::Result<platform::ConfirmChoice>> HelperDialogs::confirm(
    const platform::ConfirmRequest& request) const {
  const auto helper = find_helper(environment_);
  if (!helper) return std::nullopt;
  std::vector<std::string> arguments;
  if (helper->kind == Helper::zenity) {
    // --no-markup: the message is shown as text, never read as Pango markup.
    arguments = {"--question",
                 "--no-markup",
                 "--title=" + request.title,
                 "--text=" + request.message,
                 "--ok-label=" + request.accept_label,
                 "--cancel-label=" + request.decline_label,
                 "--timeout=" + std::to_string(limit_.count())};
  } else {
    arguments = {"--title",    request.title,         "--yes-label", request.accept_label,
                 "--no-label", request.decline_label, "--yesno",     request.message};
  }
  auto run = run_helper(tree_, helper->program, std::move(arguments), closing_);
  VELMORA_TRY(run);
  switch (run->first) {
    case Exit::answered: return platform::ConfirmChoice::accepted;
    case Exit::refused: return platform::ConfirmChoice::declined;
    default: return platform::ConfirmChoice::closed;
  }
}

}  // namespace velmora::desktop_services
