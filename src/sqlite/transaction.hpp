#pragma once
// Scoped transactions and savepoints. Whatever is still open when the guard
// is dropped is rolled back, so an early `return core::fail(...)` undoes the
// work; commit() / release() end it for good.
//
//   auto tx = Transaction::begin(connection);            // BEGIN DEFERRED
//   VELMORA_TRY(tx);
//   ... statements ...
//   if (auto done = tx->commit(); !done) return core::fail(done.error());
//
// A Savepoint nests inside an open transaction, or is itself the transaction
// when there is none; rolling it back leaves the outer transaction usable.
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "sqlite/connection.hpp"

namespace velmora::sqlite {

enum class TransactionKind { Deferred, Immediate, Exclusive };

class Transaction {
 public:
  static core::Result<Transaction> begin(const Connection& connection,
                                         TransactionKind kind = TransactionKind::Deferred);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  core::Result<void> commit();
  core::Result<void> rollback();
  bool active() const { return connection_ != nullptr; }

 private:
  explicit Transaction(const Connection& connection) : connection_(&connection) {}
  const Connection* connection_;
};

class Savepoint {
 public:
  // `name` must be a plain SQL identifier (letters, digits, underscores).
  static core::Result<Savepoint> open(const Connection& connection, std::string name);

  Savepoint(Savepoint&& other) noexcept;
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint();

  // Keeps the work (RELEASE).
  core::Result<void> release();
  // Undoes the work since open() and ends the savepoint (ROLLBACK TO, RELEASE).
  core::Result<void> rollback();
  bool active() const { return connection_ != nullptr; }

 private:
  Savepoint(const Connection& connection, std::string name) : connection_(&connection), name_(std::move(name)) {}
  const Connection* connection_;
  std::string name_;
};

// Runs `body` inside a savepoint: kept when it succeeds, undone when it fails
// (its error is returned; a failing rollback's text replaces it).
template <class F>
auto within_savepoint(const Connection& connection, std::string name, F&& body) -> decltype(body()) {
  auto savepoint = Savepoint::open(connection, std::move(name));
  VELMORA_TRY(savepoint);
  auto result = body();
  if (!result) {
    VELMORA_TRY(savepoint->rollback());
    return result;
  }
  VELMORA_TRY(savepoint->release());
  return result;
}

}  // namespace velmora::sqlite
