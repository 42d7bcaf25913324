#pragma once
// The record of the window operations the desktop carried out or refused,
// in the order they ran. Tests read it to see what the code under test did.
// It keeps the latest kMostEntries: a program that runs for days, or a page
// that posts message after message, never grows it without end.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace velmora::shell {

struct JournalEntry {
  std::string operation;         // "show", "set_position", "create", ...
  std::string label;             // the window's label; empty for desktop-wide operations
  core::Json detail;             // the operation's arguments, null when it has none
  std::optional<std::string> error;  // set when the operation failed
};

class Journal {
 public:
  static constexpr std::size_t kMostEntries = 4096;

  void record(JournalEntry entry);
  std::vector<JournalEntry> entries() const;
  // Just the operation names for one label (all labels when empty), in order.
  std::vector<std::string> operations(std::string_view label = {}) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::deque<JournalEntry> entries_;
};

}  // namespace velmora::shell
