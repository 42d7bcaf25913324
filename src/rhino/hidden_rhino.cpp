#include "rhino/hidden_rhino.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>

#include "core/deadline.hpp"
#include "platform/duplex_child.hpp"
#include "platform/spawn.hpp"
#include "rhino/beta_connections.hpp"
#include "rhino/installation.hpp"

namespace velmora::rhino {

namespace {

bool is_regular_file_following_links(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// "Global Options" first, then "Global Settings"; text before number in each.
std::optional<std::uint32_t> read_load_protection(const platform::FileRegistry& registry) {
  for (const auto* branch : {"Global Options", "Global Settings"}) {
    const auto key = load_protection_key(9, branch);
    if (const auto text = registry.read_text(key, "LoadProtection")) {
      if (const auto value = parse_u32_text(*text)) return value;
    }
    if (const auto number = registry.read_number(key, "LoadProtection")) return number;
  }
  return std::nullopt;
}

struct BackgroundStart {
  std::mutex lock;
  std::optional<std::uint64_t> pid;
};

BackgroundStart& background_start() {
  static BackgroundStart state;
  return state;
}

}  // namespace

std::filesystem::path rhino_program_folder(const std::filesystem::path& install_folder) {
  if (is_regular_file_following_links(install_folder / "Rhino.exe")) return install_folder;
  return install_folder / "System";
}

core::Result<std::uint64_t> launch_hidden_rhino9(platform::ProcessTree& tree, const platform::FileRegistry& registry,
                                                 const std::filesystem::path& program_folder) {
  const auto plugin = registry.read_text(plugin_key(9) + "\\PlugIn", "FileName");
  if (!plugin || !std::filesystem::path(*plugin).is_absolute() || !is_regular_file_following_links(*plugin)) {
    return core::fail(std::string("请先在设置中安装或更新 Rhino 9 插件。"));
  }
  if (read_load_protection(registry) == 2u) {
    return core::fail(
        std::string("Rhino 9 的Velmora插件需要加载确认。请在Velmora设置中点「一键安装 / 更新插件」后重试。"));
  }
  const auto program = program_folder / "Rhino.exe";
  if (!is_regular_file_following_links(program)) return core::fail(std::string("找不到 Rhino 9 启动程序。"));

  std::vector<std::string> environment;
  for (const auto& [name, value] : platform::environment_pairs()) {
    if (name != "VELMORA_RHINO_BACKGROUND_PARENT" && name != "VELMORA_RHINO_APP_EXE" && name != "VELMORA_RHINO_APP_DIR") {
      environment.push_back(name + "=" + value);
    }
  }
  environment.push_back("VELMORA_RHINO_BACKGROUND_PARENT=" + std::to_string(::getpid()));
  environment.push_back("VELMORA_RHINO_APP_EXE=" + program.string());
  environment.push_back("VELMORA_RHINO_APP_DIR=" + program_folder.string());
  platform::SpawnRequest request;
  request.program = program;
  request.arguments = {"/nosplash", "/notemplate"};
  request.environment = std::move(environment);
  request.working_directory = program_folder;
  auto pid = platform::spawn_process(tree, platform::ChildKind::rhino, request);
  if (!pid) return core::fail(std::string("无法启动 Rhino 9 隐藏进程。"));
  if (*pid <= 0) return core::fail(std::string("启动器未返回 Rhino 9 进程 ID。"));
  // Reaped when it ends, so an exited Rhino never lingers as a zombie that
  // still looks like a process.
  std::thread([child = *pid] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return static_cast<std::uint64_t>(*pid);
}

bool is_hidden_rhino_descriptor(const core::Json& descriptor, std::uint64_t pid) {
  const auto* process = core::json_find(descriptor, "processId");
  const auto* major = core::json_find(descriptor, "backgroundRhinoMajor");
  const auto* only = core::json_find(descriptor, "backgroundOnly");
  const auto* id = core::json_find(descriptor, "instanceId");
  return process && process->is_number_integer() && process->get<std::int64_t>() >= 0 &&
         process->get<std::uint64_t>() == pid && major && major->is_number_integer() && major->get<std::int64_t>() == 9 &&
         only && only->is_boolean() && only->get<bool>() && id && id->is_string();
}

core::Result<std::string> start_background_rhino(platform::ProcessTree& tree, const platform::FileRegistry& registry,
                                                 const std::filesystem::path& beta_folder,
                                                 const std::filesystem::path& install_folder,
                                                 BackgroundStartTiming timing) {
  auto& state = background_start();
  std::lock_guard held(state.lock);
  if (!state.pid || !is_live_rhino_process(*state.pid)) {
    core::Result<std::uint64_t> launched = core::fail(std::string());
    try {
      launched = launch_hidden_rhino9(tree, registry, rhino_program_folder(install_folder));
    } catch (...) {
      return core::fail(std::string("Rhino 9 启动任务异常退出。"));
    }
    VELMORA_TRY(launched);
    state.pid = *launched;
  }
  const core::Deadline deadline(timing.limit);
  for (;;) {
    if (deadline.expired()) {
      return core::fail(
          std::string("Rhino 9 隐藏进程未在启动时限内连接。请确认 Rhino 已授权，且已更新Velmora插件。"));
    }
    auto descriptors = read_beta_descriptors(beta_folder);
    VELMORA_TRY(descriptors);
    for (const auto& descriptor : *descriptors) {
      if (is_hidden_rhino_descriptor(descriptor, *state.pid)) return descriptor["instanceId"].get<std::string>();
    }
    if (!is_live_rhino_process(*state.pid)) {
      return core::fail(std::string("Rhino 9 在后台连接就绪前退出，请检查本机授权。"));
    }
    std::this_thread::sleep_for(timing.poll);
  }
}

}  // namespace velmora::rhino
