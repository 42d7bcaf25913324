#pragma once
// Recording an import of Eagle items into library.db: the import log row,
// batches of asset items (items the library already holds are skipped; a
// failed item gets an error row and the rest goes on), the duplicate look-up
// and the final status. Only the SQLite library takes part: in the legacy
// JSON mode, or without library.db, every operation refuses.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record_table.hpp"
#include "core/result.hpp"
#include "library/library_env.hpp"

namespace velmora::sources::eagle {

inline constexpr std::string_view kImportNeedsSqliteText = "Eagle database import requires SQLite storage mode";
inline constexpr std::string_view kLookupNeedsSqliteText = "Eagle duplicate lookup requires SQLite storage mode";
inline constexpr std::size_t kLookupChunk = 400;

struct EagleImportStartRequest {
  std::string import_id;
  std::optional<std::int64_t> total_count;
};

struct EagleImportFailure {
  std::string file_path;
  std::string reason;
};

struct EagleImportBatchRequest {
  std::string import_id;
  std::vector<core::Json> assets;
  std::vector<EagleImportFailure> failures;
  std::optional<std::int64_t> total_count;
  std::int64_t processed_count = 0;
};

struct EagleImportFinishRequest {
  std::string import_id;
  std::string status;
  std::optional<std::int64_t> total_count;
  std::int64_t processed_count = 0;
};

struct EagleSourceIdentity {
  std::string external_id;
  std::string external_path;
};

struct EagleImportCounters {
  std::int64_t processed = 0;
  std::int64_t imported = 0;
  std::int64_t skipped = 0;
  std::int64_t failed = 0;
};

struct EagleDuplicateMatches {
  std::vector<std::string> external_ids;    // as stored, sorted by bytes
  std::vector<std::string> external_paths;  // lower-cased, sorted by bytes
};

core::Result<void> start_eagle_import(const library::LibraryEnv& env, const EagleImportStartRequest& request);
core::Result<EagleImportCounters> import_eagle_assets_batch(const library::LibraryEnv& env,
                                                            const EagleImportBatchRequest& request);
core::Result<EagleDuplicateMatches> find_eagle_duplicates(const library::LibraryEnv& env,
                                                          const std::vector<EagleSourceIdentity>& identities);
core::Result<void> finish_eagle_import(const library::LibraryEnv& env, const EagleImportFinishRequest& request);

}  // namespace velmora::sources::eagle

namespace velmora::core {
template <>
struct JsonRecord<sources::eagle::EagleImportStartRequest> {
  using T = sources::eagle::EagleImportStartRequest;
  static constexpr std::string_view name = "EagleImportStartRequest";
  static constexpr auto fields = std::tuple{field("importId", &T::import_id), field("totalCount", &T::total_count)};
};
template <>
struct JsonRecord<sources::eagle::EagleImportFailure> {
  using T = sources::eagle::EagleImportFailure;
  static constexpr std::string_view name = "EagleImportFailure";
  static constexpr auto fields = std::tuple{field("filePath", &T::file_path, default_if_missing),
                                            field("reason", &T::reason, default_if_missing)};
};
template <>
struct JsonRecord<sources::eagle::EagleImportBatchRequest> {
  using T = sources::eagle::EagleImportBatchRequest;
  static constexpr std::string_view name = "EagleImportBatchRequest";
  static constexpr auto fields = std::tuple{
      field("importId", &T::import_id), field("assets", &T::assets, default_if_missing),
      field("failures", &T::failures, default_if_missing), field("totalCount", &T::total_count),
      field("processedCount", &T::processed_count, default_if_missing)};
};
template <>
struct JsonRecord<sources::eagle::EagleImportFinishRequest> {
  using T = sources::eagle::EagleImportFinishRequest;
  static constexpr std::string_view name = "EagleImportFinishRequest";
  static constexpr auto fields =
      std::tuple{field("importId", &T::import_id), field("status", &T::status), field("totalCount", &T::total_count),
                 field("processedCount", &T::processed_count, default_if_missing)};
};
template <>
struct JsonRecord<sources::eagle::EagleSourceIdentity> {
  using T = sources::eagle::EagleSourceIdentity;
  static constexpr std::string_view name = "EagleSourceIdentity";
  static constexpr auto fields = std::tuple{field("externalId", &T::external_id, default_if_missing),
                                            field("externalPath", &T::external_path, default_if_missing)};
};
template <>
struct JsonRecord<sources::eagle::EagleImportCounters> {
  using T = sources::eagle::EagleImportCounters;
  static constexpr std::string_view name = "EagleImportCounters";
  static constexpr auto fields = std::tuple{field("processed", &T::processed), field("imported", &T::imported),
                                            field("skipped", &T::skipped), field("failed", &T::failed)};
};
template <>
struct JsonRecord<sources::eagle::EagleDuplicateMatches> {
  using T = sources::eagle::EagleDuplicateMatches;
  static constexpr std::string_view name = "EagleDuplicateMatches";
  static constexpr auto fields =
      std::tuple{field("externalIds", &T::external_ids), field("externalPaths", &T::external_paths)};
};
}  // namespace velmora::core
