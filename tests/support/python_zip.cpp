#include "support/python_zip.hpp"

#include <chrono>
#include <stdexcept>

#include "support/subprocess.hpp"

namespace velmora::test {

namespace {

// Python reads a 65,536-entry archive in seconds, but a loaded CI machine
// running many tests at once can take far longer: the limit is only a net.
constexpr std::chrono::seconds kReaderLimit{300};

nlohmann::json run_reader(std::vector<std::string> argv) {
  const ProcessResult run = run_process(argv, {}, kReaderLimit);
  if (run.exit_code != 0) throw std::runtime_error("zipfile could not read " + argv.at(3) + ": " + run.err);
  return nlohmann::json::parse(run.out);
}

}  // namespace

nlohmann::json read_zip_with_python(const std::filesystem::path& archive) {
  return run_reader({kTestPython, VELMORA_READ_ZIP_SCRIPT, archive.string()});
}

nlohmann::json count_zip_entries_with_python(const std::filesystem::path& archive) {
  return run_reader({kTestPython, VELMORA_READ_ZIP_SCRIPT, archive.string(), "--count"});
}

const nlohmann::json& zip_entry(const nlohmann::json& listing, const std::string& name) {
  for (const auto& entry : listing.at("entries"))
    if (entry.at("name") == name) return entry;
  throw std::runtime_error("no entry " + name + " in the archive");
}

}  // namespace velmora::test
