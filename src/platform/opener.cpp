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

core::Result<void> ProgramOpener::open(const std::string& target) {
  return spawn_detached(program_, {target.starts_with('-') ? "./" + target : target});
}

std::shared_ptr<Opener> system_opener() { return std::make_shared<PathOpener>(); }

}  // namespace velmora::platform
