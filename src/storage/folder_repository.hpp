#pragma once
// The asset library's folders as the legacy folder store sees them: every
// folder list it loads or saves is mirrored into the library, and the
// library's database is one of the places a lost list is recovered from.
// The library implements it (src/library); storage cannot depend on it.
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::storage {

// The asset library's folders, opened for one call.
class FolderRepository {
 public:
  virtual ~FolderRepository() = default;
  // True when the SQLite library is in use (the database exists and the JSON
  // storage mode is not forced).
  virtual bool sqlite_library_active() = 0;
  // The library's folders as JSON objects, or the error text.
  virtual core::Result<core::Json> list_folders(std::string_view library_id) = 0;
  // Replaces the library's folders with `folders` (a JSON array).
  virtual core::Result<void> replace_folders(std::string_view library_id, const core::Json& folders) = 0;
};

}  // namespace velmora::storage
