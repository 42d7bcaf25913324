#pragma once
// How the knowledge base touches its own files: every managed entry is
// looked at without following links and refused when it is a link or of the
// wrong kind, every read is capped one byte above its limit, new files are
// created exclusively and flushed, and one process-wide lock keeps the
// operations of the knowledge base from overlapping.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "knowledge/knowledge_file.hpp"
#include "platform/durable_files.hpp"

namespace velmora::knowledge {

// Held by every import, open, remove and search for its whole run. A plain
// mutex: a run that unwinds releases it and later runs take it as usual.
std::mutex& knowledge_base_lock();

enum class ManagedKind { File, Folder };

// The entry's size when it is present and of the expected kind; nothing when
// it does not exist; "知识库文件缺失、损坏或不是应用管理的文件" for a link or
// the wrong kind; "无法访问本机知识库" when it cannot be looked at.
core::Result<std::optional<std::uint64_t>> check_managed_knowledge_file(const std::filesystem::path& path,
                                                                        ManagedKind expect);

// A managed regular file of at most `max_bytes`, opened for reading.
core::Result<platform::UniqueFd> open_managed_knowledge_file(const std::filesystem::path& path,
                                                             std::uint64_t max_bytes);

// Every byte of the open file, which is closed in every case; more than
// `limit` bytes fail with `too_large_text`, a read failure with
// "无法访问本机知识库".
core::Result<std::string> read_knowledge_file_limited(platform::UniqueFd file, std::uint64_t limit,
                                                      std::string_view too_large_text);
// The same into `out`, whose storage is reused: a caller reading file after
// file touches fresh memory only when a file is larger than any before.
core::Result<void> read_knowledge_file_limited_into(platform::UniqueFd file, std::uint64_t limit,
                                                    std::string_view too_large_text, std::string& out);
// The same into `buffer`, of room for one byte more than the limit (which
// tells a larger file); the number of bytes read.
core::Result<std::size_t> read_knowledge_file_into(platform::UniqueFd file, std::span<char> buffer,
                                                   std::string_view too_large_text);

// Creates `path` (never an existing file), writes every byte and flushes it.
core::Result<void> write_new_knowledge_file(const std::filesystem::path& path, std::string_view bytes);

// The removal rule of the knowledge base: a missing file counts as removed;
// any other failure is "无法删除本机知识文件，文件可能正在使用".
core::Result<void> remove_knowledge_entry(const std::filesystem::path& path);

struct StoredKnowledgeFile {
  std::filesystem::path folder;
  KnowledgeFile record;
  std::string extension;
};

// The validated record of knowledge file `id`; nothing when the base folder
// or the file's folder does not exist. Looks neither at the original nor at
// the text.
core::Result<std::optional<StoredKnowledgeFile>> read_knowledge_metadata(const std::filesystem::path& base,
                                                                         std::string_view id);

}  // namespace velmora::knowledge
