/*
 * Guards that pair each BEGIN or SAVEPOINT with its ending. A non-null connection pointer means
 * the guard still has work to end; finishing or moving from it clears the pointer, and the
 * destructor rolls back only while it is set. The connection is borrowed and must stay at its
 * address while a guard is active.
 */
#include "sqlite/transaction.hpp"

#include <utility>

namespace velmora::sqlite {

core::Result<Transaction> Transaction::begin(const Connection& connection, TransactionKind kind) {
  std::string_view sql = "BEGIN DEFERRED";
  if (kind == TransactionKind::Immediate) sql = "BEGIN IMMEDIATE";
  if (kind == TransactionKind::Exclusive) sql = "BEGIN EXCLUSIVE";
  VELMORA_TRY(connection.execute_script(sql));
  // The guard is created only after BEGIN succeeded, so a failed begin has nothing to roll back.
  return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
  if (connection_) (void)rollback();
}

core::Result<void> Transaction::commit() {
  if (!connection_) return core::fail("transaction already finished");
  auto done = connection_->execute_script("COMMIT");
  // A COMMIT that fails (a busy database) leaves the transaction open; the
  // guard then rolls it back, so nothing half-finished stays behind.
  if (!done) {
    (void)rollback();
    // The COMMIT error is returned, not the outcome of the rollback.
    return done;
  }
  connection_ = nullptr;
  return {};
}

core::Result<void> Transaction::rollback() {
  if (!connection_) return {};
  // Cleared before any SQL runs, so a failing ROLLBACK is not tried again by the destructor.
  const Connection* connection = std::exchange(connection_, nullptr);
  // SQLite may have rolled back on its own already (some errors do that).
  if (!connection->in_transaction()) return {};
  return connection->execute_script("ROLLBACK");
}

core::Result<Savepoint> Savepoint::open(const Connection& connection, std::string name) {
  VELMORA_TRY(connection.execute_script("SAVEPOINT " + name));
  return Savepoint(connection, std::move(name));
}

Savepoint::Savepoint(Savepoint&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), name_(std::move(other.name_)) {}

Savepoint::~Savepoint() {
  if (connection_) (void)rollback();
}

core::Result<void> Savepoint::release() {
  if (!connection_) return core::fail("savepoint already finished");
  auto done = connection_->execute_script("RELEASE " + name_);
  if (!done) {
    (void)rollback();
    return done;
  }
  connection_ = nullptr;
  return {};
}

core::Result<void> Savepoint::rollback() {
  if (!connection_) return {};
  const Connection* connection = std::exchange(connection_, nullptr);
  if (!connection->in_transaction()) return {};
  // ROLLBACK TO undoes the work but keeps the savepoint open; the RELEASE after it removes the
  // savepoint, and ends the transaction if this savepoint had started it.
  if (auto undone = connection->execute_script("ROLLBACK TO " + name_); !undone) return undone;
  return connection->execute_script("RELEASE " + name_);
}

}  // namespace velmora::sqlite
