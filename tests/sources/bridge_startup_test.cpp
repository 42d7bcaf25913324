// The browser extension's pairing file and the start of its loopback bridge.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "core/random.hpp"
#include "platform/durable_files.hpp"
#include "shell/app_builder.hpp"
#include "support/shell_fixture.hpp"
#include "sources/bridge_startup.hpp"
#include "bridge_app.hpp"
#include "sources/browser_extension_state.hpp"
#include "sources/pairing_store.hpp"
#include "support/files.hpp"

namespace velmora::sources {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Reads in binary mode into a string sized up front, so the bytes come back unchanged and can be
// compared exactly. fs::file_size throws when the file is missing, which fails the calling test.
std::string read_file(const fs::path& path) {
  std::string text(fs::file_size(path), '\0');
  std::ifstream(path, std::ios::binary).read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

// The temporary stream closes at the end of its statement, so the text is on disk before the
// caller loads it. Earlier content is truncated, which lets a test reuse one path for several
// texts.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Directory iteration has no defined order, so a direct comparison of the result suits only a
// directory with a single entry.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

TEST(PairingStore, AMissingFileGetsAFreshPrivatePairing) {
  TempDir dir;
  // The "data" folder does not exist yet, so the load has to create it along with the file.
  const fs::path path = dir.path() / "data" / "browser-extension.json";
  auto config = load_or_create_pairing_config(path, core::os_random());
  ASSERT_TRUE(config) << config.error();
  EXPECT_TRUE(std::regex_match(config->extension_pairing_token, std::regex("[0-9a-f]{64}")));
  // Pins the exact layout: token first, two-space indent, an empty map written as {} and no
  // newline at the end.
  EXPECT_EQ(read_file(path), "{\n  \"extensionPairingToken\": \"" + config->extension_pairing_token +
                                 "\",\n  \"pairedExtensions\": {},\n  \"setupPromptDismissed\": false\n}");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file-type bits of st_mode and leaves the permissions: read and write for
  // the owner, nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"browser-extension.json"});  // no twin left
}

TEST(PairingStore, ATokenOfThirtyTwoBytesStaysAndAShorterOneIsReplaced) {
  TempDir dir;
  const fs::path path = dir.path() / "browser-extension.json";
  // 'z' is not a hexadecimal digit, so a stored token is judged by its length and not held to the
  // form of a generated one.
  const std::string kept = std::string(32, 'z');
  // This text lacks setupPromptDismissed and has an unknown field "other"; neither may make the
  // load fail.
  write_file(path, R"({"pairedExtensions":{"chrome:abc":{"browser":"chrome","extensionId":"abc","pairedAt":7}},)"
                   R"("extensionPairingToken":")" + kept + R"(","other":1})");
  auto loaded = load_or_create_pairing_config(path, core::os_random());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->extension_pairing_token, kept);
  ASSERT_EQ(loaded->paired_extensions.size(), 1u);
  EXPECT_EQ(loaded->paired_extensions.at("chrome:abc").paired_at, 7u);

  // One byte under the limit. The new token starts a new pairing: the edge entry and the dismissed
  // flag from the file are dropped, not carried over.
  write_file(path, R"({"extensionPairingToken":")" + std::string(31, 'a') +
                       R"(","pairedExtensions":{"edge:x":{"browser":"edge","extensionId":"x","pairedAt":1}},)"
                       R"("setupPromptDismissed":true})");
  auto replaced = load_or_create_pairing_config(path, core::os_random());
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->extension_pairing_token.size(), 64u);
  EXPECT_TRUE(replaced->paired_extensions.empty());
  EXPECT_FALSE(replaced->setup_prompt_dismissed);
}

TEST(PairingStore, AnInvalidFileIsAnErrorAndStaysUntouched) {
  TempDir dir;
  const fs::path path = dir.path() / "browser-extension.json";
  for (const std::string& text : {std::string(R"({"pairedExtensions":{}})"), std::string("{}"),
                                 R"({"extensionPairingToken":")" + std::string(40, 'a') + R"(","x":1} trailing)",
                                 std::string(R"({"extensionPairingToken":"a","extensionPairingToken":"b"})"),
                                 R"({"extensionPairingToken":")" + std::string(40, 'a') +
                                     R"(","pairedExtensions":{"k":{"browser":"safari","extensionId":"i","pairedAt":1}}})"}) {
    write_file(path, text);
    auto refused = load_or_create_pairing_config(path, core::os_random());
    ASSERT_FALSE(refused) << text;
    EXPECT_NE(refused.error().find("line 1 column"), std::string::npos) << refused.error();
    // A refusal must not end in a rewrite, which would lose the pairings still in the file.
    EXPECT_EQ(read_file(path), text);
  }
  write_file(path, "{}");
  EXPECT_NE(load_or_create_pairing_config(path, core::os_random()).error().find("extensionPairingToken"),
            std::string::npos);
  // The byte 0xff never occurs in UTF-8, so this is refused as text, with a message that has no
  // line or column.
  write_file(path, "\xff\xfe");
  EXPECT_EQ(load_or_create_pairing_config(path, core::os_random()).error(), "stream did not contain valid UTF-8");
}

TEST(PairingStore, EntriesAreWrittenInKeyOrder) {
  PairingConfig config{std::string(64, '0'), {}, true};
  // Edge goes in before Chrome, so the order checked below can come only from the keys and not
  // from insertion.
  config.paired_extensions[pairing_key(Browser::Edge, "id")] = {Browser::Edge, "id", 2};
  config.paired_extensions[pairing_key(Browser::Chrome, "id")] = {Browser::Chrome, "id", 1};
  const std::string text = pairing_config_text(config);
  EXPECT_LT(text.find("\"chrome:id\""), text.find("\"edge:id\""));
  EXPECT_NE(text.find("\"browser\": \"edge\",\n      \"extensionId\": \"id\",\n      \"pairedAt\": 2"),
            std::string::npos)
      << text;
}

TEST(BridgeListener, OnlyLoopbackPeersAreServed) {
  const auto v4 = [](const char* address) {
    // sockaddr_storage has room for either address family, and the family field tells the reader
    // which layout it holds.
    sockaddr_storage peer{};
    auto& in = reinterpret_cast<sockaddr_in&>(peer);
    in.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &in.sin_addr);
    return peer;
  };
  const auto v6 = [](const char* address) {
    sockaddr_storage peer{};
    auto& in = reinterpret_cast<sockaddr_in6&>(peer);
    in.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, address, &in.sin6_addr);
    return peer;
  };
  EXPECT_TRUE(is_loopback_peer(v4("127.0.0.1")));
  EXPECT_TRUE(is_loopback_peer(v4("127.200.3.4")));
  EXPECT_FALSE(is_loopback_peer(v4("10.0.0.7")));
  EXPECT_FALSE(is_loopback_peer(v4("128.0.0.1")));
  EXPECT_TRUE(is_loopback_peer(v6("::1")));
  // The IPv4-mapped form is refused even though it embeds 127.0.0.1.
  EXPECT_FALSE(is_loopback_peer(v6("::ffff:127.0.0.1")));
  EXPECT_FALSE(is_loopback_peer(v6("fe80::1")));
}

// A plain blocking connection to 127.0.0.1:port.
platform::UniqueFd connect_to(std::uint16_t port) {
  platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect gives an empty descriptor, which tests as false; the socket itself is closed
  // when its owner goes out of scope. The stop test relies on this to see that nobody listens any
  // more.
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  return socket;
}

// A restart takes its port back from connections it closed itself: those
// stay in TIME_WAIT on the port for a minute, and a bind without address
// reuse would move the bridge to the next port of its short range.
TEST(BridgeListener, ARestartTakesItsPortBackFromClosedConnections) {
  // Port 0 lets the kernel choose a free port, so the real number has to be read back from the
  // socket.
  auto first = bind_extension_bridge_listener(0, 0);
  ASSERT_TRUE(first) << first.error();
  const auto port = shell::bound_port(first->socket.get());
  ASSERT_TRUE(port) << port.error();
  platform::UniqueFd client = connect_to(*port);
  ASSERT_TRUE(client);
  // The client's connect has already succeeded, so its connection is waiting in the queue and
  // accept4 has one to take.
  platform::UniqueFd served(::accept4(first->socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(served);
  ASSERT_TRUE(served.close());  // the bridge closes first: its side of the connection waits out TIME_WAIT
  char byte = 0;
  // A result of 0 is the end of the stream: the client has seen the server's close before it
  // closes its own end. The other way round, TIME_WAIT would fall on the client's port and the
  // rebind would prove nothing.
  ASSERT_EQ(::recv(client.get(), &byte, 1, 0), 0);
  ASSERT_TRUE(client.close());
  // The listener has to go too, or the next bind would meet a live socket instead of leftover
  // connections.
  ASSERT_TRUE(first->socket.close());

  auto again = bind_extension_bridge_listener(*port, *port);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->port, *port);
  // A listener still holds its port against the next one.
  EXPECT_FALSE(bind_extension_bridge_listener(*port, *port));
}

// Four consecutive free ports, held: the bridge's range for this test, so
// that neither a running application nor a parallel test takes it away.
constexpr std::size_t kRangePorts = 4;
// Takes one port from the kernel and then tries the three after it. If one is in use, the held
// listeners are released with the vector and the next attempt starts from a new port. After 200
// attempts the result is empty, so callers must check its size.
std::vector<BoundListener> hold_port_range() {
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::vector<BoundListener> held;
    auto any = bind_extension_bridge_listener(0, 0);
    if (!any) continue;
    auto first = make_listener_non_blocking(any->socket.get());
    // The call also yields the port that the kernel chose. The highest first port accepted is
    // 65531, so the range ends at 65534 and the 16-bit loop counter stops at 65535 without
    // wrapping to 0.
    if (!first || *first > 65535 - kRangePorts) continue;
    held.push_back(BoundListener{std::move(any->socket), *first});
    for (std::uint16_t port = *first + 1; port < *first + kRangePorts; ++port) {
      auto bound = bind_extension_bridge_listener(port, port);
      // Leaves the vector short, which the size check after the loop turns into another attempt.
      if (!bound) break;
      held.push_back(std::move(*bound));
    }
    if (held.size() == kRangePorts) return held;
  }
  return {};
}

// Answers the first bytes of a connection with a fixed text.
class FixedAnswer final : public shell::LocalExchange {
 public:
  explicit FixedAnswer(std::string text) : text_(std::move(text)) {}
  // The input is ignored, so a single byte from the client is enough to get the whole answer.
  std::optional<std::string> feed(std::string_view) override { return text_; }
  std::string end_of_stream() override { return text_; }
  std::string timed_out(shell::LocalTimeout) override { return {}; }
  bool has_head() const override { return false; }

 private:
  std::string text_;
};

// The shell's application with the one state the bridge keeps.
class BridgeStartupTest : public ::testing::Test {
 protected:
  BridgeStartupTest() : app_(bridge_test::start_bridge_app(dir_.path() / "data")) {}
  // Runs after a failed assertion as well, and after tests that stopped the bridge or never got it
  // running, so stopping must be harmless when nothing runs.
  ~BridgeStartupTest() override { stop_browser_extension_bridge(app_->handle()); }

  BrowserExtensionManager& manager() { return *app_->handle().try_state<BrowserExtensionManagerState>()->manager; }
  // The lock is held for this one expression and the port is returned as a copy, so a test never
  // keeps the lock while it starts or stops the bridge.
  std::optional<std::uint16_t> port() { return (*manager().bridge_runtime.lock())->port; }
  std::optional<std::string> last_error() { return (*manager().bridge_runtime.lock())->last_error; }

  // Must be declared before app_: the application is built on a path inside this directory and has
  // to be destroyed before the directory is.
  TempDir dir_;
  std::unique_ptr<shell::App> app_;
};

TEST_F(BridgeStartupTest, BindsTheFirstFreePortServesLoopbackAndStops) {
  auto held = hold_port_range();
  ASSERT_EQ(held.size(), kRangePorts) << "no four consecutive free ports on this machine";
  // Both ends belong to the range, so these four ports are all the bridge may try.
  const BridgePortRange range{held.front().port, held.back().port};
  // Every port taken: the start fails and says so.
  {
    const auto failed = try_start_browser_extension_bridge(app_->handle(), serve_bridge_connection, range);
    ASSERT_FALSE(failed);
    // The text is fixed and does not follow the range passed in above.
    EXPECT_EQ(failed.error(), "无法在 127.0.0.1:43951-43959 启动浏览器扩展 bridge");
    EXPECT_EQ(last_error(), failed.error());
    EXPECT_FALSE(port());
    // The pairing was loaded before the bind.
    EXPECT_TRUE(**manager().pairing.lock());
    EXPECT_EQ(**manager().pairing_file.lock(), dir_.path() / "data" / "private" / "browser-extension.json");
  }

  // The first port taken by someone else: the bridge takes a later one.
  const std::uint16_t taken = held.front().port;
  // Closes the last three listeners and keeps the first, so the bridge finds its first port taken
  // and the later ones released.
  held.erase(held.begin() + 1, held.end());

  // Counts handler calls; atomic because the handler need not run on the test's thread.
  std::atomic<int> served = 0;
  auto started = try_start_browser_extension_bridge(
      app_->handle(),
      [&served](shell::AppHandle, std::shared_ptr<BrowserExtensionManager> manager,
                std::uint16_t port) -> std::unique_ptr<shell::LocalExchange> {
        EXPECT_TRUE(manager);
        ++served;
        return std::make_unique<FixedAnswer>("served on " + std::to_string(port));
      },
      range);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(port());
  // Another process may grab a released port before the bridge does, so any later port in the
  // range is accepted, not just the next one.
  EXPECT_GT(*port(), taken);
  EXPECT_LE(*port(), range.last);
  EXPECT_FALSE(last_error());

  // A second start while it runs changes nothing.
  const std::uint16_t running_port = *port();
  // This start passes a different handler, yet the fixed answer still arrives below: the running
  // server was kept, not replaced.
  ASSERT_TRUE(try_start_browser_extension_bridge(app_->handle(), serve_bridge_connection, range));
  EXPECT_EQ(*port(), running_port);

  const platform::UniqueFd client = connect_to(running_port);
  ASSERT_TRUE(client);
  ASSERT_TRUE(platform::write_all(client.get(), "x"));
  char buffer[64] = {};
  // MSG_WAITALL reads until the buffer is full or the stream ends. The answer is far shorter than
  // 63 bytes, so the call returns when the bridge closes the connection, and an answer split over
  // several segments still arrives whole.
  const ssize_t got = ::recv(client.get(), buffer, sizeof buffer - 1, MSG_WAITALL);
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "served on " + std::to_string(running_port));

  stop_browser_extension_bridge(app_->handle());
  // Read after the stop, so the count covers the bridge's whole run: one connection, one handler
  // call.
  EXPECT_EQ(served.load(), 1);
  EXPECT_FALSE(**manager().bridge_server.lock());
  EXPECT_FALSE(connect_to(running_port));  // the listener is closed
}

TEST_F(BridgeStartupTest, AnInvalidPairingFileStopsTheStartBeforeTheBind) {
  write_file(dir_.path() / "data" / "private" / "browser-extension.json", R"({"pairedExtensions":{}})");
  testing::internal::CaptureStderr();
  // This entry point hands back no result; the failure shows up on stderr, which is why the output
  // is captured around it.
  start_browser_extension_bridge(app_->handle());
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(written.starts_with("browser extension bridge init failed: ")) << written;
  EXPECT_NE(written.find("extensionPairingToken"), std::string::npos) << written;
  EXPECT_FALSE(**manager().pairing.lock());
  EXPECT_FALSE(port());
  // Unlike the start that found every port taken, a failure in the pairing file leaves no error in
  // the bridge's runtime state.
  EXPECT_FALSE(last_error());
}

}  // namespace
}  // namespace velmora::sources
