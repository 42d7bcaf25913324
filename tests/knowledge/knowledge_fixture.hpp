#pragma once
// A knowledge base in a temporary folder, sources written beside it, and
// imports made the way the import command makes them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "knowledge/knowledge_file.hpp"
#include "support/files.hpp"

namespace velmora::knowledge::testing {

void write_bytes(const std::filesystem::path& path, std::string_view bytes);

class KnowledgeStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path base() const { return dir_ / "agent-knowledge-v1"; }
  // A source file of that name and content in the sources folder.
  std::filesystem::path source(const std::string& name, std::string_view content) const;
  // Opens and imports `path` as the command does.
  core::Result<KnowledgeFile> import_path(const std::filesystem::path& path) const;
  // Writes and imports a source, failing the test when the import fails.
  KnowledgeFile imported(const std::string& name, std::string_view content) const;
  // The names in `folder`, sorted.
  std::vector<std::string> entries(const std::filesystem::path& folder) const;

  test::TempDir dir_;
};

}  // namespace velmora::knowledge::testing
