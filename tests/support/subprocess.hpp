#pragma once
// Running a program of ours from a test: once to completion, or in the
// background while the test talks to it. Arguments go as a vector, never
// through a shell.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::test {

// The Python the tests run their helper scripts with: Debian's, which the
// test packages install with the modules the scripts import (openpyxl). A
// python3 found earlier on PATH (a version manager's shim) may lack them, and
// a shim starts a fan of shell processes on every call.
inline constexpr const char* kTestPython = "/usr/bin/python3";

struct ProcessResult {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Environment changes for a child: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

ProcessResult run_process(const std::vector<std::string>& argv, const EnvChanges& env = {},
                          std::chrono::seconds timeout = std::chrono::seconds(60));

class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const EnvChanges& env = {});
  ~BackgroundProcess();  // kills and reaps the child if it still runs
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // The next line the child writes on stdout, or nothing when it closes the
  // stream or `timeout` passes first.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Sends SIGTERM and waits for the exit; returns the exit code and collects stderr.
  ProcessResult terminate(std::chrono::seconds timeout = std::chrono::seconds(30));
  // Everything written on stderr so far (reads what is available without waiting).
  const std::string& err();
  // Waits until the child's stderr holds `text`; false when the stream closes
  // or `timeout` passes first.
  bool wait_for_err(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The child's process id (its process group's too when it made one).
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_buffer_;
  std::string err_buffer_;
};

}  // namespace velmora::test
