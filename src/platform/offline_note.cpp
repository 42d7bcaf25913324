#include "platform/offline_note.hpp"

#include <unistd.h>

#include <array>
#include <iostream>
#include <mutex>
#include <utility>

#include "platform/child_network.hpp"

namespace velmora::platform {
namespace {

constexpr std::size_t kKinds = static_cast<std::size_t>(ChildKind::handed_to_user) + 1;

// The run's notes: one process-wide record, like the network reaper's,
// since every spawner's start may be the first offline one.
struct OfflineNotes {
  std::mutex mutex;
  bool told_user = false;
  std::array<std::optional<std::string>, kKinds> waiting;
  std::array<bool, kKinds> noted{};
};

OfflineNotes& offline_notes() {
  static auto* record = new OfflineNotes();  // serves until the process ends
  return *record;
}

}  // namespace

std::string offline_note_text(std::string_view reason) {
  if (::access(std::string(kPasta).c_str(), X_OK) != 0) {
    return "本机未安装 pasta（passt 软件包），子进程只能离线运行：只能访问本机上转发给它的服务，无法连接外部网络。"
           "请安装 passt（sudo apt install passt）后重试。";
  }
  return "本机当前没有可用的外部网络（" + std::string(reason) +
         "），子进程只能离线运行：只能访问本机上转发给它的服务，无法连接外部网络。请连接网络后重试。";
}

void note_offline_start(ChildKind kind, std::string_view reason) {
  auto& record = offline_notes();
  std::lock_guard lock(record.mutex);
  const auto slot = static_cast<std::size_t>(kind);
  if (!record.told_user) {
    record.told_user = true;
    std::cerr << "velmora: " << offline_note_text(reason) << std::endl;
  }
  if (!record.noted[slot]) {
    record.noted[slot] = true;
    record.waiting[slot] = offline_note_text(reason);
  }
}

std::optional<std::string> take_offline_note(ChildKind kind) {
  auto& record = offline_notes();
  std::lock_guard lock(record.mutex);
  return std::exchange(record.waiting[static_cast<std::size_t>(kind)], std::nullopt);
}

}  // namespace velmora::platform
