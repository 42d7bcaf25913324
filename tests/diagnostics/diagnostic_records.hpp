#pragma once
// Reading back the renderer diagnostics log, for every test that checks what
// was written there.
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/parse.hpp"

namespace velmora::diagnostics::testing {

// Every record of the diagnostics log in `dir` (current file only), oldest first.
inline std::vector<core::Json> read_diagnostics(const std::filesystem::path& dir) {
  std::vector<core::Json> records;
  std::ifstream in(dir / "renderer-diagnostics.jsonl");
  for (std::string line; std::getline(in, line);) {
    auto record = core::parse_json(line);
    if (!record) throw std::runtime_error("not a JSON line: " + line);
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace velmora::diagnostics::testing
