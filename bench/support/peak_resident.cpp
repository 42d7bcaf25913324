/*
 * Reads the process's VmHWM in KiB and divides by 1024; resetting goes through clear_refs.
 */
#include "support/peak_resident.hpp"

#include <fstream>
#include <stdexcept>
#include <string>

#include "support/proc_field.hpp"

namespace velmora::bench {

double peak_resident_mib() { return static_cast<double>(proc_field_kib("/proc/self/status", "VmHWM")) / 1024.0; }

void clear_peak_resident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  // The write is buffered, so a refusal shows at the flush.
  if (!clear.flush()) throw std::runtime_error("cannot reset the peak resident size");
}

}  // namespace velmora::bench
