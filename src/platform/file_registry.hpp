#pragma once
// The Linux stand-in of the Windows registry for the facilities that read
// and write it (installed programs, per-user plug-in registrations): keys
// holding named values of text or 32-bit number type, kept in one JSON file.
// Key paths start with their hive ("HKEY_LOCAL_MACHINE\\SOFTWARE\\...") and
// compare without regard to ASCII case, as the registry's do; value names
// too. A batch of changes is applied all or nothing: the whole file is
// replaced by one rename, under an advisory lock that orders writers.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/random.hpp"
#include "core/result.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::platform {

// A value: text (REG_SZ) or a 32-bit number (REG_DWORD).
using RegistryValue = std::variant<std::string, std::uint32_t>;

struct RegistryChange {
  std::string key;
  std::string name;
  std::optional<RegistryValue> value;  // nothing deletes the value
};

class FileRegistry {
 public:
  // `random` names the temporary file a batch is written to; it and `kept`,
  // which the file's folder is checked against (platform/secret_guard.hpp),
  // must outlive the registry (the app's source and its process tree's
  // record, or a test's).
  FileRegistry(std::filesystem::path file, const KeptFromChildren& kept, core::Random& random)
      : file_(std::move(file)), kept_(&kept), random_(&random) {}

  // Nothing when the key or value does not exist or the file cannot be read.
  std::optional<RegistryValue> read(std::string_view key, std::string_view name) const;
  std::optional<std::string> read_text(std::string_view key, std::string_view name) const;
  std::optional<std::uint32_t> read_number(std::string_view key, std::string_view name) const;

  // Applies every change or none; the file's previous content stays when
  // any step fails. An unreadable existing file is an error, never replaced.
  core::Result<void> apply(const std::vector<RegistryChange>& changes) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  const KeptFromChildren* kept_;
  core::Random* random_;
};

}  // namespace velmora::platform
