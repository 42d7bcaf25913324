#pragma once
// A figure of a /proc file of "Name:   1234 kB" lines (status,
// smaps_rollup), in KiB; throws when the file has no such field.
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::bench {

inline long proc_field_kib(const std::string& file, std::string_view field) {
  std::ifstream lines(file);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  throw std::runtime_error("no " + std::string(field) + " in " + file);
}

}  // namespace velmora::bench
