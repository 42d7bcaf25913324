#pragma once
// The folder of preview PDFs ("chat-document-preview" in the local data
// folder): one file per conversation and content, named by a digest, kept
// under 64 files and 96 MiB. Every store goes through one process-wide lock.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/kept_from_children.hpp"
#include "core/random.hpp"
#include "core/result.hpp"

namespace velmora::attachments {

inline constexpr std::string_view kPreviewCacheFolder = "chat-document-preview";
inline constexpr std::string_view kPreviewCacheFullText = "文档预览缓存已满";

struct PreviewCacheLimits {
  std::size_t max_files = 64;
  std::uint64_t max_bytes = 96 * 1024 * 1024;
  std::size_t max_entries = 256;
};

// Stores a valid PDF under sha256(key, 0, pdf).pdf unless an equal file is
// there already (written through a twin named from `random`); the cached
// file's path. The cached file is read, and the twin made, checked against
// `kept` (platform/secret_guard.hpp).
core::Result<std::filesystem::path> store_preview_pdf(const std::filesystem::path& cache_dir,
                                                      std::span<const std::uint8_t> pdf, std::string_view key,
                                                      const platform::KeptFromChildren& kept, core::Random& random,
                                                      const PreviewCacheLimits& limits = {});

// Deletes the oldest cached PDFs until one more of `incoming` bytes fits.
core::Result<void> prune_preview_cache(int folder_fd, std::uint64_t incoming, const PreviewCacheLimits& limits = {});

}  // namespace velmora::attachments
