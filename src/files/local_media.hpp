#pragma once
// The bodies of the local media commands: reading a local image as a data
// URL, copying a local file into a cache folder once, and storing a dropped
// file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::files {

// A local image (path, file or asset URL, or data URL) as an image data URL;
// "local image could not be converted to a data URL" for anything else (an
// http address, say). Every path here is picked: checked against what
// `kept` holds.
core::Result<std::string> read_local_image_data_url(std::string_view path, const platform::KeptFromChildren& kept);

// Copies a local file into `dir` (resolved like the web image cache setting;
// the web image cache when blank) unless it already lies there or an
// identical copy exists there, and returns the path to use. A path that
// names no regular file is returned unchanged. A new copy takes the file's
// sanitised name, or the first free numbered variant (a_2.png ...), and is
// written without ever replacing a file: should every variant be taken, or
// a name be taken in the meantime, it gets "-" and 16 hex digits instead.
core::Result<std::string> cache_local_file_to_dir(const std::filesystem::path& app_data_dir, std::string_view path,
                                                  const std::optional<std::string>& dir,
                                                  const platform::KeptFromChildren& kept, const core::Clock& clock,
                                                  core::Random& random);

// Stores a dropped file given as a data URL in `uploads`, or, for a
// generated result while a result directory is chosen, in its `media`
// folder; an identical file already there is reused.
core::Result<std::string> save_dropped_file(const std::filesystem::path& app_data_dir, std::string_view file_name,
                                            std::string_view data_url, bool generated_result,
                                            const platform::KeptFromChildren& kept, const core::Clock& clock,
                                            core::Random& random);

}  // namespace velmora::files
