#pragma once
// The managed plug-in folders: <managed>/<major>/<identifier>, where the
// identifier is the first 20 hex digits of the payload's SHA-256 (each
// file's name then its bytes, in payload order). A payload folder, once
// committed, is never written again: a new payload is written into a
// ".staging-<pid>-<random>" folder beside it, checked byte for byte, and
// renamed into place; a folder of that name holding something else stays
// untouched and the payload goes to "<identifier>-repair-<random>".
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kept_from_children.hpp"
#include "core/json/json.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "rhino/plugin_payload.hpp"

namespace velmora::rhino {

std::string payload_identifier(const Payload& payload);

// The bytes are a Windows program ("MZ") carrying the plug-in's identifier
// attribute (01 00 24, the GUID, 00 00).
bool carries_plugin_attribute(std::span<const std::uint8_t> assembly);

// Every existing part of the path is a real folder, none a link.
bool is_unlinked_directory_path(const std::filesystem::path& path);
// The 20-digit identifier of "<20 hex>" or "<20 hex>-repair-<16 hex>".
std::optional<std::string> payload_folder_identifier(std::string_view name);

// The folder passes the link check and holds each payload file, plain and
// byte for byte equal.
bool payload_directory_matches(const std::filesystem::path& folder, const Payload& payload);
// Removes only the payload's own names and then the empty folder, and only
// for a ".staging-" sibling of `payload_folder` that passes the link check.
void remove_staging_directory(const std::filesystem::path& staging, const std::filesystem::path& payload_folder,
                              const Payload& payload);

// The path of Velmora.Rhino.rhp in the payload folder of `major`.
core::Result<std::filesystem::path> stage_rhino_plugin_payload(int major, const Payload& payload,
                                                               const std::filesystem::path& managed_root,
                                                               core::Random& random);

// A folder the installer made: its name passes payload_folder_identifier,
// it holds only payload files (and registration records), each at most 32
// MiB and 64 MiB in all, all five present, their identifier is its name's,
// and its assembly is "MZ" carrying the plug-in's identifier attribute.
bool is_managed_payload_folder(const std::filesystem::path& folder);

struct PayloadBackupEntry {
  std::string original_path;
  std::string backup_path;
};
core::Json payload_backup_entry_json(const PayloadBackupEntry& entry);
// A RESTORE.json: the entries as a JSON array, pretty-printed.
std::string backup_journal_text(const std::vector<PayloadBackupEntry>& entries);

// Moves the managed payload folders of a version folder that the registered
// plug-in does not use into "obsolete-<pid>-<random>" of `backup_folder`,
// with RESTORE.json (written checked against `kept`) listing them first;
// nothing is ever deleted.
core::Result<std::vector<PayloadBackupEntry>> clean_managed_rhino_payloads(
    const std::filesystem::path& version_folder, const std::filesystem::path& registered_plugin,
    const std::filesystem::path& backup_folder, const platform::KeptFromChildren& kept, core::Random& random);

}  // namespace velmora::rhino
