#pragma once
// Brings legacy items and folders that never reached the database into it,
// without duplicating what is there: an item is known by its id or by its
// identity keys (file path, hash, quick hash, source URL). A known asset
// without a folder gets the folder the legacy item names; only unmatched
// items are inserted; missing folders are added; afterwards no live asset
// keeps a folder id that names no live folder.
#include <cstdint>

#include "core/result.hpp"
#include "library/asset_repository.hpp"
#include "sqlite/connection.hpp"

namespace velmora::library::migration {

struct ReconcileCounts {
  std::int64_t processed = 0;  // the length of the legacy item list
  std::int64_t inserted = 0;   // items written as new assets
};

core::Result<ReconcileCounts> reconcile_legacy_items(const sqlite::Connection& db, const JsonList& items,
                                                     const JsonList& folders, std::int64_t now);

}  // namespace velmora::library::migration
