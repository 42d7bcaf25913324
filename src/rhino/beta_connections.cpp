/*
 * Finds running plug-in instances through their descriptor files and relays JSON requests to them.
 * A request checks its route, reads the folder again, picks the instance by id and posts to the
 * URL and token found there. Reading drops files that do not parse, merges equal duplicates,
 * refuses contradictory ones and leaves out instances whose process is gone. Later steps index
 * descriptor members directly, relying on parse_beta_descriptor having checked them.
 */
#include "rhino/beta_connections.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/text.hpp"
#include "net/http_client.hpp"
#include "platform/unique_fd.hpp"
#include "rhino/bounded_body.hpp"
#include "rhino/json_fields.hpp"

namespace velmora::rhino {

namespace {

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
  // from hanging on a FIFO. The checks below use fstat on this descriptor, so they concern the
  // very file that is read.
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > kMaxDescriptorBytes) {
    return std::nullopt;
  }
  // One byte more than the limit is requested so that a file that grew after fstat is noticed:
  // 4097 bytes read means too large.
  std::string text(kMaxDescriptorBytes + 1, '\0');
  std::size_t used = 0;
  while (used < text.size()) {
    const ssize_t got = ::read(fd.get(), text.data() + used, text.size() - used);
    // A read interrupted by a signal is repeated and does not end the file early.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<std::size_t>(got);
  }
  if (used > kMaxDescriptorBytes) return std::nullopt;
  text.resize(used);
  return text;
}

const std::string* text_member(const core::Json& object, std::string_view key) {
  const auto* value = core::json_find(object, key);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// A missing, negative or non-integer processId gives no value, and read_beta_descriptors then
// keeps the descriptor without a liveness check.
std::optional<std::uint64_t> process_id(const core::Json& descriptor) {
  const auto* value = core::json_find(descriptor, "processId");
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::uint64_t>();
  return std::nullopt;
}

}  // namespace

core::Result<std::vector<core::Json>> read_beta_descriptors(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> paths;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) {
    // A folder that does not exist means no instance has announced itself, which is an empty list
    // and not a failure.
    if (error == std::errc::no_such_file_or_directory) return std::vector<core::Json>();
    return core::fail(error.message());
  }
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (core::is_valid_utf8(name) && is_descriptor_file_name(name)) paths.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes it predictable which of several equal
  // descriptors is kept.
  std::sort(paths.begin(), paths.end());
  // Only files with a matching name count, and the limit applies before one is opened: 128 pass,
  // 129 fail the whole call.
  if (paths.size() > kMaxDescriptorFiles) return core::fail(std::string("Too many Rhino instance descriptors"));
  std::vector<core::Json> accepted;
  for (const auto& path : paths) {
    auto text = read_small_file(path);
    // An unreadable or invalid file is skipped, so one bad descriptor does not hide the other
    // instances.
    if (!text) continue;
    auto descriptor = parse_beta_descriptor(*text);
    if (!descriptor) continue;
    const auto& id = (*descriptor)["instanceId"];
    // The same id with the same URL and token is a harmless repeat and is dropped. If either
    // differs, the whole read fails, since a request for that id could go to two places. The id is
    // a reference into the descriptor, so this search must come before the move below.
    const auto same = std::find_if(accepted.begin(), accepted.end(), [&](const core::Json& d) { return d["instanceId"] == id; });
    if (same == accepted.end()) {
      accepted.push_back(std::move(*descriptor));
    } else if ((*same)["url"] != (*descriptor)["url"] || (*same)["token"] != (*descriptor)["token"]) {
      return core::fail(std::string("Conflicting Rhino instance descriptors; refusing ambiguous routing"));
    }
  }
  std::stable_sort(accepted.begin(), accepted.end(), [](const core::Json& a, const core::Json& b) {
    return a["instanceId"].get<std::string>() < b["instanceId"].get<std::string>();
  });
  std::erase_if(accepted, [](const core::Json& d) {
    const auto pid = process_id(d);
    return pid && !is_live_rhino_process(*pid);
  });
  return accepted;
}

std::vector<core::Json> page_connections(const std::vector<core::Json>& descriptors) {
  std::vector<core::Json> visible;
  for (const auto& descriptor : descriptors) {
    const auto* background = core::json_find(descriptor, "backgroundOnly");
    // Only a real boolean true hides an instance; a missing member or another type leaves it
    // visible.
    if (background && background->is_boolean() && background->get<bool>()) continue;
    // The token is erased from a copy, so the caller's list keeps what it needs to authenticate.
    core::Json page = descriptor;
    page.erase("token");
    visible.push_back(std::move(page));
  }
  return visible;
}

// Resolves the exe link under /proc. A process that has ended, or whose link may not be read,
// counts as not live.
bool is_live_rhino_process(std::uint64_t pid) {
  // Zero names no process, and values of 2^32 and above are rejected before the lookup.
  if (pid == 0 || pid >= (std::uint64_t{1} << 32)) return false;
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error) return false;
  return core::equals_ignore_ascii_case(program.filename().string(), "rhino.exe");
}

std::string trim_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

core::Result<core::Json> send_rhino_beta_request(const std::filesystem::path& folder, std::string_view instance_id,
                                                 std::string_view path, const core::Json& body) {
  if (path != "/mcp" && path != "/velmora/ack" && path != "/velmora/heartbeat") {
    return core::fail(std::string(kRouteRefusedText));
  }
  auto descriptors = read_beta_descriptors(folder);
  VELMORA_TRY(descriptors);
  const auto instance = std::find_if(descriptors->begin(), descriptors->end(), [&](const core::Json& d) {
    return d["instanceId"].get<std::string>() == instance_id;
  });
  if (instance == descriptors->end()) return core::fail(std::string(kUnknownInstanceText));
  std::string text = core::write_json(body);
  if (text.size() > kMaxBetaRequestBytes) return core::fail(std::string("Rhino 请求过大"));

  net::ClientConfig config;
  // Modelling calls on /mcp may run long and get 125 seconds; the acknowledgement and heartbeat
  // routes get 5.
  config.total_timeout = path == "/mcp" ? std::chrono::seconds(125) : std::chrono::seconds(5);
  // With no redirects allowed, the bearer token goes only to the address in the descriptor.
  config.max_redirects = 0;
  auto client = net::HttpClient::create(std::move(config));
  VELMORA_TRY(client);
  net::HttpRequest request;
  request.method = "POST";
  request.url = trim_trailing_slashes((*instance)["url"].get<std::string>()) + std::string(path);
  request.headers = {{"Authorization", "Bearer " + (*instance)["token"].get<std::string>()},
                     {"Content-Type", "application/json"}};
  request.body = std::move(text);
  // Must come before send, which takes the request by move: this call installs the callbacks that
  // fill the returned string while the answer arrives.
  const auto answer = collect_bounded_body(request, kMaxBetaAnswerBytes, "Rhino 响应过大");
  auto response = (*client)->send(std::move(request));
  if (!response) {
    // A sink failure carries the too-large text, and a break in the body after a status had
    // arrived keeps its own message. Other failures, such as a refused connection, get the one
    // general text below.
    if (response.error().sink_failed) return core::fail(response.error().message);
    if (response.error().response_status != 0 && response.error().stage == net::NetworkStage::body) {
      return core::fail(response.error().message);
    }
    return core::fail(std::string("Rhino 本机连接中断或正忙，请检查面板和文档"));
  }
  // The body is parsed before the status is judged, so an HTML page sent with status 500 is
  // reported as invalid JSON, not as a failed request.
  auto value = core::parse_json(*answer);
  if (!value) return core::fail(std::string("Rhino 没有返回有效 JSON"));
  if (response->status >= 200 && response->status <= 299) return std::move(*value);
  if (value->is_object()) {
    if (const auto* error = text_member(*value, "error")) return core::fail(*error);
  }
  return core::fail(std::string("Rhino 请求失败"));
}

}  // namespace velmora::rhino
