#include "harness_turns/admission_store.hpp"

#include <cstddef>
#include <span>

#include "harness_turns/request_ids.hpp"
#include "harness_turns/turn_texts.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/statement.hpp"

namespace velmora::harness_turns {
namespace {

// Everything between opening and COMMIT; any failure drops the connection,
// which discards the open transaction. The number of rows inserted.
core::Result<std::int64_t> record_root(const std::filesystem::path& database, const core::Sha256Digest& key,
                                       std::chrono::milliseconds busy_timeout) {
  sqlite::OpenOptions options;
  options.create = true;
  options.uri = true;
  options.busy_timeout = busy_timeout;
  auto connection = sqlite::Connection::open(database, options);
  VELMORA_TRY(connection);
  if (auto timeout = connection->set_busy_timeout(busy_timeout); !timeout) return core::fail(timeout.error());
  auto journal = connection->query_value<std::string>("PRAGMA journal_mode");
  VELMORA_TRY(journal);
  if (*journal != "delete") return core::fail(std::string("journal mode ") + *journal);
  if (auto sync = connection->execute_script("PRAGMA synchronous = EXTRA"); !sync) return core::fail(sync.error());
  if (auto begin = connection->execute_script("BEGIN IMMEDIATE"); !begin) return core::fail(begin.error());
  if (auto table = connection->execute_script(
          "CREATE TABLE IF NOT EXISTS admitted_turns("
          "root_hash BLOB PRIMARY KEY CHECK(length(root_hash) = 32)) WITHOUT ROWID");
      !table) {
    return core::fail(table.error());
  }
  auto insert =
      connection->prepare("INSERT INTO admitted_turns(root_hash) VALUES (?1) ON CONFLICT(root_hash) DO NOTHING");
  VELMORA_TRY(insert);
  if (auto bound = insert->bind(1, std::as_bytes(std::span(key))); !bound) return core::fail(bound.error());
  auto changed = insert->execute();
  VELMORA_TRY(changed);
  if (*changed != 0 && *changed != 1) return core::fail(std::string("unexpected row count"));
  if (auto commit = connection->execute_script("COMMIT"); !commit) return core::fail(commit.error());
  return *changed;
}

}  // namespace

core::Result<std::filesystem::path> admit_turn_root(const std::filesystem::path& data_folder,
                                                    std::string_view request_id,
                                                    std::chrono::milliseconds busy_timeout) {
  const auto run_folder = data_folder / kRunFolder;
  std::error_code ec;
  std::filesystem::create_directories(run_folder, ec);
  if (ec || !std::filesystem::is_directory(run_folder, ec)) return core::fail(std::string(kRunFolderText));
  if (!data_folder.is_absolute() || !std::filesystem::is_directory(data_folder, ec)) {
    return core::fail(std::string(kAdmissionUnconfirmedText));
  }
  auto changed = record_root(data_folder / kAdmissionDatabase, text_digest(request_id), busy_timeout);
  if (!changed) return core::fail(std::string(kAdmissionUnconfirmedText));
  if (*changed == 0) return core::fail(std::string(kRequestIdUsedText));
  return run_folder;
}

}  // namespace velmora::harness_turns
