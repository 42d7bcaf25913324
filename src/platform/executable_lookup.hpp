#pragma once
// Finding programs the way a shell would, without running one.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

// The first regular, executable file called `name` in the directories of
// $PATH (or of `search_path` when given). Names with a slash are not looked up.
std::optional<std::filesystem::path> find_executable_in_path(std::string_view name,
                                                             std::optional<std::string_view> search_path = std::nullopt);

// The system's folders, the only place the programs started for the user
// (the opener, browsers, the code editor, the clipboard's copy helper) are
// looked up, and the PATH they run with: never the user's, which may put a
// folder of the home first (Debian's ~/.profile adds ~/.local/bin once it
// exists), where a child could have left a program of the same name.
inline constexpr std::string_view kSystemProgramPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
// kSystemProgramPath; in builds with the tests, VELMORA_TEST_SYSTEM_PATH
// instead where it is set (the stand-ins of the program tests).
std::string system_program_path();
// The first `name` on the system's folders (find_executable_in_path).
std::optional<std::filesystem::path> find_system_program(std::string_view name);

}  // namespace velmora::platform
