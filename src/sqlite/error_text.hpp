#pragma once
// The error text a failed SQLite call leaves on its connection. A lock that
// outlasted the busy time-out is named by the database it guards, so the
// front end never shows SQLite's bare "database is locked".
#include <string>
#include <string_view>

struct sqlite3;

namespace velmora::sqlite {

// "<file name> is busy: ...", the text every busy failure carries.
std::string busy_text(std::string_view database_name);
// Whether `text` is such a failure.
bool is_busy_text(std::string_view text);

// The text for `code`, the result of the call that just failed on `db`;
// `message`, when given, is what the call itself reported.
std::string error_text(sqlite3* db, int code, const char* message = nullptr);

}  // namespace velmora::sqlite
