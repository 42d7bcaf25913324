#pragma once
// Where the worker writes a turn's change records (one folder per
// conversation digest, one per request digest) and reading one back.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/kept_from_children.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::harness_turns {

// The names in a turn's review folder under which the worker keeps its
// copies of the files it found at the start, until its records take the
// ones that changed (turn-review.mjs).
inline constexpr std::string_view kStartCopyPrefix = ".start-";
// Removes every such copy left in `folder` (a worker that ended before its
// records leaves them; no record names them).
void remove_start_copies(const std::filesystem::path& folder);

// conversations::turn_review_dir_in, refused for an unknown data folder;
// nothing is created.
core::Result<std::filesystem::path> turn_review_dir(const std::filesystem::path& data_folder,
                                                    std::string_view conversation_id);
// <that folder>/<sha256(request)>; nothing is created.
core::Result<std::filesystem::path> turn_review_location(const std::filesystem::path& data_folder,
                                                         std::string_view conversation_id,
                                                         std::string_view request_id);
// The record numbered `index` (summary.json without one): its JSON value,
// null when the file is missing, or the read or format failure (one of
// the secrets `kept` holds, a link planted for the record, among them).
core::Result<core::Json> read_turn_change(const std::filesystem::path& folder, std::optional<std::uint8_t> index,
                                          const platform::KeptFromChildren& kept);

}  // namespace velmora::harness_turns
