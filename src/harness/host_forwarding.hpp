#pragma once
// The forward step of a harness operation to its extension host: the host
// kept in HarnessState is reused while its process runs, else one is
// started in its place under the slot's lock; the request gets the next
// identifier and waits, outside that lock, for as long as its operation may
// take. The host itself (extension_host.hpp) knows nothing of the state.
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "harness/extension_host.hpp"
#include "harness/harness_state.hpp"

namespace velmora::harness {

// The forward step: starts or reuses the host for `operation`, gives the
// request the next identifier and waits for the host's answer.
core::Result<core::Json> forward_to_host(HarnessState& state, const std::optional<std::filesystem::path>& runtime_dir,
                                         const std::filesystem::path& app_data_dir, HostKind kind,
                                         std::string_view operation, core::Json request,
                                         const PageReader& read_page = {});

}  // namespace velmora::harness
