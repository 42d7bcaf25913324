#pragma once
// The repair that moves pictures carried inside legacy image items (a
// "data:image/" URL in "path" or "url") into files of the uploads folder,
// points the item's "path" at the file, drops the other embedded copies and
// rewrites the asset row. Runs without a transaction: each item's rows are
// written as it is reached, and a rewritten item no longer matches, so a run
// after a partial failure picks up only what is left.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "library/library_env.hpp"
#include "sqlite/connection.hpp"

namespace velmora::library::migration {

// Stores a data URL's bytes as a file under a name derived from `file_name`
// and returns the stored file's path text (the uploads store of src/storage).
using DataUrlStore = std::function<core::Result<std::string>(std::string_view file_name, std::string_view data_url)>;

// The number of items rewritten.
core::Result<std::int64_t> move_embedded_sources_to_files(const sqlite::Connection& db, const DataUrlStore& store,
                                                          const LibraryEnv& env);

// A string whose trimmed text is at least 11 bytes and begins "data:image/"
// (exactly, case-sensitive).
bool is_embedded_image(const core::Json& value);

}  // namespace velmora::library::migration
