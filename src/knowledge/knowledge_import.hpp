#pragma once
// Import of one source document into the knowledge base: the copy and its
// text are assembled in `<base>/.import-<id>` and become the knowledge file
// `<base>/<id>` only by one final rename, so a failed or interrupted import
// never leaves a half-written knowledge file under its id.
#include <chrono>
#include <cstdint>
#include <filesystem>

#include "chat/attachment_file.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "knowledge/knowledge_file.hpp"

namespace velmora::knowledge {

// `source` is the document opened by chat::read_attachment_file_meta from
// `source_path`, with the version seen then; it is closed before the call
// returns. The caller holds knowledge_base_lock(). The new file's id is drawn
// from `random`.
core::Result<KnowledgeFile> import_knowledge_file(const std::filesystem::path& base,
                                                  const std::filesystem::path& source_path,
                                                  chat::OpenAttachmentFile source, core::Random& random);

// Removes the staging folders `<base>/.import-<id>` that an import killed
// mid-way left behind: those in which nothing has been written for `grace`
// (storage::kLeftoverGrace; see storage/leftover_sweep.hpp for why a time
// and not only the single-instance lock decides). Finished knowledge files
// (`<base>/<id>`) are never touched. The number of folders removed.
std::uint64_t sweep_import_staging(const std::filesystem::path& base, std::chrono::seconds grace);

}  // namespace velmora::knowledge
