#pragma once
// The program as a benchmark runs it from outside: a child process in a
// process group of its own, the page address it prints, and calls over its
// bridge on fresh loopback connections.
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/run_home.hpp"

namespace velmora::bench {

// A child process in a process group of its own; its standard output
// readable through `read_line` when asked for. Ended (SIGTERM, then SIGKILL
// of the group) when the object goes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const Environment& environment, bool read_output,
        const std::filesystem::path& errors = "/dev/null");
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();
  pid_t pid() const { return pid_; }
  // The next line of its standard output, with its newline; empty at the end.
  std::string read_line();

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

// One request on a fresh loopback connection; the whole answer.
std::string http_exchange(std::uint16_t port, const std::string& request);

// One call over the program's bridge, as the page of `window` makes it;
// throws unless it answers 200. Returns the answer's body.
std::string call(std::uint16_t port, const std::string& token, const std::string& command, const std::string& body,
                 const std::string& window = "main");

// A run's environment in `home`, on `display` (none when not given).
Environment program_environment(const RunHome& home, std::optional<std::string> display);

struct PageAddress {
  std::uint16_t port = 0;
  std::string path;  // the page's, with the token
  std::string token;
};

// The davore's address in the line a run prints first.
PageAddress page_address(Child& run);

}  // namespace velmora::bench
