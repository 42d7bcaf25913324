#pragma once
// chat_copy_generated_file: the user saves a copy of a generated file where
// the save-as dialog pointed. Only files that provably belong to the calling
// conversation are copied: their place in the generated-file folders has one
// of the fixed shapes, or a completed tool call of the conversation reported
// them. The copy goes through a flushed temporary file renamed over the
// destination, so the destination is either untouched or complete.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/random.hpp"
#include "core/result.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::chat_files {

struct CopyEnv {
  std::filesystem::path app_data_dir;
  const platform::KeptFromChildren& kept;  // the source and the destination are checked against it
  core::Random* random = nullptr;
};

// The blocking work: the checks, then the copy. Returns the destination as received.
core::Result<std::string> copy_generated_file(const CopyEnv& env, std::string_view conversation_id,
                                              const std::string& source_path, const std::string& destination_path);

// Whether the path, relative to a generated-file root, has one of the shapes
// of the conversation's files (components as texts).
bool belongs_by_layout(const std::vector<std::string>& relative, std::string_view conversation_id);

}  // namespace velmora::chat_files
