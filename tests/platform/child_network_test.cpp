// Which of the host's loopback ports a confined child gets forwarded: those
// of the loopback addresses with a port that its environment names, never
// one of the program's listeners, and nothing that only looks like one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/child_network.hpp"
#include "platform/sandbox_peers.hpp"

namespace velmora::platform {
namespace {

TEST(ChildNetwork, OnlyTheLoopbackPortsTheEnvironmentNamesAreForwarded) {
  struct Case {
    std::string entry;
    std::vector<std::uint16_t> ports;
  };
  const std::vector<Case> cases{
      {"HTTPS_PROXY=http://127.0.0.1:7890", {7890}},
      {"ALL_PROXY=socks5://user:secret@localhost:1080/", {1080}},
      {"OLLAMA_HOST=127.0.0.2:11434", {11434}},
      {"SERVICE=http://[::1]:9000/v1", {9000}},
      {"LIST=http://127.0.0.1:81,http://LOCALHOST:82", {81, 82}},
      {"NO_PROXY=127.0.0.1,localhost,::1", {}},
      {"BASE=http://127.0.0.1/", {}},
      {"BASE=https://example.test:8443/", {}},
      {"BASE=http://10.0.0.1:8080/", {}},
      {"BASE=http://1127.0.0.1:8080/", {}},
      {"BASE=http://127.0.0.1.example.test:8080/", {}},
      {"BASE=http://localhost.example.test:8080/", {}},
      {"BASE=http://127.0.0.1:0/", {}},
      {"BASE=http://127.0.0.1:65536/", {}},
      {"BASE=http://127.0.0.1:8080000/", {}},
      {"NOT_AN_ENTRY", {}},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(forwarded_host_ports(std::vector<std::string>{row.entry}), row.ports) << row.entry;
  }
  // Each once, ascending, and never a port of the program's listeners.
  keep_port_from_children(7891);
  EXPECT_EQ(forwarded_host_ports(std::vector<std::string>{"A=http://127.0.0.1:9001", "B=127.0.0.1:7891",
                                                          "C=http://localhost:80 http://127.0.0.1:9001"}),
            (std::vector<std::uint16_t>{80, 9001}));
  release_port_from_children(7891);
}

}  // namespace
}  // namespace velmora::platform
