/*
 * Finds the runtime folder by testing its two files, without starting anything.
 */
#include "conversations/harness_runtime.hpp"

#include "platform/program_names.hpp"

namespace velmora::conversations {

std::optional<std::filesystem::path> locate_harness_runtime(const std::filesystem::path& resource_dir) {
  // An empty folder would make the path a relative "h", searched in the working directory.
  if (resource_dir.empty()) return std::nullopt;
  const std::filesystem::path runtime = resource_dir / "h";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(runtime / "worker.mjs", ec)) return std::nullopt;
  if (!std::filesystem::is_regular_file(runtime / platform::kNodeExecutable, ec)) return std::nullopt;
  return runtime;
}

}  // namespace velmora::conversations
