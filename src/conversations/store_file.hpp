#pragma once
// The two small harness stores: read whole, rewritten whole through a twin
// named like the store with the extension "pending", renamed over it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/kept_from_children.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::conversations {

// The file's bytes; nothing when it does not exist; the system's text when it
// exists and cannot be read.
core::Result<std::optional<std::string>> read_store_file(const std::filesystem::path& file,
                                                         const platform::KeptFromChildren& kept);

// The store's text as JSON: strict, except that a key given twice is read
// with its later value (a hand-edited store). The strict reader's text when
// even that fails.
core::Result<core::Json> parse_store_json(std::string_view bytes);

// Writes `object` compactly into "<name>.pending" and renames it over `file`.
core::Result<void> save_store_file(const std::filesystem::path& file, const core::Json& object);

}  // namespace velmora::conversations
