// The program's own forwarder into a network namespace that pasta did not
// connect: a process in the namespace reaches the host's loopback ports it
// is given and hears, in words, that a port which has since become one of
// the program's listeners is not for it; the host reaches the port it
// serves; and everything ends with the namespace's first process.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/namespace_forwarder.hpp"
#include "platform/process_tree.hpp"
#include "platform/unique_fd.hpp"
#include "support/subprocess.hpp"
#include "support/process_tree.hpp"

namespace velmora::platform {
namespace {

// A loopback service of the host's that answers every connection with `text`.
class Answering {
 public:
  explicit Answering(std::string text) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(socket_.get(), 8), 0);
    ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, text = std::move(text)] {
      while (true) {
        const UniqueFd client(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) return;
        [[maybe_unused]] const auto wrote = ::send(client.get(), text.data(), text.size(), MSG_NOSIGNAL);
      }
    });
  }
  ~Answering() {
    ::shutdown(socket_.get(), SHUT_RDWR);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  UniqueFd socket_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// What 127.0.0.1:port of this process's network answers, "refused" when nothing listens.
std::string read_from_host(std::uint16_t port) {
  const UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "refused";
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::recv(client.get(), buffer, sizeof buffer, 0)) > 0;) text.append(buffer, got);
  return text;
}

// In the namespace: serves "child service" on `served`, then prints what
// each of the other ports answers (on 127.0.0.1; "6:PORT" on [::1]), one
// line each.
constexpr const char* kInside = R"(import socket, sys, threading
served = socket.socket()
served.bind(('127.0.0.1', int(sys.argv[1])))
served.listen(4)
def serve():
    while True:
        client, _ = served.accept()
        client.sendall(b'child service')
        client.close()
threading.Thread(target=serve, daemon=True).start()
for host, port in ((('::1' if a.startswith('6:') else '127.0.0.1'), int(a.split(':')[-1])) for a in sys.argv[2:]):
    try:
        s = socket.create_connection((host, port), timeout=5)
        answer = b''
        while chunk := s.recv(4096):
            answer += chunk
        print(answer.decode().strip() or 'closed', flush=True)
    except OSError as error:
        print(type(error).__name__, flush=True)
print('done', flush=True)
threading.Event().wait(60)
)";

TEST(NamespaceForwarder, CarriesGivenPortsBothWaysRefusesTheProgramsInWordsAndEndsWithTheSandbox) {
  test::BackgroundProcess sandbox({"/usr/bin/unshare", "-rn", "/bin/sh", "-c",
                                   "/usr/sbin/ip link set lo up && echo up && exec sleep 60"});
  if (sandbox.read_line() != std::optional<std::string>("up")) {
    GTEST_SKIP() << "no user and network namespace can be made here: " << sandbox.err();
  }
  const std::string folder = "/proc/" + std::to_string(sandbox.pid()) + "/ns/";
  const UniqueFd user(::open((folder + "user").c_str(), O_RDONLY | O_CLOEXEC));
  const UniqueFd net(::open((folder + "net").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(user && net);
  Answering given("host service");
  Answering becomes_kept("the program's listener");
  Answering unnamed("never");
  const std::uint16_t served = Answering("").port();  // free again once it has closed
  KeptFromChildren kept;
  const std::vector<std::uint16_t> host_ports{given.port(), becomes_kept.port()};
  const std::vector<std::uint16_t> served_ports{served};
  auto helper = start_namespace_forwarder(velmora::test::process_tree(), sandbox.pid(), user.get(), net.get(), host_ports, served_ports, kept);
  ASSERT_TRUE(helper) << helper.error();
  // A listener of the program's opens there after the sandbox started.
  kept.keep_port(becomes_kept.port());

  // As we are: the namespace maps no user but root's, and may not set groups.
  // By [::1] too, where the kernel has IPv6.
  const bool ipv6 = std::filesystem::exists("/proc/net/if_inet6");
  std::vector<std::string> probe{"/usr/bin/nsenter", "--target", std::to_string(sandbox.pid()), "--user", "--net",
                                 "--preserve-credentials", "/usr/bin/python3", "-c", kInside, std::to_string(served),
                                 std::to_string(given.port())};
  if (ipv6) probe.push_back("6:" + std::to_string(given.port()));
  probe.insert(probe.end(), {std::to_string(becomes_kept.port()), std::to_string(unnamed.port())});
  test::BackgroundProcess inside(probe);
  EXPECT_EQ(inside.read_line(), "host service") << inside.err();
  if (ipv6) {
    EXPECT_EQ(inside.read_line(), "host service") << "by [::1]: " << inside.err();
  }
  const auto refused = inside.read_line();
  ASSERT_TRUE(refused.has_value()) << inside.err();
  EXPECT_NE(refused->find("Velmora 自身的服务"), std::string::npos) << *refused;
  EXPECT_EQ(inside.read_line(), "ConnectionRefusedError");
  EXPECT_EQ(inside.read_line(), "done");
  EXPECT_EQ(read_from_host(served), "child service");

  // The sandbox ends: the helper is reaped by whoever watches it (here:
  // we), and the host's listener for the served port goes.
  ::kill(sandbox.pid(), SIGKILL);
  int status = 0;
  EXPECT_EQ(::waitpid(*helper, &status, 0), *helper);
  for (int attempt = 0; attempt < 200 && read_from_host(served) != "refused"; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(read_from_host(served), "refused");
}

}  // namespace
}  // namespace velmora::platform
