/*
 * Writes source files and imports them into a temporary knowledge base: source() writes below the
 * sources folder, import_path() opens and imports under the knowledge-base lock, and imported()
 * joins the two and reports a failure to the test.
 */
#include "knowledge/knowledge_fixture.hpp"

#include <algorithm>
#include <fstream>
#include <mutex>

#include "chat/attachment_file.hpp"
#include "knowledge/knowledge_import.hpp"
#include "knowledge/managed_files.hpp"
#include "support/process_tree.hpp"

namespace velmora::knowledge::testing {

// Creates missing parent folders, so the first source needs no set-up. Binary mode keeps bytes
// such as CRLF and NUL unchanged.
void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path KnowledgeStoreTest::source(const std::string& name, std::string_view content) const {
  const auto path = dir_ / "sources" / name;
  write_bytes(path, content);
  return path;
}

core::Result<KnowledgeFile> KnowledgeStoreTest::import_path(const std::filesystem::path& path) const {
  // Held from opening to the end of the import. A test that holds the lock itself calls
  // import_knowledge_file directly.
  const std::lock_guard hold(knowledge_base_lock());
  auto opened = chat::read_attachment_file_meta(path, velmora::test::kept());
  VELMORA_TRY(opened);
  return import_knowledge_file(base(), path, std::move(*opened), core::os_random());
}

KnowledgeFile KnowledgeStoreTest::imported(const std::string& name, std::string_view content) const {
  auto file = import_path(source(name, content));
  EXPECT_TRUE(file.has_value()) << name << ": " << (file ? "" : file.error());
  return file ? *file : KnowledgeFile{};
}

std::vector<std::string> KnowledgeStoreTest::entries(const std::filesystem::path& folder) const {
  std::vector<std::string> names;
  // A missing folder reads like an empty one.
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

}  // namespace velmora::knowledge::testing
