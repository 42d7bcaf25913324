#pragma once
// The process's peak resident size (VmHWM) for benchmarks that report the
// memory a case takes: clear_peak_resident() sets the peak back to the
// present size, so each case measures its own peak.
#include <fstream>
#include <stdexcept>
#include <string>

namespace velmora::bench {

inline double peak_resident_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  throw std::runtime_error("no VmHWM in /proc/self/status");
}

inline void clear_peak_resident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  if (!clear.flush()) throw std::runtime_error("cannot reset the peak resident size");
}

}  // namespace velmora::bench
