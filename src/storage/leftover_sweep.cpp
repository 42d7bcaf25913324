/*
 * Deletes half-written files that a killed writer left below a data folder. The sweep walks the
 * tree, matches each regular file's name against three known shapes, then decides by the process
 * id in the name or by the file's age whether it may go. A name that fits no shape is never a
 * candidate, so the patterns here must stay in step with the names the writers build. Errors skip
 * an entry or end the walk; the caller gets only the totals.
 */
#include "storage/leftover_sweep.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "core/text.hpp"
#include "storage/legacy_items.hpp"

namespace velmora::storage {
namespace {

namespace fs = std::filesystem;

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The digit check comes first because from_chars would accept a minus sign. A number too large for
// pid_t gives none, and so does 0, which kill would take as the caller's own process group.
std::optional<pid_t> pid_of(std::string_view digits) {
  if (!all_digits(digits)) return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

bool is_alnum_ascii(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// "<stem>.json.tmp.<ms>.<pid>.<n>"
std::optional<WriterTwinName> json_twin(std::string_view name) {
  // The last marker counts, so a stem may hold the same text. "a.json.tmp.1700.42.3" leaves
  // "1700.42.3": 1700 is checked and dropped, 42 becomes the pid, and 3 need only be digits.
  const std::size_t marker = name.rfind(".json.tmp.");
  if (marker == std::string_view::npos || marker == 0) return std::nullopt;
  std::string_view rest = name.substr(marker + std::string_view(".json.tmp.").size());
  const std::size_t first = rest.find('.');
  if (first == std::string_view::npos || !all_digits(rest.substr(0, first))) return std::nullopt;
  rest.remove_prefix(first + 1);
  const std::size_t second = rest.find('.');
  if (second == std::string_view::npos || !all_digits(rest.substr(second + 1))) return std::nullopt;
  const auto pid = pid_of(rest.substr(0, second));
  if (!pid) return std::nullopt;
  return WriterTwinName{pid};
}

// ".davore_items.json.<pid>.<ns>.tmp"
std::optional<WriterTwinName> items_twin(std::string_view name) {
  const std::string prefix = "." + std::string(kLegacyItemsFile) + ".";
  if (!name.starts_with(prefix) || !name.ends_with(".tmp")) return std::nullopt;
  // The 4 is the length of ".tmp": ".davore_items.json.42.99.tmp" has 28 characters and a prefix
  // of 19, which leaves the 5 of "42.99".
  std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos || !all_digits(rest.substr(dot + 1))) return std::nullopt;
  const auto pid = pid_of(rest.substr(0, dot));
  if (!pid) return std::nullopt;
  return WriterTwinName{pid};
}

}  // namespace

std::optional<WriterTwinName> writer_twin_name(std::string_view name) {
  // platform::create_temp_file: ".tmp" and exactly six letters or digits.
  if (name.size() == 10 && name.starts_with(".tmp")) {
    bool random = true;
    for (const char c : name.substr(4)) random = random && is_alnum_ascii(c);
    if (random) return WriterTwinName{};
  }
  if (auto twin = json_twin(name)) return twin;
  return items_twin(name);
}

// Signal 0 delivers nothing and only tests for the process.
bool process_is_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

bool leftover_is_dead(const WriterTwinName& twin, fs::file_time_type modified, fs::file_time_type now,
                      std::chrono::seconds grace) {
  // A process that is gone settles it at once. A live one falls through to the age test, because
  // its id may by now belong to another program: with 15 minutes of grace a twin aged 16 goes and
  // one aged exactly 15 stays.
  if (twin.pid && !process_is_alive(*twin.pid)) return true;
  return now - modified > grace;
}

LeftoverSweepResult sweep_writer_twins(const fs::path& root, std::chrono::seconds grace) {
  LeftoverSweepResult result;
  std::error_code error;
  fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, error);
  // Taken once before the walk, so a file written while it runs has a negative age and is kept by
  // the age test.
  const fs::file_time_type now = fs::file_time_type::clock::now();
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    const fs::directory_entry& entry = *walk;
    std::error_code ignored;
    if (!entry.is_regular_file(ignored) || entry.is_symlink(ignored)) continue;  // links are not followed
    const auto twin = writer_twin_name(entry.path().filename().native());
    if (!twin) continue;
    const auto modified = entry.last_write_time(ignored);
    if (ignored || !leftover_is_dead(*twin, modified, now, grace)) continue;
    // Read before the removal, after which there is no size to ask for.
    const auto size = entry.file_size(ignored);
    if (fs::remove(entry.path(), ignored)) {
      ++result.removed;
      result.bytes += size;
    }
  }
  return result;
}

}  // namespace velmora::storage
