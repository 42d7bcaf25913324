#pragma once
// SHA-256 of a whole file, streamed through one 1 MiB buffer so files of any
// size are digested in constant memory.
#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "core/sha.hpp"
#include "platform/secret_guard.hpp"

namespace velmora::storage {

// Errors: "读取文件失败: " + the system's text when the file cannot be
// opened, "计算 SHA256 失败: " + the system's text when a read fails;
// kSecretRefusedText for one of the secrets `kept` holds.
core::Result<core::Sha256Digest> sha256_file(const std::filesystem::path& path, const platform::KeptFromChildren& kept);

// The digest as 64 upper-case hexadecimal digits.
core::Result<std::string> sha256_file_hex(const std::filesystem::path& path, const platform::KeptFromChildren& kept);

}  // namespace velmora::storage
