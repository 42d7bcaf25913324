#pragma once
// A library environment for one test: a fresh application-data folder, a
// manual clock and a record of the events the library emitted.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "library/asset_repository.hpp"
#include "library/library_env.hpp"
#include "sqlite/connection.hpp"
#include "support/files.hpp"
#include "support/process_tree.hpp"

namespace velmora::library::testing {

struct RecordedEvent {
  std::string name;
  core::Json payload;
};

class LibraryTest : public ::testing::Test {
 protected:
  LibraryTest();
  ~LibraryTest() override;

  const std::filesystem::path& dir() const { return dir_.path(); }
  core::ManualClock& clock() { return *clock_; }
  const LibraryEnv& env() const { return env_; }
  std::vector<RecordedEvent> events() const;

  // open_library_db, failing the test when it fails.
  sqlite::Connection open_db() const;
  // A file in the application-data folder.
  void write_file(const std::string& name, const std::string& text) const;
  void write_json_file(const std::string& name, const core::Json& value) const;
  std::string read_file(const std::string& name) const;

 private:
  test::TempDir dir_;
  std::shared_ptr<core::ManualClock> clock_;
  LibraryEnv env_{{}, velmora::test::kept(), {}, {}};
  mutable std::mutex events_mutex_;
  std::shared_ptr<std::vector<RecordedEvent>> events_;
};

// The single integer (or NULL as -1) a query returns.
std::int64_t query_int(const sqlite::Connection& db, const std::string& sql);
std::string query_text(const sqlite::Connection& db, const std::string& sql);
// A JSON object from a compact literal, for readable test tables.
core::Json json(std::string_view text);
// The values of an item list (its text must parse), or the list's error.
core::Result<JsonList> values_of(const core::Result<ItemList>& items);

}  // namespace velmora::library::testing
