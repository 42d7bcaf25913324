/*
 * Finds a statement by its exact SQL text and resets it, or prepares a new one and stores it only
 * once that succeeds.
 */
#include "sqlite/statement_cache.hpp"

namespace velmora::sqlite {

core::Result<Statement*> StatementCache::prepared(std::string_view sql) {
  for (auto& [text, statement] : statements_) {
    if (text != sql) continue;
    VELMORA_TRY(statement.reset());
    return &statement;
  }
  auto statement = db_->prepare(sql);
  VELMORA_TRY(statement);
  statements_.emplace_back(std::string(sql), std::move(*statement));
  return &statements_.back().second;
}

}  // namespace velmora::sqlite
