#pragma once
// Migrations write many records in batches, one transaction per batch, so a
// large library costs one commit per hundred records and a failure rolls back
// only the open batch (earlier batches stay committed).
#include <algorithm>
#include <cstddef>

#include "core/result.hpp"
#include "sqlite/transaction.hpp"

namespace velmora::library::migration {

inline constexpr std::size_t kMigrationBatchSize = 100;

// Calls write_one(i) for every i below `count`, at most 100 per transaction,
// and after_commit(records in the batch) after each commit. The first
// failure ends the run with its text.
template <class WriteOne, class AfterCommit>
core::Result<void> write_in_batches(const sqlite::Connection& db, std::size_t count, WriteOne write_one,
                                    AfterCommit after_commit) {
  for (std::size_t start = 0; start < count; start += kMigrationBatchSize) {
    auto transaction = sqlite::Transaction::begin(db);
    VELMORA_TRY(transaction);
    const std::size_t end = std::min(count, start + kMigrationBatchSize);
    for (std::size_t i = start; i < end; ++i) {
      if (core::Result<void> written = write_one(i); !written) return written;
    }
    if (auto committed = transaction->commit(); !committed) return committed;
    if (core::Result<void> done = after_commit(end - start); !done) return done;
  }
  return {};
}

template <class WriteOne>
core::Result<void> write_in_batches(const sqlite::Connection& db, std::size_t count, WriteOne write_one) {
  return write_in_batches(db, count, write_one, [](std::size_t) { return core::Result<void>(); });
}

}  // namespace velmora::library::migration
