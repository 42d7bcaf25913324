#include "support/peak_resident.hpp"

#include <fstream>
#include <stdexcept>
#include <string>

namespace velmora::bench {

double peak_resident_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  throw std::runtime_error("no VmHWM in /proc/self/status");
}

void clear_peak_resident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  if (!clear.flush()) throw std::runtime_error("cannot reset the peak resident size");
}

}  // namespace velmora::bench
