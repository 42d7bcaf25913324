/*
 * Builds the environment the library tests run in and gives them short helpers for opening,
 * writing files and querying. The constructor wires a temporary folder, a manual clock and an
 * event recorder into env_, and the open_db method opens the library from that same env_. Query
 * and parse helpers throw on errors, which GoogleTest reports as a failure of the running test.
 */
#include "library_fixture.hpp"

#include <fstream>
#include <sstream>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "library/library_database.hpp"

namespace velmora::library::testing {

namespace {

// A memory-backed folder when there is one: databases flush on every
// checkpoint, and a disk makes each flush cost milliseconds.
std::filesystem::path database_folder_base() {
  // With an error_code, a system without /dev/shm answers false here instead of throwing.
  std::error_code error;
  return std::filesystem::is_directory("/dev/shm", error) ? std::filesystem::path("/dev/shm")
                                                           : std::filesystem::temp_directory_path();
}

}  // namespace

LibraryTest::LibraryTest() : dir_(database_folder_base()), clock_(std::make_shared<core::ManualClock>(1'700'000'000'000)) {
  events_ = std::make_shared<std::vector<RecordedEvent>>();
  env_.app_data_dir = dir_.path();
  env_.clock = clock_;
  // The callback keeps a pointer to the fixture, so no copy of env_ may emit after the test object
  // is gone. The lock is there because library calls may emit from several threads.
  env_.emit = [this](std::string_view name, core::Json payload) {
    std::lock_guard<std::mutex> lock(events_mutex_);
    events_->push_back({std::string(name), std::move(payload)});
  };
}

// This body runs before the members are destroyed, so the rights are back when dir_ goes. The
// error is dropped because a destructor must not throw.
LibraryTest::~LibraryTest() {
  std::error_code error;
  // A test may have taken the folder's rights away; give them back so it can go.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               error);
}

// Returns a copy made under the lock, so a caller can walk it while more events arrive.
std::vector<RecordedEvent> LibraryTest::events() const {
  std::lock_guard<std::mutex> lock(events_mutex_);
  return *events_;
}

sqlite::Connection LibraryTest::open_db() const {
  auto db = open_library_db(env_);
  if (!db) {
    // ASSERT macros work just in functions returning void, so the failure is recorded and an
    // exception ends the test.
    ADD_FAILURE() << "open_library_db: " << db.error();
    throw std::runtime_error(db.error());
  }
  return std::move(*db);
}

void LibraryTest::write_file(const std::string& name, const std::string& text) const {
  std::ofstream out(dir_.path() / name, std::ios::binary | std::ios::trunc);
  out << text;
}

void LibraryTest::write_json_file(const std::string& name, const core::Json& value) const {
  write_file(name, core::write_json(value));
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string LibraryTest::read_file(const std::string& name) const {
  std::ifstream in(dir_.path() / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::int64_t query_int(const sqlite::Connection& db, const std::string& sql) {
  auto value = db.query_value<std::optional<std::int64_t>>(sql);
  if (!value) throw std::runtime_error(sql + ": " + value.error());
  // A stored -1 looks the same as NULL here.
  return value->value_or(-1);
}

std::string query_text(const sqlite::Connection& db, const std::string& sql) {
  auto value = db.query_value<std::optional<std::string>>(sql);
  if (!value) throw std::runtime_error(sql + ": " + value.error());
  // group_concat over no rows is NULL, so an empty selection shows up as this marker.
  return value->value_or("<null>");
}

core::Json json(std::string_view text) {
  auto parsed = core::parse_json(text);
  if (!parsed) throw std::runtime_error("bad test JSON: " + parsed.error());
  return std::move(*parsed);
}

// VELMORA_TRY returns the list's error early; values() is reached for a good list.
core::Result<JsonList> values_of(const core::Result<ItemList>& items) {
  VELMORA_TRY(items);
  return items->values();
}

}  // namespace velmora::library::testing
