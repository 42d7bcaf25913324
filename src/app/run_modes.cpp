#include "app/run_modes.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <iostream>
#include <sstream>
#include <thread>

#include "app/held_startup_errors.hpp"
#include "app/resource_folder.hpp"
#include "app/setup.hpp"
#include "plugins/command_catalog.hpp"
#include "plugins/plugin_operations.hpp"
#include "app/startup.hpp"
#include "app/termination.hpp"
#include "app/test_faults.hpp"
#include "commands/command_table.hpp"
#include "core/json/parse.hpp"
#include "core/json/raw_bytes.hpp"
#include "core/json/write.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "app/data_folder_secrets.hpp"
#include "app/davore_address.hpp"
#include "app/desktop_session.hpp"
#include "gtk_desktop/gtk_desktop.hpp"
#include "gtk_desktop/gtk_clipboard.hpp"
#include "gtk_desktop/gtk_dialogs.hpp"
#include "gtk_desktop/gtk_drag_and_drop_link.hpp"
#include "gtk_desktop/gtk_key_grab_shortcuts.hpp"
#include "platform/durable_files.hpp"
#include "platform/known_folders.hpp"
#include "platform/landlock.hpp"
#include "platform/os_error.hpp"
#include "platform/process_info.hpp"
#include "platform/process_tree.hpp"
#include "platform/sandbox.hpp"
#include "platform/spawn.hpp"
#include "platform/system_services.hpp"
#include "shell/app_bridge_host.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/bridge/web_bridge.hpp"
#include "shell/call_router.hpp"
#include "shell/command_call.hpp"
#include "shell/monitor.hpp"
#include "shell/single_instance.hpp"
#include "sources/bridge_startup.hpp"
#include "storage/secret_files.hpp"
#include "updates/update_cache_startup.hpp"

namespace velmora::app {
namespace {

ResourceFolder program_resource_folder(const CliOptions& cli) {
  auto executable = platform::current_executable_path();
  return find_resource_folder(cli.resource_dir, platform::process_environment(),
                              executable ? std::optional<std::filesystem::path>(*executable) : std::nullopt);
}

core::Result<shell::AppOptions> app_options(const CliOptions& cli, const std::string& identifier,
                                            const ResourceFolder& resources) {
  shell::AppOptions options;
  // A chosen root holds the local data too, so such a run writes nothing
  // into the home folder's data folders.
  if (auto root = chosen_app_data_root(cli, platform::process_environment())) {
    options.app_data_dir = *root;
    options.local_data_dir = *root / kLocalDataFolderName;
  } else {
    options.app_data_dir = default_app_data_dir(identifier);
  }
  if (cli.monitors) {
    auto monitors = shell::parse_monitor_layout(*cli.monitors);
    if (!monitors) return core::fail("--monitors: " + monitors.error());
    options.monitors = std::move(*monitors);
  }
  if (cli.port) options.bridge_port = *cli.port;
  options.resource_dir = resources.dir;
  return options;
}

// Whether the session has a display GTK may open.
bool display_available(const platform::EnvLookup& env) {
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    if (auto value = env(name); value && !value->empty()) return true;
  }
  return false;
}

struct Started {
  std::shared_ptr<commands::CommandRegistry> registry;
  context::ApplicationContext context;
};

// `only`: bind just that command's binder (a single call); else every command.
core::Result<Started> start_common(std::optional<commands::CommandId> only = std::nullopt) {
  auto registry = only ? build_command_registry_for(*only) : build_command_registry();
  VELMORA_TRY(registry);
  auto context = build_context_with_large_stack();
  VELMORA_TRY(context);
  return Started{std::move(*registry), std::move(*context)};
}

// The JSON text itself, "@FILE" for a file's content, or "-" for standard
// input: arguments beyond the command line's length limit.
core::Result<std::string> arguments_text(const std::string& given, std::istream& in) {
  if (given == "-") {
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return core::fail("cannot read the JSON arguments from standard input");
    return text.str();
  }
  if (!given.starts_with('@')) return given;
  const std::filesystem::path path = given.substr(1);
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  if (!file || file.bad()) return core::fail("cannot read the JSON arguments file " + path.string());
  return text.str();
}

core::Result<core::Json> invoke_arguments(const CliOptions& cli, std::istream& in) {
  if (!cli.arguments_json) return core::Json::object();
  auto text = arguments_text(*cli.arguments_json, in);
  VELMORA_TRY(text);
  auto parsed = core::parse_json(*text);
  if (!parsed) return core::fail("invalid JSON arguments: " + parsed.error());
  if (!shell::are_call_arguments(*parsed)) return core::fail(std::string(shell::kArgumentsNotObjectText));
  return parsed;
}

// The process plug-in's restart: the application has shut down (the
// single-instance lock is free), so the program starts again in its place.
void restart_program(platform::ProcessTree& tree) {
  auto program = platform::current_executable_path();
  std::vector<std::string> args = platform::current_process_arguments();
  if (!program || args.empty()) {
    std::cerr << "velmora: the restart failed: the program's own path or arguments are unknown\n";
    return;
  }
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  // What this run started ends with it, as at any other end.
  tree.end();
  // The new program must not start holding this one's sockets and files.
  platform::close_descriptors_on_exec();
  ::execv(program->c_str(), argv.data());
  std::cerr << "velmora: the restart failed: " << platform::os_error_text(errno) << "\n";
}

}  // namespace

int list_commands(std::ostream& out) {
  auto registry = build_command_registry();
  if (!registry) {
    std::cerr << "velmora: " << registry.error() << "\n";
    return kFatalStartupExit;
  }
  const auto& infos = commands::command_infos();
  for (std::size_t i = 0; i < infos.size(); ++i) {
    out << infos[i].name << '\t' << ((*registry)->available(i) ? "available" : "unavailable") << '\n';
  }
  return 0;
}

int run_invoke(const CliOptions& cli, platform::ProcessTree& tree, std::istream& in, std::ostream& out,
               std::ostream& err) {
  auto arguments = invoke_arguments(cli, in);
  if (!arguments) {
    err << arguments.error() << "\n";
    return 2;
  }
  // A name outside the list binds everything: the call then fails as it
  // would in the application.
  const auto index = commands::find_command(cli.command);
  auto started = start_common(index ? std::optional(static_cast<commands::CommandId>(*index)) : std::nullopt);
  if (!started) {
    err << started.error() << "\n";
    return kFatalStartupExit;
  }
  // Looked up once: the executable's path and the candidate folders.
  const ResourceFolder resources = program_resource_folder(cli);
  auto options = app_options(cli, started->context.config.identity.identifier, resources);
  if (!options) {
    err << options.error() << "\n";
    return 2;
  }
  options->headless_tool = true;
  // No answer comes from a folder that is not there.
  if (auto usable = shell::check_data_folder(options->app_data_dir); !usable) {
    err << "velmora: " << usable.error() << "\n";
    return kFatalStartupExit;
  }
  // Held to the end of the run.
  auto kept = keep_data_folder_secrets(*options, started->context.config.identity.identifier, tree);
  if (!kept) {
    err << "velmora: " << kept.error() << "\n";
    return kFatalStartupExit;
  }
  // The same hint as at start: a command that needs the resources fails
  // with its own text, which does not say where they were looked for.
  if (auto warning = resource_folder_warning(resources)) err << *warning << "\n";

  PreparedApp prepared = prepare_app(StartMode::Tool, tree);
  options->process_tree = &tree;
  auto app = prepared.builder.build(started->context, std::move(*options));
  if (!app) {
    err << app.error() << "\n";
    return kFatalStartupExit;
  }
  attach_dispatcher(prepared, **app, started->registry);

  // The call is the loop's first work, on this thread (no loop thread to
  // start); its answer, from the loop or a task, ends the loop.
  std::optional<std::pair<bool, core::Json>> answer;
  std::mutex answer_mutex;
  const std::string label = cli.window_label.value_or("main");
  shell::IncomingCall call{
      .command = cli.command,
      .webview = {label, label, context::CallOrigin{}},
      .payload = std::move(*arguments),
      .headers = {},
      .answer =
          [&answer, &answer_mutex, handle = (*app)->handle()](bool ok, core::Json value) {
            {
              std::lock_guard lock(answer_mutex);
              answer.emplace(ok, std::move(value));
            }
            handle.exit(0);
          },
      .may_run_on_caller = false,
  };
  (*app)->run([&app, trusted = !cli.window_label, call = std::move(call)]() mutable {
    if (trusted) {
      shell::route_trusted_call(**app, std::move(call));
    } else {
      shell::route_call(**app, std::move(call));
    }
  });
  // The run has joined every thread: an answer given at all has been given.
  std::lock_guard lock(answer_mutex);
  if (!answer) {
    err << "the application ended before the call was answered\n";
    return 1;
  }
  auto& [ok, value] = *answer;

  if (ok) {
    // A raw-bytes answer (a model file) is written as it is, without a line feed.
    if (const auto* bytes = core::raw_bytes_of(value)) {
      out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
      return 0;
    }
    out << core::write_json(value) << "\n";
    return 0;
  }
  err << (value.is_string() ? value.get<std::string>() : core::write_json(value)) << "\n";
  return 1;
}

int run_application(const CliOptions& cli, platform::ProcessTree& tree) {
  catch_termination_signals(tree);
  // Before anything is started, for the whole run: orphans of the run's own
  // tree stay in it, and end with it.
  tree.adopt_orphans();
  auto started = start_common();
  if (!started) {
    std::cerr << started.error() << "\n";
    return kFatalStartupExit;
  }
  // Looked up once: the executable's path and the candidate folders.
  const ResourceFolder resources = program_resource_folder(cli);
  auto options = app_options(cli, started->context.config.identity.identifier, resources);
  if (!options) {
    std::cerr << options.error() << "\n";
    return 2;
  }
  // The data folder, then the instance on it, before anything opens (the
  // display): a later launch hands over here, or says that the folder is in
  // use and by which process.
  if (auto usable = shell::prepare_data_folder(options->app_data_dir); !usable) {
    std::cerr << "velmora: " << usable.error() << "\n";
    return kFatalStartupExit;
  }
  auto claim = shell::InstanceClaim::take(started->context.config.identity.identifier, options->app_data_dir,
                                          shell::SingleInstanceOptions{});
  if (!claim) {
    std::cerr << "velmora: " << claim.error() << "\n";
    return kFatalStartupExit;
  }
  // Held to the end of the run.
  auto kept = keep_data_folder_secrets(*options, started->context.config.identity.identifier, tree);
  if (!kept) {
    std::cerr << "velmora: " << kept.error() << "\n";
    return kFatalStartupExit;
  }
  // From here a failed start writes its one line alone.
  HeldStartupErrors held;
  if (auto warning = resource_folder_warning(resources)) std::cerr << *warning << std::endl;
  if (const auto& reason = platform::sandbox_unavailable_reason(tree)) {
    std::cerr << "velmora: child sandboxes are not available (" << *reason
              << "): workspace commands are refused, other children run without one" << std::endl;
  } else if (platform::landlock_abi() == 0) {
    std::cerr << "velmora: " << platform::kNoLandlockStartText << std::endl;
  }
  const std::uint16_t port = options->bridge_port;
  // An installer's temporary folders are put back before any thread of the
  // application starts, as the environment is shared by every thread (so
  // before the app's random source exists: the process's own names the twin).
  if (!options->local_data_dir.empty()) {
    updates::restore_installer_temp_environment(options->local_data_dir, tree.kept(), core::os_random());
  } else if (auto local = platform::local_app_data_folder(platform::process_environment())) {
    updates::restore_installer_temp_environment(*local / started->context.config.identity.identifier, tree.kept(),
                                                core::os_random());
  }

  // On a display the windows are GTK windows; GTK is loaded only then.
  std::shared_ptr<gtk_desktop::GtkDesktop> gtk;
  if (!cli.virtual_desktop && display_available(platform::process_environment())) {
    auto opened = gtk_desktop::GtkDesktop::open(
        *started->context.frontend_assets,
        storage::secret_file_path(options->app_data_dir, storage::SecretFile::front_end_web_data), tree.kept());
    if (opened) {
      gtk = *opened;
      options->window_system = gtk->window_system();
    } else {
      std::cerr << "windows stay on the virtual desktop: " << opened.error() << std::endl;
    }
  }

  PreparedApp prepared = prepare_app(StartMode::Application, tree, std::move(*claim));
  prepared.builder.plugin(
      plugins::make_command_catalog_plugin(plugins::command_catalog(*started->registry, started->context.access())));
  options->process_tree = &tree;
  auto app = prepared.builder.build(started->context, std::move(*options));
  if (!app) {
    held.fail("velmora: running the application failed: " + app.error());
    return kFatalStartupExit;
  }
  attach_dispatcher(prepared, **app, started->registry);
  if (gtk) (void)(*app)->handle().manage(std::make_unique<DisplayDialogs>(DisplayDialogs{gtk_desktop::make_gtk_dialogs(gtk)}));
  if (gtk) (*app)->handle().services().set_clipboard(gtk_desktop::make_display_clipboard(gtk));
  if (auto grabs = gtk_desktop::make_key_grab_shortcuts(gtk, shortcut_listener((*app)->handle()))) {
    (void)(*app)->handle().manage(std::make_unique<DisplayShortcuts>(DisplayShortcuts{std::move(grabs)}));
  }
  const auto drag_and_drop = gtk ? gtk_desktop::connect_gtk_drag_and_drop((*app)->handle(), gtk) : nullptr;
  // Before the children that serving starts: none of them sees the file.
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  core::Result<DavoreAddressFile> address_file = core::fail(std::string("standard output is a terminal"));
  if (!terminal) {
    auto path = davore_address_path((*app)->handle().identifier(), (*app)->handle().options().app_data_dir);
    address_file = path ? DavoreAddressFile::create(*path, tree.kept()) : core::fail(path.error());
  }
  prepare_before_serving((*app)->handle());

  shell::AppBridgeHost host(**app);
  shell::WebBridge bridge(tree);
  if (auto listening = bridge.start(host, shell::BridgeOptions{.port = port, .token = {}}); !listening) {
    // The application's threads are joined first: what they log as they
    // stop is dropped with what they logged as they started.
    (void)(*app)->shutdown();
    held.fail("velmora: running the application failed: " + listening.error());
    return kFatalStartupExit;
  }
  // Before the address is out: whoever reads it may signal at once, and the
  // signal then stops the run in order.
  const TerminationWatch signals((*app)->handle(), tree);
  const std::string davore_page = bridge.page_url("main", "index.html");
  if (gtk) gtk->attach(host);
  // The key goes to a terminal only: other output is kept (a session log).
  if (address_file) {
    if (auto written = address_file->write(davore_page); !written) address_file = core::fail(written.error());
  }
  if (auto* served = (*app)->handle().try_state<ServedDavorePage>()) {
    served->set(bridge.origin(), davore_key_place(terminal, address_file));
  }
  const std::string prefix = gtk ? "Velmora is running in windows on the display." : "Velmora is running.";
  if (terminal) {
    std::cout << (gtk ? prefix + " The davore is also served at " + davore_page : davore_address_line(davore_page))
              << std::endl;
  } else {
    std::cout << davore_start_line(prefix, bridge.origin(), address_file) << std::endl;
  }
  held.release();

  inject_test_faults((*app)->handle());
  const int code = (*app)->run();
  if (gtk) gtk->detach();
  bridge.stop();
  // The extension bridge's connection threads hold the app handle.
  sources::stop_browser_extension_bridge((*app)->handle());
  // The next run writes its own address; exec would leave this one's file.
  address_file = core::fail(std::string("the run has ended"));
  if (plugins::restart_requested()) restart_program(tree);
  return code;
}

}  // namespace velmora::app
