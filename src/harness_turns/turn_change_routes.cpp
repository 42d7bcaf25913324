#include "harness_turns/turn_change_routes.hpp"

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "harness_turns/turn_change_files.hpp"
#include "harness_turns/turn_changes.hpp"
#include "harness_turns/turn_texts.hpp"

namespace velmora::harness_turns {
namespace {

// The worker writes at most this many records (the reader's index is one byte).
constexpr std::int64_t kMaxRecords = 256;

struct ChangeRecord {
  std::int64_t index = 0;
  std::string path;
  RecordedText before;
  RecordedText after;
};

struct TurnRecords {
  std::vector<ChangeRecord> records;
  std::vector<std::string> skipped;  // changed files the turn could not record
  bool incomplete = false;
};

core::Result<RecordedText> recorded_text(const core::Json& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end()) return core::fail(std::string(kChangeRecordText));
  if (found->is_null()) return RecordedText();
  if (!found->is_string()) return core::fail(std::string(kChangeRecordText));
  return RecordedText(found->get<std::string>());
}

// Every record, checked before anything is changed: a missing or malformed
// one, or a path that could name something outside, refuses the whole call.
core::Result<TurnRecords> read_turn_records(const std::filesystem::path& review_dir) {
  auto summary = read_turn_change(review_dir, std::nullopt);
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
    auto record = read_turn_change(review_dir, static_cast<std::uint8_t>(index));
    VELMORA_TRY(record);
    const auto* path = core::json_find(*record, "path");
    if (!record->is_object() || !path || !path->is_string()) return core::fail(std::string(kChangeRecordText));
    ChangeRecord change{index, path->get<std::string>(), {}, {}};
    if (!is_record_path(change.path)) return core::fail(std::string(kOutsideProjectPrefix) + change.path);
    auto before = recorded_text(*record, "before");
    VELMORA_TRY(before);
    auto after = recorded_text(*record, "after");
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
                                           core::Random& random) {
  const bool apply = operation == "turn_change_apply";
  auto turn = read_turn_records(review_dir);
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
  core::Json kept = core::Json::array();
  for (const ChangeRecord& record : turn->records) {
    if (chosen && !chosen->contains(record.index)) continue;
    // Apply puts the turn's content where the file still holds what the
    // turn started from; revert puts the old one back where the file still
    // holds what the turn left. A file that cannot be changed is named with
    // its reason, and the other records are still handled.
    const RecordedText& expected = apply ? record.before : record.after;
    const RecordedText& wanted = apply ? record.after : record.before;
    auto settled = settle_project_file(project->get(), record.path, expected, wanted, random);
    if (!settled) {
      kept.push_back(not_changed(record.path, settled.error()));
    } else if (*settled == Settled::differs) {
      kept.push_back(not_changed(record.path, kChangedSinceTurnText));
    } else {
      done.push_back(record.path);
    }
  }
  if (apply) return core::Json{{"applied", std::move(done)}, {"notApplied", std::move(kept)}};
  for (const std::string& path : turn->skipped) {
    kept.push_back(not_changed(path, path.ends_with('/') ? kNotRecordedFolderText : kNotRecordedText));
  }
  return core::Json{{"reverted", std::move(done)}, {"notReverted", std::move(kept)}, {"incomplete", turn->incomplete}};
}

}  // namespace velmora::harness_turns
