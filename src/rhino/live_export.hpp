#pragma once
// rhino_export_live_document: a running Rhino with the plug-in saves a copy
// of one of its open documents into a staging folder of ours (named by the
// slot it is given), its receipt is checked, and export storage files the
// copy in the conversation's "rhino/live" folder. The staging folder is
// removed whatever the outcome.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/json/json.hpp"
#include "core/random.hpp"
#include "core/result.hpp"

namespace velmora::rhino {

inline constexpr std::string_view kLiveStagingPrefix = "davore-live-";

struct LiveExportPlaces {
  std::filesystem::path beta_folder;      // the instances' descriptors
  std::filesystem::path output_chat_root;  // conversation_output_dir
  std::filesystem::path staging_parent;    // the system's temporary folder
  core::Random& random;                    // names the staging slot and the filed copy; the app's source
};

core::Result<core::Json> export_live_document(const LiveExportPlaces& places, std::string_view conversation_id,
                                              std::string_view instance_id, std::uint32_t document_id);

}  // namespace velmora::rhino
