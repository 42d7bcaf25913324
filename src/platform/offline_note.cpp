/*
 * Words the notes about children that run without the outside network or that were refused a
 * service on this machine. note_offline_start writes to one process-wide record under its mutex:
 * the run's first offline start prints to standard error, and the first of each kind also leaves a
 * text that take_offline_note later removes. refused_service_note shares none of that state and
 * works from the child's output and the kept ports alone.
 */
#include "platform/offline_note.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <mutex>
#include <utility>

#include "platform/loopback_ports.hpp"
#include "platform/program_names.hpp"

namespace velmora::platform {
namespace {

// Sizes both arrays that are indexed by the kind's numeric value, so handed_to_user has to stay
// the highest enumerator; a higher one would index past their ends.
constexpr std::size_t kKinds = static_cast<std::size_t>(ChildKind::handed_to_user) + 1;

// The run's notes: one process-wide record (PROCESS_WIDE.md),
// since every spawner's start may be the first offline one.
struct OfflineNotes {
  std::mutex mutex;
  bool told_user = false;
  std::array<std::optional<std::string>, kKinds> waiting;
  // Stays set after the waiting text is taken, so a later offline start of the same kind leaves no
  // second note.
  std::array<bool, kKinds> noted{};
};

OfflineNotes& offline_notes() {
  static auto* record = new OfflineNotes();  // serves until the process ends
  return *record;
}

}  // namespace

std::string offline_note_text(std::string_view reason) {
  // Looked up at each call, so the advice follows the machine's state at that moment; `reason`
  // appears only when pasta is executable.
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
  // Moving the text out would leave the optional engaged with a moved-from string; the exchange
  // empties the slot, so the next call returns nothing.
  return std::exchange(record.waiting[static_cast<std::size_t>(kind)], std::nullopt);
}

std::optional<std::string> refused_service_note(std::string_view output, const KeptFromChildren& kept) {
  constexpr std::string_view kRefusals[] = {"ECONNREFUSED", "Connection refused", "connection refused",
                                            "EACCES",       "Permission denied",  "Couldn't connect to server"};
  if (std::ranges::none_of(kRefusals, [&](std::string_view word) { return output.find(word) != output.npos; })) {
    return std::nullopt;
  }
  // "HOST:PORT", and curl's and git's "HOST port PORT".
  std::string spelled(output);
  for (const std::string_view host : {std::string_view("127.0.0.1 port "), std::string_view("localhost port ")}) {
    for (auto at = spelled.find(host); at != std::string::npos; at = spelled.find(host, at + 1)) {
      // The last 6 characters of each pattern are " port ": "localhost port 3000" becomes
      // "localhost:3000", the form that is searched for ports below.
      spelled.replace(at + host.size() - 6, 6, ":");
    }
  }
  std::vector<std::uint16_t> ports = loopback_ports_named(spelled);
  std::vector<std::uint16_t> once;
  for (const std::uint16_t port : ports) {
    // Keeps the order of first mention and skips repeats: ports 3000, 3000, 4873 become 3000,
    // 4873.
    if (std::ranges::find(once, port) == once.end() && once.size() < 3) once.push_back(port);
  }
  if (once.empty()) return std::nullopt;
  const auto own = kept.ports();
  std::string note;
  for (const std::uint16_t port : once) {
    if (!note.empty()) note += "\n";
    const std::string address = "127.0.0.1:" + std::to_string(port);
    if (std::ranges::find(own, port) != own.end()) {
      note += "velmora: " + address + " 是 Velmora 自身的服务，沙箱中的程序不能连接。";
    } else {
      note += "velmora: 本机 " + address +
              " 上的服务没有转发给沙箱中的程序：只有环境变量（如 HTTP_PROXY、OLLAMA_HOST）、~/.npmrc 或项目的 git "
              "配置中写明的本机地址和本地模型服务的端口可以访问。若需要它，请在其中写明 " + address + "。";
    }
  }
  return note;
}

}  // namespace velmora::platform
