/*
 * Looks for a running Eagle in two independent ways, by a loopback TCP connect and by a scan of
 * the process entries, and performs single GETs on its local interface. No state is kept between
 * calls, and neither probe has to precede a GET. The port probe folds every failure into false,
 * while the other two hand back an error text.
 */
#include "sources/eagle/eagle_local.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/json/parse.hpp"
#include "core/text.hpp"
#include "net/http_client.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "storage/file_io.hpp"

namespace velmora::sources::eagle {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kProcessProbeFailedText = "检测 Eagle 进程失败：";

bool is_eagle_image(std::string_view name) { return core::ascii_lower(name) == kEagleImageName; }

// The command name and the last part of argv[0] of one /proc entry.
bool runs_eagle(const fs::path& process, const platform::KeptFromChildren& kept) {
  if (auto comm = storage::read_file_bytes(process / "comm", kept)) {
    std::string_view name = *comm;
    // The kernel ends comm with a newline, which would make the comparison fail.
    if (name.ends_with('\n')) name.remove_suffix(1);
    if (is_eagle_image(name)) return true;
  }
  if (auto cmdline = storage::read_file_bytes(process / "cmdline", kept)) {
    // Arguments in cmdline are separated by NUL bytes, so reading it as a C string stops after
    // argv[0]. "/opt/Eagle/Eagle.exe" is cut to "Eagle.exe" and then compared in lower case.
    const std::string_view program(cmdline->c_str());  // argv[0] ends at its NUL
    const auto slash = program.find_last_of('/');
    if (is_eagle_image(slash == std::string_view::npos ? program : program.substr(slash + 1))) return true;
  }
  return false;
}

}  // namespace

bool eagle_probe_port(std::uint16_t port, std::chrono::milliseconds limit) {
  platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  // On a non-blocking socket EINPROGRESS means the handshake is still under way; another error,
  // such as a refused connection, is final.
  if (errno != EINPROGRESS) return false;
  pollfd ready{socket.get(), POLLOUT, 0};
  int polled;
  do {
    polled = ::poll(&ready, 1, static_cast<int>(limit.count()));
  } while (polled < 0 && errno == EINTR);
  if (polled <= 0) return false;
  // poll also wakes when the connect has failed, so being writable proves nothing by itself.
  // SO_ERROR holds the outcome, and 0 means connected.
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

core::Result<bool> eagle_probe_process(const platform::KeptFromChildren& kept, const fs::path& proc_root) {
  std::error_code ec;
  fs::directory_iterator entries(proc_root, ec);
  if (ec) return core::fail(std::string(kProcessProbeFailedText) + platform::os_error_text(ec));
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    // Process entries are the directories named by a number; others such as "self" or "meminfo"
    // are passed over.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (runs_eagle(entry.path(), kept)) return true;  // a process that ended meanwhile reads as nothing
  }
  return false;
}

core::Result<core::Json> eagle_api_get(std::string_view url, std::string_view prefix) {
  const std::string_view trimmed = core::trim_unicode(url);
  // The default prefix runs through "/api/", so the slash after the port must match too, and an
  // address with a longer port such as 415951 is refused.
  if (trimmed.size() < prefix.size() || !trimmed.starts_with(prefix)) {
    return core::fail(std::string(kEagleApiOnlyLocalText));
  }
  net::ClientConfig config;
  config.user_agent = "velmora";
  config.connect_timeout = kEagleNetworkLimit;
  config.total_timeout = 2 * kEagleNetworkLimit;  // sending, then reading the body
  // A followed redirect could leave the address that the prefix check has just accepted.
  config.max_redirects = 0;
  auto client = net::HttpClient::create(std::move(config));
  VELMORA_TRY(client);
  auto answer = (*client)->send(net::get_request(std::string(trimmed)));
  if (!answer) return core::fail("连接 Eagle 本地 API 失败：" + answer.error().message);
  if (answer->status < 200 || answer->status > 299) return core::fail("Eagle API 返回 HTTP " + std::to_string(answer->status));
  auto value = core::parse_json(answer->body);
  if (!value) return core::fail("error decoding response body: " + value.error());
  return std::move(*value);
}

}  // namespace velmora::sources::eagle
