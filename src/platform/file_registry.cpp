/*
 * Keeps registry-like keys and values in one JSON file, which is parsed anew on each read, with no
 * copy held in memory. Reads take no lock, because apply swaps in a complete file by rename and a
 * reader therefore sees one whole version. apply locks, loads, edits in memory, writes a temporary
 * file, syncs it and renames it over the old one. Lookups use folded keys and names, while the
 * caller's spelling of a value's name is stored beside the value.
 */
#include "platform/file_registry.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/json/json.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::platform {

namespace {

// Folds A to Z alone, whatever the locale; bytes of non-ASCII letters stay as they are, so those
// still compare by case.
std::string folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// {"<folded key>": {"<folded name>": {"name": "...", "sz": "..."} or {"name": "...", "dword": n}}}
core::Result<core::Json> load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::error_code error;
    // A file that is truly absent counts as an empty registry, so the first apply can create it.
    // If the check itself fails, it is an error, as apply would otherwise overwrite content it
    // could not read.
    if (!std::filesystem::exists(file, error) && !error) return core::Json::object();
    return core::fail("cannot read the registry file " + quoted_path(file));
  }
  std::stringstream text;
  text << in.rdbuf();
  auto value = core::parse_json(text.str());
  if (!value || !value->is_object()) return core::fail("the registry file " + quoted_path(file) + " is damaged");
  return value;
}

// Text wins if an entry has both fields. The number is compared as 64 bits before narrowing:
// 4294967295 is accepted, while 4294967296 gives nothing instead of wrapping to 0.
std::optional<RegistryValue> value_of(const core::Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  if (const auto* text = core::json_find(entry, "sz"); text && text->is_string()) return text->get<std::string>();
  if (const auto* number = core::json_find(entry, "dword"); number && number->is_number_unsigned() &&
                                                             number->get<std::uint64_t>() <= UINT32_MAX) {
    return static_cast<std::uint32_t>(number->get<std::uint64_t>());
  }
  return std::nullopt;
}

}  // namespace

std::optional<RegistryValue> FileRegistry::read(std::string_view key, std::string_view name) const {
  auto all = load(file_);
  if (!all) return std::nullopt;
  const auto* values = core::json_find(*all, folded(key));
  if (!values || !values->is_object()) return std::nullopt;
  const auto* entry = core::json_find(*values, folded(name));
  return entry ? value_of(*entry) : std::nullopt;
}

// A value of the other type reads as missing; there is no conversion between text and number.
std::optional<std::string> FileRegistry::read_text(std::string_view key, std::string_view name) const {
  auto value = read(key, name);
  if (!value || !std::holds_alternative<std::string>(*value)) return std::nullopt;
  return std::get<std::string>(*value);
}

std::optional<std::uint32_t> FileRegistry::read_number(std::string_view key, std::string_view name) const {
  auto value = read(key, name);
  if (!value || !std::holds_alternative<std::uint32_t>(*value)) return std::nullopt;
  return std::get<std::uint32_t>(*value);
}

core::Result<void> FileRegistry::apply(const std::vector<RegistryChange>& changes) const {
  const auto folder = file_.parent_path();
  if (const auto error = create_private_directories(folder)) return core::fail(os_error_text(error));
  // The lock sits on a file of its own, because the rename replaces the data file's inode, and a
  // lock held on the old one would not stop a writer that opens the new one.
  const auto lock_path = folder / (file_.filename().string() + ".lock");
  const UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return core::fail(os_error_text(errno));
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return core::fail(os_error_text(errno));
  }
  // Loading has to follow the lock; content read earlier could lack another writer's batch, and
  // the rename would then undo it.
  auto all = load(file_);
  VELMORA_TRY(all);
  for (const auto& change : changes) {
    auto& values = (*all)[folded(change.key)];
    // A key that was just created is null here and becomes an object before values are added or
    // erased.
    if (!values.is_object()) values = core::Json::object();
    if (!change.value) {
      values.erase(folded(change.name));
      continue;
    }
    core::Json entry{{"name", change.name}};
    if (const auto* text = std::get_if<std::string>(&*change.value)) {
      entry["sz"] = *text;
    } else {
      entry["dword"] = std::get<std::uint32_t>(*change.value);
    }
    values[folded(change.name)] = std::move(entry);
  }
  auto twin = create_temp_file(folder, *random_, *kept_);
  VELMORA_TRY(twin);
  auto written = write_all(twin->fd.get(), core::write_json(*all, core::JsonStyle::Pretty));
  // The sync comes before the rename, so that after a power loss the final name does not refer to
  // content that had not reached the disk.
  if (written) written = sync_file(twin->fd.get());
  if (written) {
    if (const auto error = rename_replacing(twin->path, file_)) written = core::fail(os_error_text(error));
  }
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove(twin->path, ignored);
    return written;
  }
  (void)sync_directory(folder);
  return {};
}

}  // namespace velmora::platform
