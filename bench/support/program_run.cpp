/*
 * Starts a program as a child process, learns its port and token from its first output line, and
 * then talks to it with one HTTP request per connection. The environment built here goes to Child,
 * which applies it between fork and exec, so the bench's own variables stay as they are.
 * page_address consumes a line of the child's output, so it has to come before other reads, and
 * its port and token are what call needs.
 */
#include "support/program_run.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

namespace velmora::bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

Child::Child(const std::vector<std::string>& argv, const Environment& environment, bool read_output,
             const std::filesystem::path& errors) {
  int pipe_fds[2] = {-1, -1};
  if (read_output && ::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Parent and child both call setpgid, so the group exists whichever runs first; the destructor's
  // kill of -pid_ relies on it.
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::setpgid(0, 0);
    for (const auto& [name, value] : environment) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    // dup2 leaves descriptor 1 open across exec, while both original pipe ends close there through
    // O_CLOEXEC.
    if (read_output) ::dup2(pipe_fds[1], 1);
    if (FILE* err = std::fopen(errors.c_str(), "w")) ::dup2(::fileno(err), 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);
  // The parent drops its write end; with it open, read_line would never see the end of output.
  if (read_output) {
    ::close(pipe_fds[1]);
    out_ = ::fdopen(pipe_fds[0], "r");
  }
}

Child::~Child() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  const auto deadline = Clock::now() + 5s;
  // WNOHANG gives 0 while the child still runs, so this polls every 5 ms for up to 5 s before
  // killing the group.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  // What the process left in its group (a page process on its way out).
  ::kill(-pid_, SIGKILL);
  if (out_) std::fclose(out_);
}

std::string Child::read_line() {
  char* line = nullptr;
  std::size_t size = 0;
  // A blank line comes back as "\n", so an empty string means the end, an error or output that was
  // not asked for.
  const ssize_t got = out_ ? ::getline(&line, &size, out_) : -1;
  std::string text = got > 0 ? std::string(line, static_cast<std::size_t>(got)) : std::string();
  std::free(line);
  return text;
}

std::string http_exchange(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot reach the bridge");
  }
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t wrote = ::write(fd, request.data() + sent, request.size() - sent);
    if (wrote <= 0) break;
    sent += static_cast<std::size_t>(wrote);
  }
  std::string answer;
  char buffer[65536];
  // Reads until the peer closes, so the request must ask for that, as call does with Connection:
  // close.
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return answer;
}

std::string call(std::uint16_t port, const std::string& token, const std::string& command, const std::string& body,
                 const std::string& window) {
  const std::string answer =
      http_exchange(port, "POST /__velmora/invoke/" + command + "?window=" + window + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(port) + "\r\nVelmora-Token: " + token +
                              "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body);
  if (!answer.starts_with("HTTP/1.1 200")) throw std::runtime_error(command + " failed: " + answer.substr(0, 300));
  const auto start = answer.find("\r\n\r\n");
  return start == std::string::npos ? std::string() : answer.substr(start + 4);
}

Environment program_environment(const RunHome& home, std::optional<std::string> display) {
  Environment environment = home.environment();
  environment.emplace_back("WAYLAND_DISPLAY", std::nullopt);
  environment.emplace_back("DISPLAY", std::move(display));
  return environment;
}

PageAddress page_address(Child& run) {
  std::string line = run.read_line();
  // Standard output is no terminal here: the line names the file with the address.
  static const std::regex file(R"(its address with its key is in (\S+) \(readable only by you\))");
  std::smatch named;
  // When the line only names a file, that file's first line takes its place.
  if (std::regex_search(line, named, file)) {
    std::ifstream in(named[1].str());
    std::getline(in, line);
  }
  static const std::regex address(R"(http://127\.0\.0\.1:(\d+)(/\S*[?&]token=([0-9a-f]+)))");
  std::smatch match;
  if (!std::regex_search(line, match, address)) throw std::runtime_error("velmora printed no page address: " + line);
  return {static_cast<std::uint16_t>(std::stoi(match[1].str())), match[2].str(), match[3].str()};
}

}  // namespace velmora::bench
