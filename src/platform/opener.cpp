#include "platform/opener.hpp"

#include "platform/executable_lookup.hpp"
#include "platform/process_spawn.hpp"

namespace velmora::platform {
namespace {

class PathOpener final : public Opener {
 public:
  core::Result<void> open(const std::string& target) override {
    auto program = find_executable_in_path(kSystemOpenerProgram);
    if (!program) return core::fail(std::string(kSystemOpenerProgram) + " was not found on PATH");
    return ProgramOpener(*program).open(target);
  }
};

}  // namespace

std::string launcher_failure_text(const std::filesystem::path& program, std::string_view argument,
                                  std::string_view status) {
  return "Launcher \"" + program.string() + "\" \"" + std::string(argument) + "\" failed with " + std::string(status);
}

core::Result<void> ProgramOpener::open(const std::string& target) {
  const std::string argument = target.starts_with('-') ? "./" + target : target;
  auto ended = run_to_exit(ChildKind::handed_to_user, program_, {argument});
  VELMORA_TRY(ended);
  if (!ended->success()) return core::fail(launcher_failure_text(program_, argument, ended->text()));
  return {};
}

std::shared_ptr<Opener> system_opener() { return std::make_shared<PathOpener>(); }

}  // namespace velmora::platform
