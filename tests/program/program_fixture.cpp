/*
 * Runs the built program as a child process, learns its port and token from the line it prints,
 * and then talks to it over loopback. A home supplies the environment, the constructor of a run
 * reads the address, and from then on the command helpers all go through one function that writes
 * the HTTP request by hand and turns the reply into an answer. The port and token found at the
 * start are shared by the command calls and the events socket, so nothing can be called before
 * that line has been read. The remaining helpers build on this: they sign in, store chat records,
 * poll, retry starts, and probe sandboxes and ports.
 */
#include "program/program_fixture.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <regex>
#include <thread>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "support/davore_address.hpp"
#include "support/time_factor.hpp"
#include "support_net/socket_io.hpp"

namespace velmora::test {
namespace {

// A bridge call may wait for a harness process or the fake cloud.
constexpr std::chrono::seconds kCallLimit{60};

}  // namespace

VelmoraRun::VelmoraRun(std::vector<std::string> args, const EnvChanges& env, std::vector<std::string> launcher)
    : process_([&] {
        // The program goes to the front first and the launcher in front of that: args {"-x"} with
        // launcher {"wrap", "--"} become wrap -- velmora -x.
        args.insert(args.begin(), kVelmoraProgram);
        args.insert(args.begin(), launcher.begin(), launcher.end());
        return args;
      }(), env) {
  const auto line = process_.read_line();
  static const std::regex address(R"((http://127\.0\.0\.1:(\d+)/\S*[?&]token=([0-9a-f]+)\S*))");
  std::smatch match;
  const std::string full = line ? davore_address_from_line(*line).value_or("") : "";
  // Leaving early keeps the port at 0, which is what makes `running()` answer false. The failure
  // recorded here does not throw, so the caller still gets an object and has to ask.
  if (!line || !std::regex_search(full, match, address)) {
    ADD_FAILURE() << "velmora printed no page address: " << line.value_or("(nothing)") << "\n" << process_.err();
    return;
  }
  page_address_ = match[1].str();
  port_ = static_cast<std::uint16_t>(std::stoi(match[2].str()));
  token_ = match[3].str();
}

pid_t VelmoraRun::pid() const { return process_.pid(); }

BridgeAnswer VelmoraRun::call_raw(const std::string& command, const std::string& body,
                                  const std::vector<std::pair<std::string, std::string>>& headers,
                                  const std::string& window) {
  // The command and window names go into the request line as they are, without percent-encoding,
  // so they must already be fit for a URL. The length counts the body's bytes, which lets raw
  // bodies hold zeros or line breaks.
  std::string request = "POST /__velmora/invoke/" + command + "?window=" + window + " HTTP/1.1\r\n" +
                        "Host: 127.0.0.1:" + std::to_string(port_) + "\r\nVelmora-Token: " + token_ +
                        "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  request += "\r\n" + body;
  const auto reply = parse_raw_response(exchange(port_, request, kCallLimit));
  // Transport and parse failures take the same shape as a rejection: not ok, with a string value
  // that `error()` returns as plain text.
  if (!reply) return {false, "no HTTP answer from the bridge"};
  auto value = core::parse_json(reply->body);
  if (!value) return {false, "unreadable answer (HTTP " + std::to_string(reply->status) + "): " + reply->body};
  // Only status 200 counts as resolved; with any other status the parsed body is kept as the
  // rejection's value.
  return {reply->status == 200, std::move(*value)};
}

BridgeAnswer VelmoraRun::call(const std::string& command, const core::Json& args, const std::string& window) {
  return call_raw(command, core::write_json(args), {{"Content-Type", "application/json"}}, window);
}

void sign_in(VelmoraRun& run) {
  // The challenge id in the first answer has to be handed back in the second call, so the order is
  // fixed.
  const core::Json challenge = run.call_ok("request_email_verification", {{"email", "user@example.test"}});
  run.call_ok("verify_email_registration",
              {{"email", "user@example.test"}, {"challengeId", challenge["challengeId"]}, {"code", "123456"}});
}

core::Json VelmoraRun::call_ok(const std::string& command, const core::Json& args) {
  auto answer = call(command, args);
  // EXPECT does not end the test: after a rejection the caller goes on with the rejection's value,
  // often a plain string instead of the object it expected.
  EXPECT_TRUE(answer.ok) << command << ": " << answer.error();
  return answer.value;
}

std::unique_ptr<PageSocket> VelmoraRun::open_events(const std::string& window) const {
  const std::string origin = "http://127.0.0.1:" + std::to_string(port_);
  // The cookie's name carries the port, as in velmora_token_4100, and the origin has to name the
  // same port.
  return std::make_unique<PageSocket>(port_, window,
                                      HeaderList{{"Cookie", "velmora_token_" + std::to_string(port_) + "=" + token_},
                                                 {"Sec-Fetch-Site", "same-origin"},
                                                 {"Origin", origin}});
}

void attach_chat_file(VelmoraRun& run, const std::string& conversation, const std::string& attachment_id,
                      const std::filesystem::path& path) {
  // Conversation, message, attachment: each record names the id of the one before it. The message
  // id is always "u1", so a second call on the same run writes to that same message again.
  run.call_ok("chat_upsert_conversation", {{"conversation",
                                            {{"id", conversation}, {"title", "t"}, {"model", "m"}, {"createdAt", 1},
                                             {"updatedAt", 1}, {"archived", false}}}});
  run.call_ok("chat_upsert_message", {{"message",
                                       {{"id", "u1"}, {"conversationId", conversation}, {"content", "x"},
                                        {"role", "user"}, {"status", "completed"}, {"createdAt", 1}}}});
  run.call_ok("chat_upsert_attachment", {{"attachment",
                                          {{"id", attachment_id}, {"messageId", "u1"}, {"type", "file"},
                                           {"path", path.string()}, {"createdAt", 1}}}});
}

core::Json open_page_channel(PageSocket& page, int nonce) {
  page.send_text(R"({"type":"open_channel","nonce":)" + std::to_string(nonce) + "}");
  core::Json frame = page.read_json();
  // Frames with an "event" key are passed over, at most 20 of them. If the 21st is an event too,
  // it is returned as it is, so callers should check what they got.
  for (int passed = 0; frame.contains("event") && passed < 20; ++passed) frame = page.read_json();
  return frame;
}

ProcessResult VelmoraRun::stop() {
  // The process is terminated once and its result kept; a later call returns the kept one, and
  // `running()` is false from here on.
  if (!ended_) ended_ = process_.terminate();
  return *ended_;
}

EnvChanges ProgramHome::environment() const {
  EnvChanges env = {{"VELMORA_APP_DATA_DIR", data().string()},
                    {"HOME", home().string()},
                    {"XDG_RUNTIME_DIR", (home() / "run").string()},
                    {"XDG_DATA_HOME", (home() / "share").string()},
                    {"XDG_STATE_HOME", (home() / "state").string()},
                    {"XDG_CONFIG_HOME", (home() / "config").string()},
                    {"XDG_CACHE_HOME", (home() / "cache").string()},
                    {"VELMORA_RESOURCE_DIR", std::nullopt},
                    {"VELMORA_CLOUD_API_BASE", std::nullopt},
                    // No desktop's dialogs unless a test gives its own bus.
                    {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                    // Windows stay on the virtual desktop unless a test gives
                    // its own display.
                    {"DISPLAY", std::nullopt},
                    {"WAYLAND_DISPLAY", std::nullopt},
                    // Test runs check the threading rule: a wait the GTK
                    // thread must never make aborts, a long loop turn is
                    // named on stderr.
                    {"VELMORA_THREAD_CHECKS", "1"}};
  // Applied last so that a test's own settings win: an `extra` DISPLAY of ":7" replaces the empty
  // entry above.
  for (const auto& [name, value] : extra) env[name] = value;
  std::filesystem::create_directories(home() / "run");
  // The XDG rules want the runtime folder open to its owner alone, while a newly created folder
  // gets whatever the umask leaves.
  std::filesystem::permissions(home() / "run", std::filesystem::perms::owner_all);
  return env;
}

std::unique_ptr<VelmoraRun> ProgramHome::start(std::vector<std::string> args, std::vector<std::string> launcher) const {
  return std::make_unique<VelmoraRun>(std::move(args), environment(), std::move(launcher));
}

// Runs a separate process to its end instead of calling over the bridge, so no started run is
// needed. `args` is passed on as JSON text, with the options after it.
ProcessResult ProgramHome::invoke(const std::string& command, const std::string& args,
                                  std::vector<std::string> options) const {
  std::vector<std::string> argv = {kVelmoraProgram, "invoke", command, args};
  argv.insert(argv.end(), options.begin(), options.end());
  return run_process(argv, environment());
}

std::string calls_answered_meanwhile(VelmoraRun& run, const std::vector<std::pair<std::string, core::Json>>& calls,
                                     const std::string& held, std::chrono::milliseconds pause) {
  for (const auto& [command, args] : calls) {
    std::this_thread::sleep_for(pause);
    // The lambda holds references to the run and the loop's pair; they outlive it because a future
    // from std::async waits in its destructor, even on the early return.
    auto other = std::async(std::launch::async, [&] { return run.call(command, args); });
    if (other.wait_for(scaled(std::chrono::seconds(3))) != std::future_status::ready) {
      // The future's end still waits for the call, as it did in the caller.
      return command + " waited for " + held;
    }
    const BridgeAnswer served = other.get();
    if (!served.ok) return command + ": " + served.error();
  }
  return {};
}

core::Json poll_extension_status(VelmoraRun& run, const std::function<bool(const core::Json&)>& done) {
  // The deadline is looked at only between calls, so the status is asked for at least once and a
  // slow call can run past it. The answer is returned whether or not `done` held.
  const auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(30));
  core::Json status;
  do {
    status = run.call_ok("browser_extension_get_status");
    if (done(status)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return status;
}

ExtensionBridgeRun start_with_extension_bridge(const ProgramHome& home, std::chrono::seconds patience) {
  // Set once for all attempts. It is checked only after a failed start, so it never cuts an
  // attempt short.
  const auto give_up = std::chrono::steady_clock::now() + scaled(patience);
  for (;;) {
    ExtensionBridgeRun started{home.start(), {}};
    if (!started.run->running()) return started;
    // The set-up starts the bridge once the page address is out; its port,
    // or the start failure, shows when it has run.
    VelmoraRun& run = *started.run;
    // The status shows no port both before the set-up and after a failed one; the text on stderr
    // tells the two apart and ends the polling early.
    const auto failed = [&] { return run.err().find("browser extension bridge init failed") != std::string::npos; };
    started.status = poll_extension_status(run, [&](const core::Json& status) {
      return !status["bridgePort"].is_null() || failed();
    });
    if (!failed() || std::chrono::steady_clock::now() >= give_up) return started;
    // The failed run has to end before the next starts, since both use the same data folder; the
    // pause gives other runs time to let go of a port.
    run.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

std::optional<std::string> no_sandbox_reason() {
  // Tries the namespaces for real by running /bin/true inside them, which also shows a refusal by
  // the kernel or a container.
  const auto trial = run_process({"/usr/bin/bwrap", "--die-with-parent", "--unshare-user", "--unshare-pid", "--unshare-net",
                                  "--dev-bind", "/", "/", "--proc", "/proc", "--", "/bin/true"});
  if (trial.exit_code == 0) return std::nullopt;
  return trial.err.empty() ? "bubblewrap ended with " + std::to_string(trial.exit_code) : trial.err;
}

LoopbackListener::LoopbackListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The address was zeroed, so port 0 asks the kernel to pick a free one and getsockname reads
  // back which. After listen the kernel completes connections by itself, so clients connect
  // although nothing accepts them.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "no loopback listener";
    return;
  }
  port_ = ntohs(address.sin_port);
}

// Binds without listening, to port 0 so that the kernel chooses; the result is 0 when no port
// could be had.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

bool LoopbackListener::was_reached() const {
  pollfd waiting{fd_, POLLIN, 0};
  // A zero timeout makes this a look without waiting. A listening socket turns readable once a
  // connection is queued; a descriptor of -1 is ignored by poll and gives false.
  return ::poll(&waiting, 1, 0) == 1;
}

}  // namespace velmora::test
