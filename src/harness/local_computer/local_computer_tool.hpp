#pragma once
// The local computer tool: one request that looks at the machine's own disks
// or adds to them (volumes, list, inspect, read_text, create_directory,
// create_text, copy_file). It never deletes, moves or overwrites anything it
// did not create itself. Blocking: run it on the blocking pool.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/json/json.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "harness/local_computer/local_stop.hpp"
#include "harness/local_computer/mount_table.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::harness::local_computer {

inline constexpr std::string_view kBadRequestText = "本机工具参数无效";
inline constexpr std::size_t kListEntryLimit = 120;
inline constexpr std::size_t kInspectEntryLimit = 100'000;
// An inspect stops once more whole seconds than this have passed.
inline constexpr std::chrono::seconds kInspectTimeBudget{7};
inline constexpr std::size_t kReadTextLimit = 32'000;
inline constexpr std::size_t kCreateTextLimit = 192'000;

struct LocalComputerOptions {
  std::filesystem::path mounts_file{kProcMounts};
  std::size_t inspect_entry_limit = kInspectEntryLimit;
  std::chrono::seconds inspect_time_budget = kInspectTimeBudget;
};

// The tool's JSON result or its error text; `random` names the temporary
// files of the creating operations. The model names every path: none that
// `kept` holds is read, copied or written.
core::Result<core::Json> local_computer_tool(const core::Json& args, const LocalStopFlag& stopped,
                                             const platform::KeptFromChildren& kept, core::Random& random,
                                             const LocalComputerOptions& options = {});

}  // namespace velmora::harness::local_computer
