#pragma once
// The update store: state.json, the signed catalogs and bundles exactly as
// downloaded (named by digest, written once), and the extracted component
// folders. Nothing read back is trusted: a component is loaded by verifying
// its catalog's signature, its bundle and its extracted files again. Every
// path is refused when an existing part of it is a link or not a folder.
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/random.hpp"
#include "core/result.hpp"
#include "rhino/update_records.hpp"

namespace velmora::rhino {

inline constexpr std::size_t kMaxStateBytes = 262'144;

// `prefix` and a random 64-bit number as 16 lower-case hex digits.
std::string random_store_name(std::string_view prefix, core::Random& random);

core::Result<void> check_update_directory_chain(const std::filesystem::path& path);
core::Result<std::vector<std::uint8_t>> read_rhino_update_file(const std::filesystem::path& path, std::uint64_t limit);
// Written under ".pending-<16 hex>" and renamed into place. An immutable
// destination that exists must hold the same bytes (then nothing is written).
core::Result<void> write_rhino_update_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                           bool immutable, core::Random& random);

core::Result<State> read_rhino_update_state(const std::filesystem::path& root);
core::Result<void> write_rhino_update_state(const std::filesystem::path& root, const State& state, core::Random& random);

struct LoadedComponent {
  Component component;
  std::map<std::string, std::vector<std::uint8_t>> files;
};
core::Result<LoadedComponent> load_active_rhino_component(const std::filesystem::path& root,
                                                          const Reference& reference,
                                                          const RhinoUpdateChannel& channel);
core::Result<void> verify_extracted_component(const std::filesystem::path& folder,
                                              const std::map<std::string, std::vector<std::uint8_t>>& files);
core::Result<RhinoUpdateStatus> rhino_component_status(const std::filesystem::path& root,
                                                       const RhinoUpdateChannel& channel);

}  // namespace velmora::rhino
