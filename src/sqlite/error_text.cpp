/*
 * Builds the message for a failed SQLite call. Busy failures get a fixed suffix after the
 * database's file name, and that suffix is also how they are recognised later.
 */
#include "sqlite/error_text.hpp"

#include <sqlite3.h>

#include <filesystem>

namespace velmora::sqlite {
namespace {

constexpr std::string_view kBusySuffix = " is busy: another task is still writing to it; try again in a moment";

}  // namespace

std::string busy_text(std::string_view database_name) {
  const std::string name = database_name.empty() ? std::string("the database") : std::string(database_name);
  return name + std::string(kBusySuffix);
}

bool is_busy_text(std::string_view text) { return text.find(kBusySuffix) != std::string_view::npos; }

std::string error_text(sqlite3* db, int code, const char* message) {
  // The low byte is the primary code, so extended ones match too: SQLITE_BUSY_SNAPSHOT is 517, and
  // 517 & 0xff is 5, SQLITE_BUSY.
  if ((code & 0xff) == SQLITE_BUSY) {
    const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
    return busy_text(file && *file ? std::filesystem::path(file).filename().string() : std::string());
  }
  if (message) return message;
  return db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
}

}  // namespace velmora::sqlite
