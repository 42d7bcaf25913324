#include "harness_turns/turn_change_routes.hpp"

#include <charconv>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/sha.hpp"
#include "harness_turns/turn_change_files.hpp"
#include "harness_turns/turn_changes.hpp"
#include "harness_turns/turn_texts.hpp"
#include "storage/file_io.hpp"

namespace velmora::harness_turns {
namespace {

// The worker writes at most this many records (the reader's index is one byte).
constexpr std::int64_t kMaxRecords = 256;
// The largest copy the worker keeps of a file (kMaxCopyBytes in
// turn-copies.mjs): a larger one is never read back.
constexpr std::uint64_t kMaxKeptCopyBytes = 32ull * 1024 * 1024;

// One side of a record: its content, and for a kept copy the file beside
// the records that holds its bytes ("<n>.before" or "<n>.after").
struct RecordSide {
  RecordedContent content;
  std::optional<std::filesystem::path> copy;
};

struct ChangeRecord {
  std::int64_t index = 0;
  std::string path;
  RecordSide before;
  RecordSide after;
};

struct TurnRecords {
  std::vector<ChangeRecord> records;
  std::vector<std::string> skipped;  // changed files the turn could not record
  bool incomplete = false;
};

std::optional<core::Sha256Digest> parse_digest(const core::Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string& hex = value->get_ref<const std::string&>();
  if (hex.size() != 64) return std::nullopt;
  core::Sha256Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    unsigned byte = 0;
    const auto [end, error] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, byte, 16);
    if (error != std::errc() || end != hex.data() + 2 * i + 2) return std::nullopt;
    digest[i] = static_cast<std::uint8_t>(byte);
  }
  return digest;
}

// `key` of the record numbered `index`: a text, null (absent), a kept copy
// {"size", "sha256", "kept": true} or a file known by {"size", "modifiedNs"}.
core::Result<RecordSide> record_side(const std::filesystem::path& review_dir, std::int64_t index,
                                     const core::Json& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end()) return core::fail(std::string(kChangeRecordText));
  if (found->is_null()) return RecordSide{};
  if (found->is_string()) return RecordSide{RecordedContent::text(found->get<std::string>()), std::nullopt};
  const auto* size = core::json_find(*found, "size");
  if (!found->is_object() || !size || !size->is_number_unsigned()) return core::fail(std::string(kChangeRecordText));
  RecordSide side;
  side.content.present = true;
  side.content.size = size->get<std::uint64_t>();
  if (const auto* kept = core::json_find(*found, "kept"); kept && kept->is_boolean() && kept->get<bool>()) {
    side.content.digest = parse_digest(core::json_find(*found, "sha256"));
    if (!side.content.digest || side.content.size > kMaxKeptCopyBytes) {
      return core::fail(std::string(kChangeRecordText));
    }
    side.copy = review_dir / (std::to_string(index) + (std::string_view(key) == "before" ? ".before" : ".after"));
    return side;
  }
  const auto* modified = core::json_find(*found, "modifiedNs");
  std::int64_t nanoseconds = 0;
  if (!modified || !modified->is_string()) return core::fail(std::string(kChangeRecordText));
  const std::string& digits = modified->get_ref<const std::string&>();
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), nanoseconds);
  if (error != std::errc() || end != digits.data() + digits.size()) return core::fail(std::string(kChangeRecordText));
  side.content.modified_ns = nanoseconds;
  return side;
}

// The bytes of a kept copy, when they are the size and digest its record says.
bool read_kept_copy(RecordSide& side, const platform::KeptFromChildren& kept) {
  if (!side.copy) return true;
  auto bytes = storage::read_file_bytes(*side.copy, kept, kMaxKeptCopyBytes);
  if (!bytes || bytes->size() != side.content.size || core::sha256(core::byte_span(*bytes)) != side.content.digest) {
    return false;
  }
  side.content.bytes = std::move(*bytes);
  return true;
}

// Every record, checked before anything is changed: a missing or malformed
// one, or a path that could name something outside, refuses the whole call.
core::Result<TurnRecords> read_turn_records(const std::filesystem::path& review_dir,
                                            const platform::KeptFromChildren& kept) {
  auto summary = read_turn_change(review_dir, std::nullopt, kept);
  VELMORA_TRY(summary);
  if (summary->is_null()) return core::fail(std::string(kNoChangeRecordsText));
  const auto* count = core::json_find(*summary, "records");
  if (!summary->is_object() || !count || !count->is_number_integer() || count->get<std::int64_t>() < 0 ||
      count->get<std::int64_t>() > kMaxRecords) {
    return core::fail(std::string(kChangeRecordText));
  }
  TurnRecords turn;
  if (const auto* skipped = core::json_find(*summary, "skipped"); skipped && skipped->is_array()) {
    for (const auto& path : *skipped) {
      if (path.is_string()) turn.skipped.push_back(path.get<std::string>());
    }
  }
  const auto* incomplete = core::json_find(*summary, "incomplete");
  turn.incomplete = incomplete && incomplete->is_boolean() && incomplete->get<bool>();
  for (std::int64_t index = 0; index < count->get<std::int64_t>(); ++index) {
    auto record = read_turn_change(review_dir, static_cast<std::uint8_t>(index), kept);
    VELMORA_TRY(record);
    const auto* path = core::json_find(*record, "path");
    if (!record->is_object() || !path || !path->is_string()) return core::fail(std::string(kChangeRecordText));
    ChangeRecord change{index, path->get<std::string>(), {}, {}};
    if (!is_record_path(change.path)) return core::fail(std::string(kOutsideProjectPrefix) + change.path);
    auto before = record_side(review_dir, index, *record, "before");
    VELMORA_TRY(before);
    auto after = record_side(review_dir, index, *record, "after");
    VELMORA_TRY(after);
    change.before = std::move(*before);
    change.after = std::move(*after);
    turn.records.push_back(std::move(change));
  }
  return turn;
}

core::Json not_changed(const std::string& path, std::string_view reason) {
  return core::Json{{"path", path}, {"reason", reason}};
}

}  // namespace

core::Result<core::Json> change_turn_files(std::string_view operation, const std::filesystem::path& root,
                                           const std::filesystem::path& review_dir, const core::Json& request,
                                           const platform::KeptFromChildren& kept, core::Random& random) {
  const bool apply = operation == "turn_change_apply";
  auto turn = read_turn_records(review_dir, kept);
  VELMORA_TRY(turn);
  auto project = open_project_root(root.string());
  VELMORA_TRY(project);
  std::optional<std::set<std::int64_t>> chosen;
  if (const auto* indices = core::json_find(request, "indices"); apply && indices && indices->is_array()) {
    chosen.emplace();
    for (const auto& index : *indices) {
      if (index.is_number_integer()) chosen->insert(index.get<std::int64_t>());
    }
  }
  // One call at a time changes turn files: the leftovers removed below are
  // never another call's temporary file about to be renamed.
  static std::mutex changing;
  const std::lock_guard lock(changing);
  std::set<std::filesystem::path> folders;
  for (const ChangeRecord& record : turn->records) folders.insert(std::filesystem::path(record.path).parent_path());
  for (const auto& folder : folders) remove_change_leftovers(project->get(), folder);
  core::Json done = core::Json::array();
  core::Json unchanged = core::Json::array();
  for (ChangeRecord& record : turn->records) {
    if (chosen && !chosen->contains(record.index)) continue;
    // Apply puts the turn's content where the file still holds what the
    // turn started from; revert puts the old one back where the file still
    // holds what the turn left. A file that cannot be changed is named with
    // its reason, and the other records are still handled. A kept copy is
    // read only for the record being handled, so one call holds at most one.
    const RecordSide& expected = apply ? record.before : record.after;
    RecordSide& wanted = apply ? record.after : record.before;
    if (!read_kept_copy(wanted, kept)) {
      unchanged.push_back(not_changed(record.path, kKeptCopyDamagedText));
      continue;
    }
    auto settled = settle_project_file(project->get(), record.path, expected.content, wanted.content, random);
    wanted.content.bytes.reset();
    if (!settled) {
      unchanged.push_back(not_changed(record.path, settled.error()));
    } else if (*settled == Settled::differs) {
      unchanged.push_back(not_changed(record.path, kChangedSinceTurnText));
    } else if (*settled == Settled::unrecorded) {
      unchanged.push_back(not_changed(record.path, kTooLargeToMakeAgainText));
    } else {
      done.push_back(record.path);
    }
  }
  if (apply) return core::Json{{"applied", std::move(done)}, {"notApplied", std::move(unchanged)}};
  for (const std::string& path : turn->skipped) {
    unchanged.push_back(not_changed(path, path.ends_with('/') ? kNotRecordedFolderText : kNotRecordedText));
  }
  return core::Json{
      {"reverted", std::move(done)}, {"notReverted", std::move(unchanged)}, {"incomplete", turn->incomplete}};
}

}  // namespace velmora::harness_turns
