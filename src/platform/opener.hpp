#pragma once
// The system opener: hands a path or an address to the desktop's handler for
// it (Windows "start" / ShellExecute; here xdg-open). The target travels as
// one argument of an argument vector, never through a shell.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "platform/may_wait.hpp"

namespace velmora::platform {

class ProcessTree;

class Opener {
 public:
  virtual ~Opener() = default;
  // Runs the launcher and waits until it ends, but at most
  // kLauncherVerdictLimit (so it takes the caller's leave to wait, which no
  // inline command has: may_wait.hpp): a launcher still
  // running then shows the target itself (a viewer that stays open) and
  // counts as opened; it is reaped in the background. Fails with the
  // system's error text when it cannot be started, and with "Launcher
  // <command> failed with <status>" when it ends otherwise than with exit
  // code 0 (the target is missing, no handler exists, ...).
  virtual core::Result<void> open(MayWait, const std::string& target) = 0;
  // Starts the launcher and returns at once, never waiting for it (for
  // inline commands); it is reaped in the background. Fails only when it
  // cannot be started.
  virtual core::Result<void> start(const std::string& target) = 0;
};

// How long open() waits for the launcher's verdict: one that hands the
// target on (or finds it missing) ends within tens of milliseconds; one
// still running after this shows the target itself. Short, as the caller's
// task worker waits this long.
inline constexpr std::chrono::milliseconds kLauncherVerdictLimit{500};

// "Launcher \"xdg-open\" \"/x\" failed with exit status: 2": the program and
// its argument each in double quotes, then how it ended.
std::string launcher_failure_text(const std::filesystem::path& program, std::string_view argument,
                                  std::string_view status);

// Runs `program target`, forked on `tree`'s thread (which outlives the
// opener). A target beginning with "-" is a relative path and is passed as
// "./target", so the program cannot take it for an option.
class ProgramOpener final : public Opener {
 public:
  ProgramOpener(ProcessTree& tree, std::filesystem::path program,
                std::chrono::milliseconds verdict_limit = kLauncherVerdictLimit)
      : tree_(tree), program_(std::move(program)), verdict_limit_(verdict_limit) {}
  core::Result<void> open(MayWait, const std::string& target) override;
  core::Result<void> start(const std::string& target) override;
  const std::filesystem::path& program() const { return program_; }

 private:
  ProcessTree& tree_;
  std::filesystem::path program_;
  std::chrono::milliseconds verdict_limit_;
};

// The opener program of the desktop.
inline constexpr std::string_view kSystemOpenerProgram = "xdg-open";

// xdg-open, looked up on PATH at each call ("xdg-open was not found on PATH"
// when it is missing), started on `tree`.
std::shared_ptr<Opener> system_opener(ProcessTree& tree);

}  // namespace velmora::platform
