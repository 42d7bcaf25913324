/*
 * Opens a target by running a launcher program on the process tree, either waiting a limited time
 * for its exit status or detached. The opener given out by system_opener looks the program up at
 * each call and passes the work to a short-lived ProgramOpener, so a launcher installed while the
 * program runs is found by the next call.
 */
#include "platform/opener.hpp"

#include "platform/executable_lookup.hpp"
#include "platform/process_spawn.hpp"

namespace velmora::platform {
namespace {

class PathOpener final : public Opener {
 public:
  explicit PathOpener(ProcessTree& tree) : tree_(tree) {}
  core::Result<void> open(MayWait may_wait, const std::string& target) override {
    auto program = found();
    VELMORA_TRY(program);
    return ProgramOpener(tree_, *program).open(may_wait, target);
  }
  core::Result<void> start(const std::string& target) override {
    auto program = found();
    VELMORA_TRY(program);
    return ProgramOpener(tree_, *program).start(target);
  }

 private:
  // Held by reference, so the tree has to outlive every shared_ptr that system_opener returns.
  ProcessTree& tree_;
  static core::Result<std::filesystem::path> found() {
    auto program = find_system_program(kSystemOpenerProgram);
    if (!program) return core::fail(std::string(kSystemOpenerProgram) + " was not found on PATH");
    return *program;
  }
};

// A target beginning with "-" is passed as "./target".
std::string launcher_argument(const std::string& target) { return target.starts_with('-') ? "./" + target : target; }

}  // namespace

std::string launcher_failure_text(const std::filesystem::path& program, std::string_view argument,
                                  std::string_view status) {
  return "Launcher \"" + program.string() + "\" \"" + std::string(argument) + "\" failed with " + std::string(status);
}

core::Result<void> ProgramOpener::open(MayWait, const std::string& target) {
  const std::string argument = launcher_argument(target);
  auto ended = run_to_exit_within(tree_, ChildKind::handed_to_user, program_, {argument}, verdict_limit_);
  VELMORA_TRY(ended);
  // Two layers are unpacked: a failure to run has already returned above, and an empty optional
  // means the launcher was still running at the limit, which counts as success.
  if (*ended && !(*ended)->success()) return core::fail(launcher_failure_text(program_, argument, (*ended)->text()));
  return {};
}

core::Result<void> ProgramOpener::start(const std::string& target) {
  return spawn_detached(tree_, program_, {launcher_argument(target)});
}

std::shared_ptr<Opener> system_opener(ProcessTree& tree) { return std::make_shared<PathOpener>(tree); }

}  // namespace velmora::platform
