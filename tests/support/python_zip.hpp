#pragma once
// Reading a ZIP archive back with Python's zipfile, an implementation
// independent of ours, for tests of anything that writes archives.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::test {

// What read_zip.py prints: {badEntry, comment, entries: [{name, size,
// compressedSize, method, crc, comment, flags, extractVersion,
// externalAttributes, dateTime, isDir, sha256, text}]}. Throws
// std::runtime_error (with Python's message) when the archive does not read.
nlohmann::json read_zip_with_python(const std::filesystem::path& archive);

// {badEntry, count}: the archive read in full, only its size printed.
nlohmann::json count_zip_entries_with_python(const std::filesystem::path& archive);

// The entry named `name` of such a listing; throws when there is none.
const nlohmann::json& zip_entry(const nlohmann::json& listing, const std::string& name);

}  // namespace velmora::test
