/*
 * Reads /proc into ProcessEntry values and answers questions from them. read_process turns one
 * process folder into an entry, and both the full scan and the single lookup go through it, so a
 * process that ends midway is simply absent from either. descendants works on one scan, while
 * holds_open looks at the descriptor links directly.
 */
#include "support/process_table.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

namespace velmora::test {
namespace {

// One process's entry; nothing when it ended while being read (reading the
// files of a process that has gone fails, and the stream then throws).
std::optional<ProcessEntry> read_process(const std::filesystem::path& folder, const std::string& pid_text) try {
  std::ifstream stat(folder / "stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // "pid (name) state ppid pgrp session ...": the name may hold spaces and parentheses.
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  // The outermost parentheses bound the name: "7 (a) b) S 1 7 7" gives the name "a) b", with the
  // state two characters past the last parenthesis. The size check makes sure that character
  // exists before sscanf starts there.
  if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
  ProcessEntry process;
  process.pid = static_cast<pid_t>(std::stol(pid_text));
  process.name = line.substr(open + 1, close - open - 1);
  if (std::sscanf(line.c_str() + close + 2, "%c %d %d %d", &process.state, &process.ppid, &process.group,
                  &process.session) != 4) {
    return std::nullopt;
  }
  std::ifstream cmdline(folder / "cmdline");
  std::string part;
  // Arguments are NUL-separated in cmdline. A kernel thread has none, so its command_line stays
  // empty.
  while (std::getline(cmdline, part, '\0')) {
    if (!process.command_line.empty()) process.command_line += ' ';
    process.command_line += part;
  }
  return process;
} catch (const std::ios_base::failure&) {
  return std::nullopt;
}

}  // namespace

std::vector<ProcessEntry> process_table() {
  std::vector<ProcessEntry> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid_text = entry.path().filename().string();
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto process = read_process(entry.path(), pid_text)) found.push_back(std::move(*process));
  }
  return found;
}

std::optional<ProcessEntry> process_entry(pid_t pid) {
  const std::string pid_text = std::to_string(pid);
  return read_process(std::filesystem::path("/proc") / pid_text, pid_text);
}

bool holds_open(pid_t pid, const std::filesystem::path& file) {
  std::error_code failed;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", failed)) {
    // Paths are compared as text, so `file` must be absolute and free of symlinks, as the kernel
    // reports it.
    if (std::filesystem::read_symlink(fd.path(), failed) == file) return true;
  }
  return false;
}

std::vector<ProcessEntry> descendants(pid_t root) {
  const auto all = process_table();
  std::vector<pid_t> parents{root};
  std::vector<ProcessEntry> found;
  // The list grows while it is walked, hence an index, which push_back cannot invalidate. With 11
  // a child of 10 and 12 a child of 11, root 10 finds 11, then 12.
  for (std::size_t i = 0; i < parents.size(); ++i) {
    for (const auto& process : all) {
      if (process.ppid == parents[i]) {
        found.push_back(process);
        parents.push_back(process.pid);
      }
    }
  }
  return found;
}

}  // namespace velmora::test
