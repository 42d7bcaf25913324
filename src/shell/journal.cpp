#include "shell/journal.hpp"

namespace velmora::shell {

void Journal::record(JournalEntry entry) {
  std::lock_guard lock(mutex_);
  if (entries_.size() == kMostEntries) entries_.pop_front();
  entries_.push_back(std::move(entry));
}

std::vector<JournalEntry> Journal::entries() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

std::vector<std::string> Journal::operations(std::string_view label) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const JournalEntry& entry : entries_) {
    if (label.empty() || entry.label == label) names.push_back(entry.operation);
  }
  return names;
}

void Journal::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace velmora::shell
